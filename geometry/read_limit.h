// Bounds the reads of one record by the bytes its medium still holds, so that
// a count a file states is checked before anything is allocated or read, and
// no read runs past the end (a memory archive would silently leave the target
// unchanged there).
#pragma once

#include <cstdint>

#include "storage/archive_base.h"

class ReadLimit {
 public:
  explicit ReadLimit(CArchiveBase& ar) {
    const uint32_t length = ar.GetLength();
    const uint32_t position = ar.GetPosition();
    left_ = position < length ? length - position : 0;
  }

  uint64_t Left() const { return left_; }

  // Accounts for the next bytes to be read; more than remain fails the read
  // as a short read of the stream does.
  void Take(uint64_t bytes) {
    if (bytes > left_) ThrowArchiveError(STG_E_DOCFILECORRUPT);
    left_ -= bytes;
  }

  // An element count read from the data: a negative count cannot be
  // allocated; one whose elements of at least minBytesEach cannot fit in what
  // remains is a truncated record.
  uint32_t CheckCount(int32_t count, uint64_t minBytesEach) const {
    if (count < 0) ThrowBeyondLimit();
    if (static_cast<uint64_t>(count) * minBytesEach > left_) ThrowArchiveError(STG_E_DOCFILECORRUPT);
    return static_cast<uint32_t>(count);
  }

 private:
  uint64_t left_ = 0;
};
