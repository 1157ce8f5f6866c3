// The checks a SAT text undergoes whenever geometry bytes are read through an
// archive: it must name the product that wrote it and start with a format
// number the reader supports; a missing end marker is added.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/hresult.h"

inline constexpr char kSatEndMarker[] = "\r\nEnd-of-ACIS-data";
inline constexpr size_t kSatEndMarkerSize = 18;
inline constexpr long kSatHighestFormat = 1600;

struct SatTextVerdict {
  HRESULT result;          // S_OK, ERROR_FILE_CORRUPT (no product name) or STG_E_OLDDLL (format number)
  bool needsEndMarker;     // meaningful when result is S_OK
};

// Checks the n bytes of a SAT text (zero bytes inside are part of the text).
SatTextVerdict CheckSatText(const uint8_t* data, size_t size);
