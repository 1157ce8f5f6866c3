// The polygon geometry of a body that is not a SAT volume: vertices, texture
// coordinates, face normals, faces and the materials the faces use.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "geometry/huddle_face.h"
#include "geometry/huddle_material.h"
#include "geometry/persist_obj.h"
#include "geometry/vec2d.h"
#include "geometry/vec3d.h"

// GUIDs ordered by their bytes.
struct GuidByteOrder {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};
using GuidSet = std::set<GUID, GuidByteOrder>;

// The first bytes of every geometry in its document form.
inline constexpr char kHuddleGeomHeader[] = "PvoHuddleGeom";
inline constexpr uint32_t kHuddleGeomHeaderSize = 13;

// Face data word that ends a face record.
inline constexpr uint32_t kFaceTerminator = 0xFFFFFFFFu;

class CHuddleGeomBase : public CSchemaPersistObj {
 public:
  CHuddleGeomBase() = default;
  CHuddleGeomBase(const CHuddleGeomBase&) = default;
  CHuddleGeomBase& operator=(const CHuddleGeomBase&) = default;

  const PersistClassInfo& GetPersistClassInfo() const override { return HuddleGeomBaseClassInfo(); }
  // The object form: the schema header (u16 4, u16 7) in place of the
  // document header, then the same fields as SaveStream.
  void Serialize(CArchiveBase& ar) override;

  // A new geometry filled by Build, or null when Build fails.
  static std::unique_ptr<CHuddleGeomBase> CreateFromMesh(const std::vector<CVec3D>& vertices,
                                                         const std::vector<CVec2D>& texCoords,
                                                         const std::vector<CVec3D>& normals,
                                                         const std::vector<CMaterial>& materials,
                                                         const std::vector<uint32_t>& faceData, bool combine);

  // Replaces the content with the given lists. faceData holds one record per
  // face: normal index, source material index, vertex indices, terminator
  // 0xFFFFFFFF. Materials are renumbered densely in order of first use and
  // only those used are taken over; a source index outside the list uses
  // material 0. With combine set (and the CombineTriangles setting on),
  // merges triangle pairs. False only when memory runs out; the geometry is
  // then unchanged.
  bool Build(const std::vector<CVec3D>& vertices, const std::vector<CVec2D>& texCoords,
             const std::vector<CVec3D>& normals, const std::vector<CMaterial>& materials,
             const std::vector<uint32_t>& faceData, bool combine);

  // Appends copies of the other geometry's lists; its faces are renumbered to
  // the appended vertices, normals and materials. Equal materials stay separate.
  void Append(const CHuddleGeomBase& other);

  // Merges pairs of neighbouring coplanar triangles of one material into
  // quadrilaterals and drops faces without vertices.
  void CombineTrianglePairs();

  // The document form: "PvoHuddleGeom", version 1, reserved 0, the lists and
  // the flag byte. False, with nothing written, on a loading archive.
  bool SaveStream(CArchiveBase& ar) const;
  // False on a storing archive, on a header other than "PvoHuddleGeom", a
  // version other than 1 or a reserved word other than 0; the geometry is then
  // unchanged. Archive errors propagate; a negative count, or one that does
  // not fit in what the medium still holds, fails the read before anything is
  // allocated. The geometry changes only when the whole form has been read.
  bool LoadStream(CArchiveBase& ar);

  // Inserts the texture id of every material; a material without texture
  // contributes the null GUID.
  void CollectTextureIds(GuidSet& ids) const;

  std::vector<CVec3D> Vertices;
  std::vector<CVec2D> TexCoords;  // one per vertex as built by the 3DS import
  std::vector<CVec3D> Normals;    // one per face as built by the 3DS import
  std::vector<HuddleFace> Faces;
  std::vector<CHuddleMaterial> Materials;
  uint8_t Flag = 0;  // persisted, no other use

 private:
  struct Lists;
  void StoreLists(CArchiveBase& ar) const;
  static void LoadLists(CArchiveBase& ar, ReadLimit& limit, Lists& lists);
  static void LoadListsOrThrow(CArchiveBase& ar, ReadLimit& limit, Lists& lists);
  void Adopt(Lists& lists);
};
