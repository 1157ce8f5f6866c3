#include "model/stream_transfer.h"

#include "storage/guarded_archive.h"
#include "storage/read_to_end.h"
#include "storage/stream_archive.h"

HRESULT StreamTransfer(IStream* stream, ArchiveMode mode, const std::function<void(CArchiveBase&)>& body) {
  bool beyondLimit = false;
  const HRESULT hr = GuardArchive(
      [&] {
        CStreamArchive archive(stream, mode);
        body(archive);
      },
      &beyondLimit);
  // A count in the stream that no buffer could hold is damage of the member:
  // E_OUTOFMEMORY is kept for memory that ran out, which fails a whole load.
  if (beyondLimit && mode == ArchiveMode::Load) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  return hr;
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
