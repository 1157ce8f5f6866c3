// The byte codec of the document's member streams: little-endian integers,
// IEEE doubles, GUIDs and counted UTF-16 strings over one IStream, in one
// direction. A short read or a failing stream call throws MemberArchiveError
// with the stream's HRESULT (STG_E_DOCFILECORRUPT when the data ends early);
// StreamTransfer turns that into the member's result.
//
// The encoding is the one of the system's archives. Counts read from a
// stream are checked against the bytes left before anything is allocated,
// so a damaged count fails the read instead of allocating its size.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/objidl.h"

struct MemberArchiveError {
  HRESULT hr;
};

enum class ArchiveDirection { kStore, kLoad };

class MemberArchive {
 public:
  MemberArchive(IStream* stream, ArchiveDirection direction);

  bool IsLoading() const { return direction_ == ArchiveDirection::kLoad; }

  void WriteInt8(uint8_t v) { WriteBytes(&v, 1); }
  void WriteInt16(int16_t v);
  void WriteInt32(int32_t v);
  void WriteUInt32(uint32_t v) { WriteInt32(static_cast<int32_t>(v)); }
  void WriteDouble(double v);
  void WriteGuid(const GUID& v);
  void WriteString(const std::u16string& v);
  void WriteRaw(const void* data, size_t size) { WriteBytes(data, size); }

  uint8_t ReadInt8();
  int16_t ReadInt16();
  int32_t ReadInt32();
  uint32_t ReadUInt32() { return static_cast<uint32_t>(ReadInt32()); }
  double ReadDouble();
  GUID ReadGuid();
  std::u16string ReadString();
  // Every byte from the current position to the end of the stream.
  std::vector<uint8_t> ReadRest();

  // Bytes between the position and the end of the stream.
  uint64_t Remaining();

  void WriteBytes(const void* data, size_t size);
  void ReadBytes(void* data, size_t size);

 private:
  IStream* stream_;
  ArchiveDirection direction_;
};

// Runs one member's serialisation on an archive over the stream; answers
// S_OK or the HRESULT of the failure.
HRESULT StreamTransfer(IStream* stream, ArchiveDirection direction, const std::function<void(MemberArchive&)>& body);
