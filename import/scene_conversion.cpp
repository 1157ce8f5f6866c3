/*
 * Turns a parsed 3DS scene into document content. ConvertScene counts what was read, has the
 * materials converted into a list and a map from material index to texture path, and passes both
 * to the one-body or the composite conversion. Texture records must come before the geometry,
 * because importing a texture writes the record's id into the shared material list from which the
 * geometry is then built. Both conversions end in StoreGeometry. A texture that cannot be imported
 * is only noted in the report, but a lack of memory ends the conversion.
 */
#include "import/scene_conversion.h"

#include <algorithm>
#include <memory>
#include <new>

#include "import/ansi_text.h"
#include "import/mesh_lists.h"
#include "model/model3d_descr.h"
#include "model/sat_volume.h"
#include "picture/picture_import.h"
#include "platform/com/guarded_call.h"
#include "platform/com/unknown.h"
#include "platform/shell/path_functions.h"
#include "platform/shell/text_case.h"
#include "storage/guarded_archive.h"
#include "storage/mem_archive.h"
#include "storage/size_archive.h"

namespace {

// A file that fails for several items is listed once.
void NoteTextureProblem(ImportReport* report, const std::string& name, const std::u16string& path, HRESULT hr) {
  if (!report) return;
  // Paths are compared, not names. In a composite, a broken file used by three meshes is tried
  // three times but gives one entry, with the name and result of the first attempt.
  for (const ImportTextureProblem& known : report->textureProblems)
    if (known.path == path) return;
  report->textureProblems.push_back({WideFromAnsi(name), path, hr});
}

// A picture texture is named after its file, in lower case as stored
// documents have it, whatever the spelling found on disk.
void LowerCaseTextureName(CTextureData* texture, const std::u16string& path) {
  // A .dtf texture keeps the name its import gave it.
  if (PathMatchSpecW(path.c_str(), u"*.dtf")) return;
  for (char16_t& unit : texture->GetParams().Name) unit = DowncaseUnit(unit);
}

// A record that did not import keeps no part of a picture, and its material
// no texture id: the id of another record must not stay on it.
void CreateTextureRecords(const Scene3ds& scene, const TextureMap& textures, std::vector<CMaterial>& materials,
                          CModel3DDescrBase* target, ImportReport* report) {
  // The map's indices must lie inside both materials and scene.materials; they are not checked
  // here.
  for (const auto& [index, path] : textures) {
    if (path.empty()) continue;
    // The record is added before the import, so a failed import leaves an empty record in the
    // target.
    CTextureData* texture = target->AddTexture();
    CMaterial& material = materials[size_t(index)];
    const HRESULT hr = ImportTextureFile(path.c_str(), texture);
    // A lack of memory fails the whole import (ConvertScene answers it), not
    // just this texture.
    if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
    if (FAILED(hr)) {
      texture->GetPictureBytes().clear();
      texture->ClearPreviews();
      // Default parameters also take away a texture id the import may already have set.
      texture->GetParams() = TextureParams{};
      material.SetTexID(GUID_NULL);
      NoteTextureProblem(report, scene.materials[size_t(index)].textureFile, path, hr);
      continue;
    }
    LowerCaseTextureName(texture, path);
    material.SetTexID(texture->GetParams().TextureID);
  }
}

MeshLists ListsOf(const Mesh3ds& mesh, ImportReport* report) {
  MeshLists lists = BuildMeshLists(mesh);
  // Added up, since this runs once per mesh.
  if (report) report->facesSkipped += lists.facesSkipped;
  return lists;
}

// Takes the whole material list, whichever of them the mesh uses. The list must already hold the
// ids of the target's texture records.
std::unique_ptr<CHuddleGeomBase> GeometryOf(const MeshLists& lists, const std::vector<CMaterial>& materials) {
  return CHuddleGeomBase::CreateFromMesh(lists.vertices, lists.texCoords, lists.normals, materials, lists.faceData,
                                         true);
}

}  // namespace

HRESULT StoreGeometry(const CHuddleGeomBase& geometry, CModel3DDescrBase* target) {
  return GuardArchive([&] {
    // A counting pass sizes the buffer, so the document form is written once,
    // straight into the bytes the document keeps.
    CSizeArchive sizer;
    geometry.SaveStream(sizer);
    // The memory archive takes a 32-bit size; a count of 4294967296 would become 0 in the cast
    // below.
    if (sizer.BytesCounted() > UINT32_MAX) return STG_E_MEDIUMFULL;
    auto bytes = std::make_unique<GeometryBytes>(size_t(sizer.BytesCounted()));
    CMemArchive archive(bytes->data(), uint32_t(bytes->size()), ArchiveMode::Store);
    // This pass must write exactly as many bytes as the counting pass found, since the buffer was
    // sized for that.
    geometry.SaveStream(archive);
    // Handed over only once fully written, so a failure before this point leaves the target's old
    // geometry in place.
    target->SetGeometry(std::move(bytes));
    return S_OK;
  });
}

HRESULT ConvertOneBody(const Scene3ds& scene, std::vector<CMaterial>& materials, const TextureMap& textures,
                       CModel3DDescr* document, ImportReport* report) {
  // Checked before any texture record is made, so the document stays unchanged; it also guarantees
  // that merged is set when it is stored below.
  if (scene.meshes.empty()) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  return GuardAllocation([&] {
    // Every texture in the map gets a record here, whether or not a mesh uses its material.
    CreateTextureRecords(scene, textures, materials, document, report);
    std::unique_ptr<CHuddleGeomBase> merged;
    for (const Mesh3ds& mesh : scene.meshes) {
      std::unique_ptr<CHuddleGeomBase> geometry = GeometryOf(ListsOf(mesh, report), materials);
      if (!geometry) return E_OUTOFMEMORY;
      // The first mesh's geometry becomes the base and the later ones are appended to it in file
      // order.
      if (!merged)
        merged = std::move(geometry);
      else
        merged->Append(*geometry);
    }
    return StoreGeometry(*merged, document);
  });
}

HRESULT ConvertComposite(const Scene3ds& scene, std::vector<CMaterial>& materials, const TextureMap& textures,
                         CModel3DDescr* document, ImportReport* report) {
  return GuardAllocation([&] {
    for (const Mesh3ds& mesh : scene.meshes) {
      const MeshLists lists = ListsOf(mesh, report);
      // Only the textures of this mesh's materials; an untextured material has no entry in the map
      // and is passed over.
      TextureMap used;
      for (int32_t index : lists.usedMaterials) {
        auto found = textures.find(index);
        if (found != textures.end()) used.insert(*found);
      }
      CDataItemDescr* item = document->AddDataItem();
      if (!item) return E_OUTOFMEMORY;
      item->SetM3DName(WideFromAnsi(mesh.name));
      // Puts this item's texture ids into the shared list, over those of the item before. The
      // geometry must therefore be built after this call and before the next mesh.
      CreateTextureRecords(scene, used, materials, item, report);
      std::unique_ptr<CHuddleGeomBase> geometry = GeometryOf(lists, materials);
      if (!geometry) return E_OUTOFMEMORY;
      const HRESULT hr = StoreGeometry(*geometry, item);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  });
}

HRESULT ConvertScene(const Scene3ds& scene, const char16_t* scenePath, bool oneBody, CModel3DDescr* document,
                     ImportReport* report) {
  return GuardAllocation([&] {
    if (report) {
      report->meshesRead = uint32_t(scene.meshes.size());
      for (const Mesh3ds& mesh : scene.meshes) {
        // Vertices and faces are added to what the report already holds, while the mesh count is
        // set.
        report->verticesRead += mesh.vertices.size();
        report->facesRead += mesh.faces.size();
      }
    }
    std::vector<CMaterial> materials;
    TextureMap textures;
    ConvertMaterials(scene, scenePath, &materials, &textures, report);
    return oneBody ? ConvertOneBody(scene, materials, textures, document, report)
                   : ConvertComposite(scene, materials, textures, document, report);
  });
}
