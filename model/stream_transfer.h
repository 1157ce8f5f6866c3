// StreamTransfer, the one way a document member stream is read or written:
// an archive over the stream runs the member's serialisation, and an archive
// error becomes the member's result. A read answers E_OUTOFMEMORY only when
// memory ran out; a count too large for any buffer (the archives' own
// E_OUTOFMEMORY) answers HRESULT_FROM_WIN32(ERROR_INVALID_DATA), damage. With it, value-returning reads for the
// member serialisers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/objidl.h"
#include "storage/archive_base.h"
#include "storage/archive_exception.h"

HRESULT StreamTransfer(IStream* stream, ArchiveMode mode, const std::function<void(CArchiveBase&)>& body);

inline int32_t ReadI32(CArchiveBase& a) {
  int32_t v = 0;
  a.ReadInt32(v);
  return v;
}
inline uint32_t ReadU32(CArchiveBase& a) {
  uint32_t v = 0;
  a.ReadInt32(v);
  return v;
}
inline int16_t ReadI16(CArchiveBase& a) {
  int16_t v = 0;
  a.ReadInt16(v);
  return v;
}
inline uint8_t ReadU8(CArchiveBase& a) {
  unsigned char v = 0;
  a.ReadInt8(v);
  return v;
}
inline double ReadF64(CArchiveBase& a) {
  double v = 0;
  a.ReadDouble(v);
  return v;
}
inline GUID ReadGuidValue(CArchiveBase& a) {
  GUID v{};
  a.ReadGuid(v);
  return v;
}
// A string whose stated length cannot fit in the rest of the medium is
// damage, and fails as a stream that ends early does (the archive would
// answer a length beyond its limit as a want of memory).
std::u16string ReadText(CArchiveBase& a);

// Bytes between the archive's position and the end of its medium.
uint32_t BytesLeft(CArchiveBase& a);
// Every byte from the position to the end of the medium.
std::vector<uint8_t> ReadToEnd(CArchiveBase& a);
// Writes the bytes; a block beyond the archive's 32-bit reach fails.
void WriteBlock(CArchiveBase& a, const std::vector<uint8_t>& bytes);
