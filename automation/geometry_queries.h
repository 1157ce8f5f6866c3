// What the automation objects report from a body's geometry bytes: its kind,
// the texture ids it refers to and the ids of its light emitting objects.
// Computed from the bytes on every call; the scans are linear in their size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "VantrelLibTypes.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"

// The kind of the bytes as a tagGeometryType value (no bytes: GT_UNDEF).
LONG GeometryType(const uint8_t* data, size_t size);

// The texture ids in the unsigned byte order of the GUIDs, each once. A SAT
// text names them after "TextureParams_Attribute-pvo-attrib"; a triangle
// geometry through its materials (a material without texture gives the null
// GUID). A triangle geometry that cannot be read back answers its error.
HRESULT UsedTextures(const uint8_t* data, size_t size, std::vector<GUID>* ids);

// The LEO ids a SAT text names after "LES_Attribute-pvo-attrib", ascending,
// each once, -1 left out; empty for every other kind.
HRESULT LeoIDs(const uint8_t* data, size_t size, std::vector<LONG>* ids);
