#include "storage/archive_base.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "platform/memory/global_memory.h"

static_assert(std::endian::native == std::endian::little, "the archive writes the memory image of values");
static_assert(sizeof(GUID) == 16 && sizeof(float) == 4 && sizeof(double) == 8 && sizeof(bool) == 1);

namespace {

// Variable-length reads (strings, blobs) fill their buffer in steps that
// start at this size and then double, so that a count stated by the medium
// never allocates far beyond what the medium actually delivers.
constexpr uint32_t kFirstReadStep = 64 * 1024;

// Counts of 0x7FFFFFFF and more cannot be held: 2 * (n + 1) bytes exceed 32 bits.
constexpr uint32_t kMaxStringUnits = 0x7FFFFFFE;

// Deeper nesting of object references than any stream of the system holds.
constexpr uint32_t kMaxReadDepth = 1000;

constexpr uint32_t kTagNull = 0;
constexpr uint32_t kTagNew = 1;
constexpr uint32_t kTagSeen = 2;

// Unlocks a global block when the operation ends, also by a throw.
class GlobalLockGuard {
 public:
  explicit GlobalLockGuard(HGLOBAL block) : block_(block), data_(static_cast<std::byte*>(GlobalLock(block))) {
    if (!data_) ThrowBeyondLimit();
  }
  ~GlobalLockGuard() { GlobalUnlock(block_); }
  GlobalLockGuard(const GlobalLockGuard&) = delete;
  GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;
  std::byte* data() const { return data_; }

 private:
  HGLOBAL block_;
  std::byte* data_;
};

}  // namespace

CArchiveBase::CArchiveBase(ArchiveMode mode) : context_(std::make_unique<ArchiveContext>(mode)) {}

CArchiveBase::CArchiveBase(const ArchiveContext& context) : context_(std::make_unique<ArchiveContext>(context)) {
  context_->scratch.clear();
  context_->scratch.shrink_to_fit();
  context_->readDepth = 0;
}

CArchiveBase::~CArchiveBase() = default;

void CArchiveBase::RequireMode(ArchiveMode mode) const {
  // The reference tables exist only in their own direction.
  if (context_->mode != mode) ThrowArchiveError(E_UNEXPECTED);
}

// Fixed-width values: one medium call on the value's own memory.

void CArchiveBase::WriteRecord56(const void* record) { WriteBytes(record, 56); }
void CArchiveBase::WriteInt8(const char& value) { WriteBytes(&value, 1); }
void CArchiveBase::WriteInt8(const unsigned char& value) { WriteBytes(&value, 1); }
void CArchiveBase::WriteGuid(const GUID& value) { WriteBytes(&value, 16); }
void CArchiveBase::WriteFloat(const float& value) { WriteBytes(&value, 4); }
void CArchiveBase::WriteDouble(const double& value) { WriteBytes(&value, 8); }
void CArchiveBase::WriteInt32(const int32_t& value) { WriteBytes(&value, 4); }
void CArchiveBase::WriteInt32(const uint32_t& value) { WriteBytes(&value, 4); }
void CArchiveBase::WriteInt32(const char32_t& value) { WriteBytes(&value, 4); }
void CArchiveBase::WriteInt16(const int16_t& value) { WriteBytes(&value, 2); }
void CArchiveBase::WriteInt16(const uint16_t& value) { WriteBytes(&value, 2); }
void CArchiveBase::WriteInt8(const bool& value) {
  const uint8_t byte = value ? 1 : 0;
  WriteBytes(&byte, 1);
}
void CArchiveBase::WriteRaw(const void* data, uint32_t count) { WriteBytes(data, count); }
void CArchiveBase::WriteRaw(const char* data, uint32_t count) { WriteBytes(data, count); }

void CArchiveBase::ReadRecord56(void* record) { ReadBytes(record, 56); }
void CArchiveBase::ReadInt8(char& value) { ReadBytes(&value, 1); }
void CArchiveBase::ReadInt8(unsigned char& value) { ReadBytes(&value, 1); }
void CArchiveBase::ReadGuid(GUID& value) { ReadBytes(&value, 16); }
void CArchiveBase::ReadFloat(float& value) { ReadBytes(&value, 4); }
void CArchiveBase::ReadDouble(double& value) { ReadBytes(&value, 8); }
void CArchiveBase::ReadInt32(int32_t& value) { ReadBytes(&value, 4); }
void CArchiveBase::ReadInt32(uint32_t& value) { ReadBytes(&value, 4); }
void CArchiveBase::ReadInt32(char32_t& value) { ReadBytes(&value, 4); }
void CArchiveBase::ReadInt16(int16_t& value) { ReadBytes(&value, 2); }
void CArchiveBase::ReadInt16(uint16_t& value) { ReadBytes(&value, 2); }
void CArchiveBase::ReadInt8(bool& value) {
  // Through a byte: a bool may only hold 0 or 1.
  uint8_t byte = value ? 1 : 0;
  ReadBytes(&byte, 1);
  value = byte != 0;
}
uint32_t CArchiveBase::ReadRaw(void* data, uint32_t count) { return ReadBytes(data, count); }
uint32_t CArchiveBase::ReadRaw(char* data, uint32_t count) { return ReadBytes(data, count); }

// wstring: u32 unit count, then the units straight from the text.

void CArchiveBase::WriteString(const std::u16string& text) {
  if (text.size() > kMaxStringUnits) ThrowBeyondLimit();  // could never be read back
  const uint32_t n = static_cast<uint32_t>(text.size());
  WriteBytes(&n, 4);
  if (n) WriteBytes(text.data(), n * 2);
}

void CArchiveBase::WriteWideChars(const char16_t* text) {
  size_t length = 0;
  if (text)
    while (text[length] != 0) ++length;
  if (length > kMaxStringUnits) ThrowBeyondLimit();
  const uint32_t n = static_cast<uint32_t>(length);
  WriteBytes(&n, 4);
  if (n) WriteBytes(text, n * 2);
}

void CArchiveBase::ReadWString() {
  // A medium with fewer than 4 bytes left delivers them as the low bytes.
  uint32_t n = 0;
  ReadBytes(&n, 4);
  if (n > kMaxStringUnits) ThrowBeyondLimit();
  std::u16string& units = context_->scratch;
  try {
    units.clear();
    size_t have = 0;
    size_t step = std::min<size_t>(n, kFirstReadStep / 2);
    while (have < n) {
      units.resize(have + step);
      const uint32_t wanted = static_cast<uint32_t>(step * 2);
      const uint32_t got = ReadBytes(units.data() + have, wanted);
      if (got < wanted) {
        // A medium that does not throw at its end delivered all it had:
        // keep the whole units of it.
        units.resize(have + got / 2);
        return;
      }
      have += step;
      step = std::min<size_t>(n - have, have);
    }
  } catch (const std::bad_alloc&) {
    ThrowArchiveError(E_OUTOFMEMORY);
  }
}

void CArchiveBase::ReadString(std::u16string& text) {
  ReadWString();
  try {
    text.assign(context_->scratch);
  } catch (const std::bad_alloc&) {
    ThrowArchiveError(E_OUTOFMEMORY);
  }
}

void CArchiveBase::ReadWideChars(char16_t* buffer, uint32_t capacity) {
  ReadWString();
  const std::u16string& units = context_->scratch;
  if (!buffer || units.size() >= capacity) ThrowArchiveError(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
  std::memcpy(buffer, units.data(), units.size() * 2);
  buffer[units.size()] = 0;
}

// Blob: u32 size, then the bytes of a global block.

void CArchiveBase::WriteGlobal(HGLOBAL block) {
  GlobalLockGuard lock(block);
  const SIZE_T size = GlobalSize(block);
  if (size > UINT32_MAX) ThrowBeyondLimit();
  const uint32_t n = static_cast<uint32_t>(size);
  WriteBytes(&n, 4);
  WriteBytes(lock.data(), n);
}

void CArchiveBase::ReadGlobal(HGLOBAL& block) {
  uint32_t size = 0;
  ReadBytes(&size, 4);
  uint32_t step = std::min(size, kFirstReadStep);
  block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, step);
  if (!block) ThrowArchiveError(E_OUTOFMEMORY);
  uint32_t have = 0;
  do {
    uint32_t got;
    {
      // A block of size 0 cannot be locked: a stored size of 0 fails here.
      GlobalLockGuard lock(block);
      got = ReadBytes(lock.data() + have, step);
    }
    have += got;
    if (got < step) {
      // A medium that does not throw at its end delivered all it had.
      if (!GlobalReAlloc(block, have, GMEM_MOVEABLE)) ThrowArchiveError(E_OUTOFMEMORY);
      return;
    }
    step = std::min(size - have, have);
    if (step && !GlobalReAlloc(block, SIZE_T{have} + step, GMEM_MOVEABLE | GMEM_ZEROINIT))
      ThrowArchiveError(E_OUTOFMEMORY);
  } while (step);
}

// Object references.

void CArchiveBase::WriteObject(CPersistObj* object) {
  if (!object) {
    WriteInt32(kTagNull);
    return;
  }
  RequireMode(ArchiveMode::Store);
  const PersistClassInfo& info = object->GetPersistClassInfo();
  auto& table = context_->storedObjects;
  if (auto found = table.find(object); found != table.end()) {
    WriteInt32(kTagSeen);
    WriteWideChars(info.className);
    WriteInt32(found->second);
    return;
  }
  WriteInt32(kTagNew);
  WriteWideChars(info.className);
  try {
    table.emplace(object, context_->nextObjectIndex);
  } catch (const std::bad_alloc&) {
    ThrowArchiveError(E_OUTOFMEMORY);
  }
  ++context_->nextObjectIndex;
  object->Serialize(*this);
}

void CArchiveBase::ReadObject(CPersistObj*& object) {
  RequireMode(ArchiveMode::Load);
  uint32_t tag = 0;
  ReadInt32(tag);
  switch (tag) {
    case kTagNull:
      object = nullptr;
      return;
    case kTagSeen: {
      ReadWString();  // the class name is not needed
      uint32_t index = 0;
      ReadInt32(index);
      const auto& table = context_->loadedObjects;
      if (index >= table.size()) ThrowArchiveError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
      object = table[index];
      return;
    }
    case kTagNew: {
      ReadWString();
      const std::u16string& name = context_->scratch;
      const PersistClassInfo* info = PersistClassInfo::Find(name.data(), name.size());
      if (!info) ThrowArchiveError(HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
      // An abstract class has no factory: no stream written by the system names one.
      if (!info->factory) ThrowArchiveError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
      if (context_->readDepth >= kMaxReadDepth) ThrowArchiveError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
      CPersistObj* created;
      try {
        created = info->factory();
      } catch (const std::bad_alloc&) {
        created = nullptr;
      }
      if (!created) ThrowArchiveError(E_OUTOFMEMORY);
      object = created;
      try {
        context_->loadedObjects.push_back(created);
      } catch (const std::bad_alloc&) {
        ThrowArchiveError(E_OUTOFMEMORY);
      }
      ++context_->nextObjectIndex;
      ++context_->readDepth;
      try {
        created->Serialize(*this);
      } catch (...) {
        --context_->readDepth;
        throw;
      }
      --context_->readDepth;
      return;
    }
    default:
      ThrowArchiveError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  }
}
