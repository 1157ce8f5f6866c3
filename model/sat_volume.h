// The geometry bytes in an archive: stored whole, without a length; on
// loading a SAT text is checked and completed with its end marker.
#pragma once

#include <cstdint>
#include <vector>

#include "model/stream_transfer.h"

using GeometryBytes = std::vector<uint8_t>;

// Load reads every byte up to the end of the medium into bytes, then checks
// a SAT text: no product name throws ERROR_FILE_CORRUPT as an HRESULT, a bad
// format number STG_E_OLDDLL; a text without "\r\nEnd-of-ACIS-data" gets the
// marker appended. Triangle geometry and blocks under 13 bytes stay as read.
void SerializeVolume(CArchiveBase& archive, GeometryBytes& bytes);

// The load-side check alone, for bytes already in memory: answers the error
// or S_OK, appending the marker when it is missing.
HRESULT CheckAndCompleteVolume(GeometryBytes& bytes);

inline constexpr char16_t kSatVolumeStream[] = u"SATVolume";
