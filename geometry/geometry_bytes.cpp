#include "geometry/geometry_bytes.h"

#include <limits>

#include "storage/guarded_archive.h"
#include "storage/mem_archive.h"

HRESULT CollectTextureIdsOfGeometryBytes(const uint8_t* data, size_t size, GuidSet* ids) {
  if (!ids || (!data && size)) return E_POINTER;
  // The media of the archives are 32-bit.
  if (size > std::numeric_limits<uint32_t>::max()) return STG_E_DOCFILECORRUPT;
  return GuardArchive([&] {
    // A loading archive only reads from its buffer.
    CMemArchive ar(const_cast<uint8_t*>(data), static_cast<uint32_t>(size), ArchiveMode::Load);
    CHuddleGeomBase geometry;
    if (!geometry.LoadStream(ar)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    GuidSet found;
    geometry.CollectTextureIds(found);
    ids->insert(found.begin(), found.end());
    return S_OK;
  });
}
