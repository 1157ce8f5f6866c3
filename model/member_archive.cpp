/*
 * Turns numbers, GUIDs and strings into bytes and back, whatever the byte order of the host. The
 * typed methods all come down to WriteBytes and ReadBytes, which advance the stream's own
 * position, so a body must read its fields in the order they were written. Failures pass through
 * the body as exceptions and become a result in StreamTransfer. The read and write methods do not
 * check the direction: a body asks IsLoading and picks the matching calls.
 */
#include "model/member_archive.h"

#include <cstring>

namespace {

// Member streams hold at most a few hundred megabytes; a single read is
// split so that ULONG counts never wrap.
constexpr size_t kChunk = 1u << 30;

}  // namespace

MemberArchive::MemberArchive(IStream* stream, ArchiveDirection direction) : stream_(stream), direction_(direction) {}

void MemberArchive::WriteBytes(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // A transfer of 2.5 GiB goes out as pieces of 1, 1 and 0.5 GiB; a size of 0 makes no stream
    // call.
    ULONG part = static_cast<ULONG>(size < kChunk ? size : kChunk);
    ULONG written = 0;
    HRESULT hr = stream_->Write(p, part, &written);
    if (FAILED(hr)) throw MemberArchiveError{hr};
    // A stream may report success yet take fewer bytes. Answering a write fault puts this among
    // the failures that end a save.
    if (written < part) throw MemberArchiveError{STG_E_WRITEFAULT};
    p += part;
    size -= part;
  }
}

void MemberArchive::ReadBytes(void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    ULONG part = static_cast<ULONG>(size < kChunk ? size : kChunk);
    ULONG read = 0;
    HRESULT hr = stream_->Read(p, part, &read);
    if (FAILED(hr)) throw MemberArchiveError{hr};
    // Early end of data is not one of the medium failures, so a truncated member counts as damaged
    // content and need not end the load.
    if (read < part) throw MemberArchiveError{STG_E_DOCFILECORRUPT};
    p += part;
    size -= part;
  }
}

void MemberArchive::WriteInt16(int16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8)};
  WriteBytes(b, 2);
}

void MemberArchive::WriteInt32(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                  static_cast<uint8_t>(u >> 24)};
  WriteBytes(b, 4);
}

void MemberArchive::WriteDouble(double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  uint8_t b[8];
  // Lowest byte first: 1.0 has the bits 0x3FF0000000000000 and is stored as six zero bytes, then
  // F0 and 3F.
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
  WriteBytes(b, 8);
}

void MemberArchive::WriteGuid(const GUID& v) {
  WriteInt32(static_cast<int32_t>(v.Data1));
  WriteInt16(static_cast<int16_t>(v.Data2));
  WriteInt16(static_cast<int16_t>(v.Data3));
  WriteBytes(v.Data4, 8);
}

void MemberArchive::WriteString(const std::u16string& v) {
  // The count is in UTF-16 code units and no terminator follows: "AB" is stored as 02 00 00 00 41
  // 00 42 00.
  WriteUInt32(static_cast<uint32_t>(v.size()));
  std::vector<uint8_t> bytes(v.size() * 2);
  for (size_t i = 0; i < v.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(v[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(v[i] >> 8);
  }
  if (!bytes.empty()) WriteBytes(bytes.data(), bytes.size());
}

uint8_t MemberArchive::ReadInt8() {
  uint8_t v;
  ReadBytes(&v, 1);
  return v;
}

int16_t MemberArchive::ReadInt16() {
  uint8_t b[2];
  ReadBytes(b, 2);
  return static_cast<int16_t>(b[0] | (b[1] << 8));
}

int32_t MemberArchive::ReadInt32() {
  uint8_t b[4];
  ReadBytes(b, 4);
  // The cast keeps the top byte from being shifted into the sign bit of an int; FE FF FF FF gives
  // -2.
  return static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
}

double MemberArchive::ReadDouble() {
  uint8_t b[8];
  ReadBytes(b, 8);
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(b[i]) << (8 * i);
  double v;
  std::memcpy(&v, &u, 8);
  return v;
}

GUID MemberArchive::ReadGuid() {
  GUID g{};
  g.Data1 = static_cast<uint32_t>(ReadInt32());
  g.Data2 = static_cast<uint16_t>(ReadInt16());
  g.Data3 = static_cast<uint16_t>(ReadInt16());
  ReadBytes(g.Data4, 8);
  return g;
}

uint64_t MemberArchive::Remaining() {
  LARGE_INTEGER zero{};
  ULARGE_INTEGER position{};
  HRESULT hr = stream_->Seek(zero, STREAM_SEEK_CUR, &position);
  if (FAILED(hr)) throw MemberArchiveError{hr};
  STATSTG stat{};
  hr = stream_->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) throw MemberArchiveError{hr};
  uint64_t size = stat.cbSize.QuadPart;
  uint64_t at = position.QuadPart;
  // A position past the end answers 0, where the plain difference would wrap to a huge count.
  return at < size ? size - at : 0;
}

std::u16string MemberArchive::ReadString() {
  uint32_t count = ReadUInt32();
  // A buffer of count + 1 units must stay within 32 bits of bytes.
  if (count >= 0x7FFFFFFFu) throw MemberArchiveError{E_OUTOFMEMORY};
  // Multiplied in 64 bits so that the product cannot wrap: a count of 3 needs 6 bytes and fails
  // when 5 are left.
  if (static_cast<uint64_t>(count) * 2 > Remaining()) throw MemberArchiveError{STG_E_DOCFILECORRUPT};
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * 2);
  if (!bytes.empty()) ReadBytes(bytes.data(), bytes.size());
  std::u16string text(count, u'\0');
  for (uint32_t i = 0; i < count; ++i) text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return text;
}

std::vector<uint8_t> MemberArchive::ReadRest() {
  uint64_t left = Remaining();
  if (left > 0xFFFFFFFFu) throw MemberArchiveError{E_OUTOFMEMORY};
  std::vector<uint8_t> bytes(static_cast<size_t>(left));
  if (!bytes.empty()) ReadBytes(bytes.data(), bytes.size());
  return bytes;
}

// Bytes written before a failure stay in the stream; exceptions of other types pass on to the
// caller.
HRESULT StreamTransfer(IStream* stream, ArchiveDirection direction, const std::function<void(MemberArchive&)>& body) {
  try {
    MemberArchive archive(stream, direction);
    body(archive);
    return S_OK;
  } catch (const MemberArchiveError& e) {
    return e.hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
