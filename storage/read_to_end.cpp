#include "storage/read_to_end.h"

#include <algorithm>

#include "storage/archive_exception.h"

namespace {

// Whether the medium really holds `count` bytes from `position`: its last
// byte can be read. The archive is put back at `position` either way. Only a
// read that finds the end answers false; a failing medium or memory that
// runs out fails the read as any other read would.
bool MediumHolds(CArchiveBase& a, uint32_t position, uint32_t count) {
  if (uint64_t{position} + count > 0xFFFFFFFFu) return false;
  bool holds = true;
  try {
    uint8_t last = 0;
    a.SetPosition(position + (count - 1));
    holds = a.ReadRaw(&last, 1) == 1;
  } catch (const CArchiveBaseException& e) {
    if (e.hr != STG_E_DOCFILECORRUPT) throw;
    holds = false;
  }
  a.SetPosition(position);
  return holds;
}

}  // namespace

std::vector<uint8_t> ReadArchiveBytes(CArchiveBase& a, uint32_t total) {
  const uint32_t position = a.GetPosition();
  std::vector<uint8_t> bytes;
  if (total == 0) return bytes;
  if (MediumHolds(a, position, total)) {
    // The stated size is backed by data: one block of exactly that size.
    bytes.resize(total);
    a.ReadRaw(bytes.data(), total);
    return bytes;
  }
  // The buffer grows with what is really read, at most doubling each time,
  // until the read that finds the end fails.
  constexpr size_t kFirstStep = 64 * 1024;
  size_t step = std::min<size_t>(total, kFirstStep);
  while (bytes.size() < total) {
    const size_t have = bytes.size();
    bytes.resize(have + step);
    a.ReadRaw(bytes.data() + have, static_cast<uint32_t>(step));
    step = std::min(total - bytes.size(), bytes.size());
  }
  return bytes;
}

std::vector<uint8_t> ReadArchiveToEnd(CArchiveBase& a) {
  const uint32_t position = a.GetPosition();
  const uint32_t length = a.GetLength();
  return ReadArchiveBytes(a, position < length ? length - position : 0);
}
