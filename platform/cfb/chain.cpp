/*
 * Maps byte ranges of a chain, given as its list of units, onto positions in the underlying space,
 * and resizes such chains. Reads and writes share ForEachRun, which merges neighbouring units into
 * single transfers; zeroing is built on writing. Resizing keeps the unit list and the links in the
 * space in step, and growth asks for adjacent units so that later transfers can merge.
 */
#include "platform/cfb/chain.h"

#include <algorithm>

namespace vantrel::cfb {

namespace {

// Calls transfer(position, bufferOffset, length) for each run of consecutive
// units that [offset, offset + count) touches.
template <class Transfer>
HRESULT ForEachRun(const UnitSpace& space, const UnitList& units, uint64_t offset, size_t count,
                   Transfer&& transfer) {
  const uint32_t shift = space.UnitShift();
  const uint64_t unitSize = 1ull << shift;
  // The range is checked before the first transfer, so one that passes the chain's end moves no
  // data. A failure further on leaves the earlier runs transferred.
  if (offset + count > (static_cast<uint64_t>(units.size()) << shift)) return STG_E_DOCFILECORRUPT;
  size_t done = 0;
  while (done < count) {
    size_t first = static_cast<size_t>(offset >> shift);
    uint64_t within = offset & (unitSize - 1);
    size_t last = first;
    uint64_t available = unitSize - within;
    // With 512-byte units {4, 5, 9}, offset 500 and count 600, unit 4 offers 12 bytes and its
    // neighbour 5 raises that to 524. The first transfer covers 524 bytes at 4 * 512 + 500 = 2548,
    // and the second takes the remaining 76 at 9 * 512 = 4608.
    while (available < count - done && last + 1 < units.size() && units[last + 1] == units[last] + 1) {
      ++last;
      available += unitSize;
    }
    size_t length = static_cast<size_t>(std::min<uint64_t>(available, count - done));
    HRESULT hr = transfer((static_cast<uint64_t>(units[first]) << shift) + within, done, length);
    if (FAILED(hr)) return hr;
    done += length;
    offset += length;
  }
  return S_OK;
}

}  // namespace

HRESULT ReadChain(UnitSpace& space, const UnitList& units, uint64_t offset, void* buffer, size_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  // The total count decides, so a large read of a scattered chain uses ReadRun even for its short
  // pieces.
  const bool large = count > kLargeRead;
  return ForEachRun(space, units, offset, count, [&](uint64_t position, size_t at, size_t length) {
    return large ? space.ReadRun(position, out + at, length) : space.ReadSpace(position, out + at, length);
  });
}

HRESULT WriteChain(UnitSpace& space, const UnitList& units, uint64_t offset, const void* buffer,
                   size_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  return ForEachRun(space, units, offset, count, [&](uint64_t position, size_t at, size_t length) {
    return space.WriteSpace(position, in + at, length);
  });
}

HRESULT ZeroChain(UnitSpace& space, const UnitList& units, uint64_t offset, uint64_t count) {
  // One shared block of zeros serves every call, so a long range is written in steps of at most 64
  // KiB.
  static const std::vector<uint8_t> zeros(64 * 1024, 0);
  while (count > 0) {
    size_t length = static_cast<size_t>(std::min<uint64_t>(count, zeros.size()));
    HRESULT hr = WriteChain(space, units, offset, zeros.data(), length);
    if (FAILED(hr)) return hr;
    offset += length;
    count -= length;
  }
  return S_OK;
}

HRESULT ResizeChain(UnitSpace& space, UnitList& units, size_t unitCount) {
  if (units.size() > unitCount) {
    while (units.size() > unitCount) {
      space.FreeUnit(units.back());
      units.pop_back();
    }
    // The new last unit still names a freed one until it is marked as the end. A chain cut to
    // nothing has no unit left to mark.
    if (!units.empty()) space.LinkUnit(units.back(), kEndOfChain);
    return S_OK;
  }
  return space.Grow(units, unitCount - units.size());
}

HRESULT UnitSpace::Grow(UnitList& units, size_t count) {
  for (; count > 0; --count) {
    // The unit right after the last keeps the chain consecutive; an empty chain has no preference.
    SectorId preferred = units.empty() ? kFreeSector : units.back() + 1;
    SectorId unit;
    HRESULT hr = AllocateUnit(preferred, &unit);
    // Units added before a failure stay linked and listed.
    if (FAILED(hr)) return hr;
    if (!units.empty()) LinkUnit(units.back(), unit);
    units.push_back(unit);
  }
  return S_OK;
}

}  // namespace vantrel::cfb
