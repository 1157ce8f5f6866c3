// Queries on a document's triangle-geometry bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/huddle_geom_base.h"

// Reads the bytes back into a geometry through a loading memory archive and
// inserts the texture id of each of its materials (the null GUID for a
// material without texture). Answers the archive's error for bytes that
// cannot be read, and ERROR_INVALID_DATA for a header, version or reserved
// word the geometry refuses; the set is then unchanged.
HRESULT CollectTextureIdsOfGeometryBytes(const uint8_t* data, size_t size, GuidSet* ids);
