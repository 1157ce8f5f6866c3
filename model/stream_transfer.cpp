#include "model/stream_transfer.h"

#include "storage/guarded_archive.h"
#include "storage/read_to_end.h"
#include "storage/stream_archive.h"

HRESULT StreamTransfer(IStream* stream, ArchiveMode mode, const std::function<void(CArchiveBase&)>& body) {
  return GuardArchive([&] {
    CStreamArchive archive(stream, mode);
    body(archive);
  });
}

std::u16string ReadText(CArchiveBase& a) {
  const uint32_t start = a.GetPosition();
  const uint32_t units = ReadU32(a);
  if (uint64_t{units} * 2 > BytesLeft(a)) ThrowArchiveError(STG_E_DOCFILECORRUPT);
  a.SetPosition(start);
  std::u16string v;
  a.ReadString(v);
  return v;
}

uint32_t BytesLeft(CArchiveBase& a) {
  uint32_t length = a.GetLength();
  uint32_t position = a.GetPosition();
  return position < length ? length - position : 0;
}

std::vector<uint8_t> ReadToEnd(CArchiveBase& a) { return ReadArchiveToEnd(a); }

void WriteBlock(CArchiveBase& a, const std::vector<uint8_t>& bytes) {
  if (bytes.size() > 0xFFFFFFFFu) ThrowArchiveError(STG_E_MEDIUMFULL);
  if (!bytes.empty()) a.WriteRaw(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}
