/*
 * Stores geometry bytes as a bare block; on loading, it takes everything to the end of the medium
 * and turns a refused SAT text into an archive error.
 */
#include "model/sat_volume.h"

#include "model/geometry_kind.h"
#include "model/sat_text_check.h"

HRESULT CheckAndCompleteVolume(GeometryBytes& bytes) {
  if (GetGeometryKind(bytes.data(), bytes.size()) != GeometryKind::kSatVolume) return S_OK;
  SatTextVerdict verdict = CheckSatText(bytes.data(), bytes.size());
  if (FAILED(verdict.result)) return verdict.result;
  // The count of 18 leaves out the array's terminating zero.
  if (verdict.needsEndMarker) bytes.insert(bytes.end(), kSatEndMarker, kSatEndMarker + kSatEndMarkerSize);
  return S_OK;
}

void SerializeVolume(CArchiveBase& archive, GeometryBytes& bytes) {
  if (!archive.IsLoading()) {
    WriteBlock(archive, bytes);
    return;
  }
  bytes = ReadToEnd(archive);
  HRESULT hr = CheckAndCompleteVolume(bytes);
  if (FAILED(hr)) ThrowArchiveError(hr);
}
