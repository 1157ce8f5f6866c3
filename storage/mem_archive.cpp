/*
 * Serves an archive from a memory block with a cursor, position_, that stays within size_.
 * WriteBytes and ReadBytes clamp each transfer to the space left, while the typed reads go through
 * ReadFixed, which copies a whole value or nothing. ownsBuffer_ decides whether the destructor
 * frees the block and whether a clone gets its own copy or shares the bytes.
 */
#include "storage/mem_archive.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::byte* AllocateZeroed(uint32_t size) {
  // Asks for at least one byte, because calloc may answer null for size 0 and that would be taken
  // for exhausted memory.
  auto* bytes = static_cast<std::byte*>(std::calloc(std::max<uint32_t>(size, 1), 1));
  if (!bytes) ThrowArchiveError(E_OUTOFMEMORY);
  return bytes;
}

}  // namespace

CMemArchive::CMemArchive(void* buffer, uint32_t size, ArchiveMode mode)
    : CArchiveBase(mode), buffer_(static_cast<std::byte*>(buffer)), size_(size), ownsBuffer_(false) {}

CMemArchive::CMemArchive(uint32_t size, ArchiveMode mode)
    : CArchiveBase(mode), buffer_(AllocateZeroed(size)), size_(size), ownsBuffer_(true) {}

CMemArchive::CMemArchive(const CMemArchive& source, const ArchiveContext& context)
    : CArchiveBase(context),
      buffer_(source.ownsBuffer_ ? AllocateZeroed(source.size_) : source.buffer_),
      size_(source.size_),
      position_(source.position_),
      ownsBuffer_(source.ownsBuffer_) {
  if (ownsBuffer_ && size_) std::memcpy(buffer_, source.buffer_, size_);
}

CMemArchive::~CMemArchive() {
  if (ownsBuffer_) std::free(buffer_);
  buffer_ = nullptr;
  size_ = position_ = 0;
  ownsBuffer_ = false;
}

void CMemArchive::WriteBytes(const void* data, uint32_t count) {
  // The subtraction cannot wrap, since position_ never passes size_. With size 6, position 3 and
  // count 8, k is 3.
  const uint32_t k = std::min(count, size_ - position_);
  if (k) std::memcpy(buffer_ + position_, data, k);
  position_ += k;
}

uint32_t CMemArchive::ReadBytes(void* data, uint32_t count) {
  const uint32_t k = std::min(count, size_ - position_);
  if (k) std::memcpy(data, buffer_ + position_, k);
  position_ += k;
  return k;
}

template <size_t Width>
void CMemArchive::ReadFixed(void* value) {
  // All or nothing: with size 4 and position 1, three bytes remain, so a four-byte read returns
  // without touching the value or the cursor.
  if (size_ - position_ < Width) return;
  std::memcpy(value, buffer_ + position_, Width);
  position_ += Width;
}

void CMemArchive::ReadInt8(char& value) { ReadFixed<1>(&value); }
void CMemArchive::ReadInt8(unsigned char& value) { ReadFixed<1>(&value); }
void CMemArchive::ReadFloat(float& value) { ReadFixed<4>(&value); }
void CMemArchive::ReadDouble(double& value) { ReadFixed<8>(&value); }
void CMemArchive::ReadInt32(int32_t& value) { ReadFixed<4>(&value); }
void CMemArchive::ReadInt32(uint32_t& value) { ReadFixed<4>(&value); }
void CMemArchive::ReadInt32(char32_t& value) { ReadFixed<4>(&value); }
void CMemArchive::ReadInt16(int16_t& value) { ReadFixed<2>(&value); }
void CMemArchive::ReadInt16(uint16_t& value) { ReadFixed<2>(&value); }
void CMemArchive::ReadInt8(bool& value) {
  // Seeded with the current value, so that a read that does not fit hands the same value back.
  uint8_t byte = value ? 1 : 0;
  ReadFixed<1>(&byte);
  value = byte != 0;
}
uint32_t CMemArchive::ReadRaw(void* data, uint32_t count) { return CMemArchive::ReadBytes(data, count); }
uint32_t CMemArchive::ReadRaw(char* data, uint32_t count) { return CMemArchive::ReadBytes(data, count); }

uint32_t CMemArchive::GetPosition() { return position_; }

uint32_t CMemArchive::SetPosition(uint32_t offset) {
  // An answer of 0 is ambiguous, as it also reports a successful move to offset 0.
  if (offset >= size_) return 0;
  position_ = offset;
  return offset;
}

uint32_t CMemArchive::GetLength() { return size_; }

void CMemArchive::SetLength(uint32_t) {}

std::unique_ptr<CArchiveBase> CMemArchive::Clone() {
  try {
    // Calls the private constructor, which std::make_unique could not reach.
    return std::unique_ptr<CArchiveBase>(new CMemArchive(*this, Context()));
  } catch (const std::bad_alloc&) {
    ThrowArchiveError(E_OUTOFMEMORY);
  }
}
