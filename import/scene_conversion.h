// A 3DS scene as document content: texture records for the texture files
// found, and triangle geometry, merged into the document's own geometry (one
// body) or one data item per mesh (composite).
#pragma once

#include <vector>

#include "geometry/huddle_geom_base.h"
#include "import/material_conversion.h"
#include "import/model_importer.h"
#include "import/parse_3ds.h"

class CModel3DDescr;
class CModel3DDescrBase;

// The geometry in its document form replaces the target's geometry bytes.
// The geometry stays the caller's; on failure the target keeps what it had.
HRESULT StoreGeometry(const CHuddleGeomBase& geometry, CModel3DDescrBase* target);

// Texture records first, in ascending material index, then every mesh
// merged into one geometry for the document. A scene without meshes answers
// HRESULT_FROM_WIN32(ERROR_INVALID_DATA) and leaves the document unchanged.
HRESULT ConvertOneBody(const Scene3ds& scene, std::vector<CMaterial>& materials, const TextureMap& textures,
                       CModel3DDescr* document, ImportReport* report);

// One new data item per mesh, named after its object, with a texture record
// for each textured material the mesh uses and its own geometry. A failure
// is answered at once; the items added before it stay.
HRESULT ConvertComposite(const Scene3ds& scene, std::vector<CMaterial>& materials, const TextureMap& textures,
                         CModel3DDescr* document, ImportReport* report);

// ConvertMaterials, then ConvertOneBody or ConvertComposite; fills the
// report's counts.
HRESULT ConvertScene(const Scene3ds& scene, const char16_t* scenePath, bool oneBody, CModel3DDescr* document,
                     ImportReport* report);
