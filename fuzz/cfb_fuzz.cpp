// Compound files from untrusted bytes: open them read-only and walk and read
// every element, then open them for writing, change them and read them back.
// Every outcome must be an HRESULT: no crash, hang or out-of-bounds access.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cfb/storage_api.h"
#include "platform/memory/global_memory.h"
#include "platform/memory/hglobal_lockbytes.h"

namespace {

// Places the input in an in-memory byte array and opens it three times in turn: read-only for a
// recursive walk, read-write for a few edits, and read-only again. The edits go into the same byte
// array, so the last walk meets what they left. Input that cannot be opened for writing ends the
// run early; only a failed reopening after the edits traps.
constexpr DWORD kRead = STGM_READ | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kReadWrite = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr int kMaxDepth = 32;

ComPtr<ILockBytes> BytesOf(const uint8_t* data, size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return nullptr;
  if (size) {
    std::memcpy(GlobalLock(block), data, size);
    GlobalUnlock(block);
  }
  ComPtr<ILockBytes> bytes;
  // TRUE hands the block to the byte array only when creation succeeds, so on failure it is freed
  // here and the caller gets null.
  if (FAILED(CreateILockBytesOnHGlobal(block, TRUE, bytes.put()))) GlobalFree(block);
  return bytes;
}

void Walk(IStorage* storage, int depth) {
  STATSTG self;
  if (SUCCEEDED(storage->Stat(&self, STATFLAG_DEFAULT))) CoTaskMemFree(self.pwcsName);
  ComPtr<IEnumSTATSTG> elements;
  if (FAILED(storage->EnumElements(0, nullptr, 0, elements.put()))) return;
  STATSTG stat;
  std::vector<uint8_t> buffer(8192);
  while (elements->Next(1, &stat, nullptr) == S_OK) {
    std::u16string name(stat.pwcsName);
    CoTaskMemFree(stat.pwcsName);
    if (stat.type == STGTY_STORAGE) {
      ComPtr<IStorage> child;
      // The root is depth 0, so a storage at depth 32 still has its streams read but its child
      // storages stay unopened, which bounds the recursion.
      if (depth < kMaxDepth && SUCCEEDED(storage->OpenStorage(name.c_str(), nullptr, kRead, nullptr, 0, child.put())))
        Walk(child.get(), depth + 1);
    } else {
      ComPtr<IStream> stream;
      if (FAILED(storage->OpenStream(name.c_str(), nullptr, kRead, 0, stream.put()))) continue;
      ULONG read = 0;
      while (SUCCEEDED(stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &read)) && read > 0) {
      }
    }
  }
}

void Change(IStorage* root) {
  ComPtr<IStream> stream;
  if (SUCCEEDED(root->CreateStream(u"FuzzAdded", STGM_CREATE | kReadWrite, 0, 0, stream.put()))) {
    std::vector<uint8_t> bytes(5000, 0x5A);
    // 100 bytes and then 5000 more make 5100, past the 4096-byte cutoff below which a compound
    // file keeps a stream in its mini stream; the cut to 10 goes back under it.
    stream->Write(bytes.data(), 100, nullptr);
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    ULARGE_INTEGER size;
    size.QuadPart = 10;
    stream->SetSize(size);
    stream.reset();
  }
  // Destroy and rename the first children, whatever they are.
  ComPtr<IEnumSTATSTG> elements;
  if (FAILED(root->EnumElements(0, nullptr, 0, elements.put()))) return;
  STATSTG stat[2];
  ULONG fetched = 0;
  elements->Next(2, stat, &fetched);
  // Next may deliver fewer than two elements, so fetched tells which entries are filled; FuzzAdded
  // can be one of them.
  if (fetched > 0) root->DestroyElement(stat[0].pwcsName);
  if (fetched > 1) root->RenameElement(stat[1].pwcsName, u"FuzzRenamed");
  for (ULONG i = 0; i < fetched; ++i) CoTaskMemFree(stat[i].pwcsName);
  root->Commit(STGC_DEFAULT);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ComPtr<ILockBytes> bytes = BytesOf(data, size);
  if (!bytes) return 0;
  {
    // The scope releases this exclusive root before the bytes are opened for writing.
    ComPtr<IStorage> root;
    if (SUCCEEDED(StgOpenStorageOnILockBytes(bytes.get(), nullptr, kRead, nullptr, 0, root.put()))) Walk(root.get(), 0);
  }
  {
    ComPtr<IStorage> root;
    if (FAILED(StgOpenStorageOnILockBytes(bytes.get(), nullptr, kReadWrite, nullptr, 0, root.put()))) return 0;
    Change(root.get());
  }
  // A file we could open for writing and then changed must open again.
  ComPtr<IStorage> root;
  if (FAILED(StgOpenStorageOnILockBytes(bytes.get(), nullptr, kRead, nullptr, 0, root.put()))) __builtin_trap();
  Walk(root.get(), 0);
  return 0;
}
