// Regrouping the faces of a 3DS mesh so that the faces of one material form
// one contiguous run, after the groups' material names have been matched.
#pragma once

#include <vector>

#include "import/chunk_reader.h"
#include "import/parse_3ds.h"

// groupFaces[g] is the face-index list the file gives for mesh.groups[g].
// Afterwards the faces (and the smoothing values) are sorted stably by
// material index, then smoothing value, and mesh.groups are the runs of equal
// material, each named after its material when the scene has it. A mesh
// without groups gets one group of material -1 over all its faces, and keeps
// its order when it has no smoothing values either.
void RegroupFaces(Mesh3ds& mesh, const std::vector<FaceIndexList3ds>& groupFaces,
                  const std::vector<Material3ds>& materials);
