#include "model/stream_transfer.h"

#include <new>

#include "storage/stream_archive.h"

HRESULT StreamTransfer(IStream* stream, ArchiveMode mode, const std::function<void(CArchiveBase&)>& body) {
  try {
    CStreamArchive archive(stream, mode);
    body(archive);
    return S_OK;
  } catch (const CArchiveBaseException& e) {
    return e.hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

uint32_t BytesLeft(CArchiveBase& a) {
  uint32_t length = a.GetLength();
  uint32_t position = a.GetPosition();
  return position < length ? length - position : 0;
}

std::vector<uint8_t> ReadToEnd(CArchiveBase& a) {
  std::vector<uint8_t> bytes(BytesLeft(a));
  if (!bytes.empty()) a.ReadRaw(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return bytes;
}

void WriteBlock(CArchiveBase& a, const std::vector<uint8_t>& bytes) {
  if (bytes.size() > 0xFFFFFFFFu) ThrowArchiveError(STG_E_MEDIUMFULL);
  if (!bytes.empty()) a.WriteRaw(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}
