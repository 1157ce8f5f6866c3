// Bounded reads of a block whose size the medium states: a medium reporting
// more than it holds cannot make the reader allocate what it reports before
// the data is there.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/archive_base.h"

// `count` bytes from the archive's position; throws the archive's error when
// the medium ends before them.
std::vector<uint8_t> ReadArchiveBytes(CArchiveBase& a, uint32_t count);
// Every byte from the position to the end of the medium.
std::vector<uint8_t> ReadArchiveToEnd(CArchiveBase& a);
