#include "platform/memory/file_replace.h"

#include <algorithm>

#include "platform/com/unknown.h"
#include "platform/memory/file_lockbytes.h"

namespace {

// The storage codes of file failures carry the system error in their low
// word (STG_E_PATHNOTFOUND is ERROR_PATH_NOT_FOUND, STG_E_MEDIUMFULL is
// ERROR_DISK_FULL); other failures stay as they are.
HRESULT AsSystemError(HRESULT hr) {
  const uint32_t code = static_cast<uint32_t>(hr);
  if ((code & 0xFFFFFF00u) == 0x80030000u) return HRESULT_FROM_WIN32(code & 0xFFu);
  return hr;
}

}  // namespace

PLATFORM_API HRESULT WriteFileReplacing(const WCHAR* path, const void* bytes, size_t count) {
  if (!path || (!bytes && count)) return E_INVALIDARG;
  ComPtr<ILockBytes> file;
  HRESULT hr = vantrel::memory::OpenFileLockBytes(path, STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                                  vantrel::memory::FileDisposition::kReplace, file.put());
  if (FAILED(hr)) return AsSystemError(hr);
  constexpr size_t kMostAtOnce = 1u << 30;
  for (size_t done = 0; done < count && SUCCEEDED(hr);) {
    const ULONG step = static_cast<ULONG>(std::min(count - done, kMostAtOnce));
    ULARGE_INTEGER offset;
    offset.QuadPart = done;
    hr = file->WriteAt(offset, static_cast<const char*>(bytes) + done, step, nullptr);
    done += step;
  }
  if (SUCCEEDED(hr)) hr = vantrel::memory::FinishFileLockBytes(file.get(), true);
  return AsSystemError(hr);
}
