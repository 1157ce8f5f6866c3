#include "model/stream_transfer.h"

#include <algorithm>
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

namespace {

// Whether the medium really holds `count` bytes from `position`: its last
// byte can be read. The archive is put back at `position` either way.
bool MediumHolds(CArchiveBase& a, uint32_t position, uint32_t count) {
  bool holds = true;
  try {
    uint8_t last = 0;
    a.SetPosition(position + (count - 1));
    a.ReadRaw(&last, 1);
  } catch (const CArchiveBaseException&) {
    holds = false;
  }
  a.SetPosition(position);
  return holds;
}

}  // namespace

std::vector<uint8_t> ReadToEnd(CArchiveBase& a) {
  const uint32_t position = a.GetPosition();
  const uint32_t length = a.GetLength();
  const uint32_t total = position < length ? length - position : 0;
  std::vector<uint8_t> bytes;
  if (total == 0) return bytes;
  if (MediumHolds(a, position, total)) {
    // The stated size is backed by data: one block of exactly that size.
    bytes.resize(total);
    a.ReadRaw(bytes.data(), total);
    return bytes;
  }
  // The stated length of a damaged stream may be far beyond its data: the
  // buffer grows with what is really read, at most doubling each time, until
  // the read that finds the end fails.
  constexpr size_t kFirstStep = 64 * 1024;
  size_t step = std::min<size_t>(total, kFirstStep);
  while (bytes.size() < total) {
    size_t have = bytes.size();
    bytes.resize(have + step);
    a.ReadRaw(bytes.data() + have, static_cast<uint32_t>(step));
    step = std::min(total - bytes.size(), bytes.size());
  }
  return bytes;
}

void WriteBlock(CArchiveBase& a, const std::vector<uint8_t>& bytes) {
  if (bytes.size() > 0xFFFFFFFFu) ThrowArchiveError(STG_E_MEDIUMFULL);
  if (!bytes.empty()) a.WriteRaw(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}
