/*
 * Works out a stream's new position in unsigned 64-bit arithmetic and stores it only once the
 * checks have passed.
 */
#include "platform/memory/stream_seek.h"

namespace vantrel::memory {

HRESULT SeekPosition(uint64_t* position, uint64_t size, LARGE_INTEGER move, DWORD origin,
                     ULARGE_INTEGER* newPosition) {
  uint64_t base;
  switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = *position; break;
    case STREAM_SEEK_END: base = size; break;
    default: return STG_E_INVALIDFUNCTION;
  }
  uint64_t target;
  if (origin == STREAM_SEEK_SET) {
    target = static_cast<uint64_t>(move.QuadPart);
  } else if (move.QuadPart < 0) {
    // Negating after the cast also works for the smallest move, whose positive form does not fit
    // in a signed 64-bit value; -3 gives 3.
    const uint64_t back = 0 - static_cast<uint64_t>(move.QuadPart);
    if (back > base) return STG_E_INVALIDFUNCTION;
    target = base - back;
  } else {
    target = base + static_cast<uint64_t>(move.QuadPart);
    // A sum that wrapped around is smaller than base.
    if (target < base) return STG_E_INVALIDFUNCTION;
  }
  *position = target;
  if (newPosition) newPosition->QuadPart = target;
  return S_OK;
}

}  // namespace vantrel::memory
