/*
 * Builds, extends and persists a polygon geometry whose faces refer to vertices, normals and
 * materials by index. Build and both loading paths fill a separate Lists object and hand it to
 * Adopt as their last fallible step is over, so a failure leaves the geometry as it was.
 * SaveStream and Serialize differ in their leading bytes and share StoreLists; LoadStream and the
 * loading side of Serialize share LoadLists in the same way. StoreLists and LoadLists must
 * therefore keep the same field order.
 */
#include "geometry/huddle_geom_base.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "geometry/read_limit.h"
#include "geometry/settings.h"
#include "geometry/triangle_pair_merge.h"

namespace {

constexpr int32_t kFormatVersion = 1;

// Index arithmetic of appended faces wraps like the 32-bit words it works on.
int32_t Offset(int32_t index, size_t offset) {
  // The addition is done unsigned because signed overflow would be undefined behaviour.
  return static_cast<int32_t>(static_cast<uint32_t>(index) + static_cast<uint32_t>(offset));
}

void WriteCount(CArchiveBase& ar, size_t count) {
  // Counts are stored as signed 32-bit words, so a larger list is rejected here instead of being
  // written as a negative count.
  if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max())) ThrowArchiveError(E_INVALIDARG);
  ar.WriteInt32(static_cast<int32_t>(count));
}

// Takes the count's own four bytes, reads it and checks it against what remains.
uint32_t ReadCount(CArchiveBase& ar, ReadLimit& limit, uint64_t minBytesEach) {
  limit.Take(4);
  int32_t count = 0;
  ar.ReadInt32(count);
  return limit.CheckCount(count, minBytesEach);
}

void WriteVec3(CArchiveBase& ar, const CVec3D& v) {
  ar.WriteDouble(v.x);
  ar.WriteDouble(v.y);
  ar.WriteDouble(v.z);
}

void ReadVec3List(CArchiveBase& ar, ReadLimit& limit, std::vector<CVec3D>& list) {
  const uint32_t count = ReadCount(ar, limit, 24);
  // The factor is 64-bit so that the product cannot wrap before it is charged against the limit.
  limit.Take(uint64_t{24} * count);
  list.resize(count);
  // The stored form of the list is the vectors' own memory: three
  // little-endian doubles each, read as one block.
  static_assert(sizeof(CVec3D) == 24 && std::is_standard_layout_v<CVec3D>);
  // An empty vector may have a null data pointer, so nothing is read for a count of 0.
  if (count) ar.ReadRaw(static_cast<void*>(list.data()), 24 * count);
}

}  // namespace

void CVec2D::Serialize(CArchiveBase& ar) {
  if (ar.IsLoading()) {
    ar.ReadDouble(x);
    ar.ReadDouble(y);
  } else {
    ar.WriteDouble(x);
    ar.WriteDouble(y);
  }
}

// Staging area for a complete new content. Whatever is added to the persisted state belongs here
// too, otherwise a failed load could leave it half changed.
struct CHuddleGeomBase::Lists {
  std::vector<CVec3D> vertices;
  std::vector<CVec2D> texCoords;
  std::vector<CVec3D> normals;
  std::vector<HuddleFace> faces;
  std::vector<CHuddleMaterial> materials;
  uint8_t flag = 0;
};

std::unique_ptr<CHuddleGeomBase> CHuddleGeomBase::CreateFromMesh(const std::vector<CVec3D>& vertices,
                                                                 const std::vector<CVec2D>& texCoords,
                                                                 const std::vector<CVec3D>& normals,
                                                                 const std::vector<CMaterial>& materials,
                                                                 const std::vector<uint32_t>& faceData,
                                                                 bool combine) {
  // The non-throwing new turns a failed allocation into the same null result as a failed Build.
  std::unique_ptr<CHuddleGeomBase> geometry(new (std::nothrow) CHuddleGeomBase());
  if (!geometry || !geometry->Build(vertices, texCoords, normals, materials, faceData, combine)) return nullptr;
  return geometry;
}

bool CHuddleGeomBase::Build(const std::vector<CVec3D>& vertices, const std::vector<CVec2D>& texCoords,
                            const std::vector<CVec3D>& normals, const std::vector<CMaterial>& materials,
                            const std::vector<uint32_t>& faceData, bool combine) {
  try {
    Lists built;
    built.vertices = vertices;
    built.texCoords = texCoords;
    built.normals = normals;
    // One face is made per terminator, so words after the last terminator are ignored: {0, 5, 0,
    // 1, 2} yields no face. It also means that the search in the loop finds a terminator for every
    // face.
    built.faces.resize(std::count(faceData.begin(), faceData.end(), kFaceTerminator));

    // Source material index -> dense number, in order of first use.
    std::unordered_map<uint32_t, int32_t> numbers;
    // Source indices 5, 2, 5, 7 give the faces the numbers 0, 1, 0, 2 and leave {5, 2, 7} here.
    std::vector<size_t> sources;  // dense number -> source index
    size_t word = 0;
    for (HuddleFace& face : built.faces) {
      // A record ends at its terminator; one shorter than its two leading
      // words keeps the defaults for what it lacks and has no vertices.
      const size_t end = std::find(faceData.begin() + word, faceData.end(), kFaceTerminator) - faceData.begin();
      uint32_t source = 0;
      if (word < end) face.NormalIndex = static_cast<int32_t>(faceData[word]);
      if (word + 1 < end) source = faceData[word + 1];
      // The word 0xFFFFFFFE is -2 as a signed index and falls back to 0, as does index 8 in a list
      // of eight. With an empty material list every index ends up as 0.
      if (static_cast<int32_t>(source) < 0 || source >= materials.size()) source = 0;
      // The size of sources is the next free dense number; try_emplace uses it only for a source
      // not seen before, and the push below keeps the two containers in step.
      const auto [entry, isNew] = numbers.try_emplace(source, static_cast<int32_t>(sources.size()));
      if (isNew) sources.push_back(source);
      face.MaterialIndex = entry->second;
      if (word + 2 < end)
        face.VertexIndices.assign(faceData.begin() + word + 2, faceData.begin() + end);
      // Steps over the terminator. After the last face this may equal the size of faceData, but
      // nothing is read from there any more.
      word = end + 1;
    }
    built.materials.resize(sources.size());
    // The assignment covers only the CMaterial part; the rest of each stored material keeps its
    // default state.
    for (size_t n = 0; n < sources.size(); ++n) {
      // With no materials given, the faces use one default material.
      if (sources[n] < materials.size()) static_cast<CMaterial&>(built.materials[n]) = materials[sources[n]];
    }
    // Merging rewrites the staged lists, so it has to come before Adopt. Either the argument or
    // the setting can switch it off.
    if (combine && CombineTrianglesSetting()) triangle_pairs::MergeTrianglePairs(built.vertices, built.faces);
    // Adopt overwrites Flag as well; copying it first lets the current value survive a rebuild.
    built.flag = Flag;
    Adopt(built);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void CHuddleGeomBase::Append(const CHuddleGeomBase& source) {
  // Inserting a vector's own range into itself is not allowed, since growth invalidates the source
  // iterators. The copy has another address, so the nested call takes the normal path.
  if (&source == this) {
    const CHuddleGeomBase copy(source);
    Append(copy);
    return;
  }
  // The old sizes are the offsets for the new faces and must be taken before the lists grow.
  // Texture coordinates need none, because faces do not index them.
  const size_t v = Vertices.size(), n = Normals.size(), m = Materials.size();
  Vertices.insert(Vertices.end(), source.Vertices.begin(), source.Vertices.end());
  TexCoords.insert(TexCoords.end(), source.TexCoords.begin(), source.TexCoords.end());
  Normals.insert(Normals.end(), source.Normals.begin(), source.Normals.end());
  Materials.insert(Materials.end(), source.Materials.begin(), source.Materials.end());
  const size_t first = Faces.size();
  Faces.insert(Faces.end(), source.Faces.begin(), source.Faces.end());
  // Starts at the first appended face, so existing faces keep their indices. With 10 vertices, 3
  // normals and 2 materials present, a face {0, 1, 2} with normal 1 and material 0 becomes {10,
  // 11, 12} with 4 and 2.
  for (size_t f = first; f < Faces.size(); ++f) {
    HuddleFace& face = Faces[f];
    for (int32_t& index : face.VertexIndices) index = Offset(index, v);
    face.NormalIndex = Offset(face.NormalIndex, n);
    face.MaterialIndex = Offset(face.MaterialIndex, m);
  }
}

// Works directly on the member lists and, unlike Build, does not consult the CombineTriangles
// setting.
void CHuddleGeomBase::CombineTrianglePairs() { triangle_pairs::MergeTrianglePairs(Vertices, Faces); }

void CHuddleGeomBase::CollectTextureIds(GuidSet& ids) const {
  for (const CHuddleMaterial& material : Materials) ids.insert(material.TexID ? *material.TexID : GUID_NULL);
}

// ---------------------------------------------------------------------------
// Stream forms

void CHuddleGeomBase::StoreLists(CArchiveBase& ar) const {
  WriteCount(ar, Vertices.size());
  for (const CVec3D& v : Vertices) WriteVec3(ar, v);
  WriteCount(ar, TexCoords.size());
  for (const CVec2D& t : TexCoords) {
    ar.WriteDouble(t.x);
    ar.WriteDouble(t.y);
  }
  WriteCount(ar, Normals.size());
  for (const CVec3D& v : Normals) WriteVec3(ar, v);
  WriteCount(ar, Faces.size());
  for (const HuddleFace& face : Faces) {
    WriteCount(ar, face.VertexIndices.size());
    for (int32_t index : face.VertexIndices) ar.WriteInt32(index);
    ar.WriteInt32(face.NormalIndex);
    ar.WriteInt32(face.MaterialIndex);
  }
  WriteCount(ar, Materials.size());
  for (const CHuddleMaterial& material : Materials) material.Store(ar);
  ar.WriteInt8(static_cast<unsigned char>(Flag));
}

// Each block of bytes is charged to the limit before it is read, and each list is resized only
// after its count was checked, so a damaged count cannot cause a huge allocation.
void CHuddleGeomBase::LoadLists(CArchiveBase& ar, ReadLimit& limit, Lists& lists) {
  ReadVec3List(ar, limit, lists.vertices);
  const uint32_t texCount = ReadCount(ar, limit, 16);
  limit.Take(uint64_t{16} * texCount);
  lists.texCoords.resize(texCount);
  for (CVec2D& t : lists.texCoords) {
    ar.ReadDouble(t.x);
    ar.ReadDouble(t.y);
  }
  ReadVec3List(ar, limit, lists.normals);
  // A face is at least its vertex count, normal index and material index.
  const uint32_t faceCount = ReadCount(ar, limit, 12);
  lists.faces.resize(faceCount);
  for (HuddleFace& face : lists.faces) {
    const uint32_t corners = ReadCount(ar, limit, 4);
    // The 8 covers the normal and material index; the corner count's own 4 bytes were already
    // taken by ReadCount.
    limit.Take(uint64_t{4} * corners + 8);
    // A face of a few corners (nearly all of them) takes its indices, normal
    // index and material index in one read.
    constexpr uint32_t kFewCorners = 16;
    if (corners <= kFewCorners) {
      int32_t values[kFewCorners + 2];
      // A triangle reads 4 * (3 + 2) = 20 bytes here. The raw block is used as int32_t values
      // directly, which relies on memory having the archive's little-endian order.
      ar.ReadRaw(static_cast<void*>(values), 4 * (corners + 2));
      face.VertexIndices.assign(values, values + corners);
      face.NormalIndex = values[corners];
      face.MaterialIndex = values[corners + 1];
      continue;
    }
    face.VertexIndices.resize(corners);
    for (int32_t& index : face.VertexIndices) ar.ReadInt32(index);
    ar.ReadInt32(face.NormalIndex);
    ar.ReadInt32(face.MaterialIndex);
  }
  const uint32_t materialCount = ReadCount(ar, limit, CHuddleMaterial::kMinRecordSize);
  lists.materials.resize(materialCount);
  for (CHuddleMaterial& material : lists.materials) material.Load(ar, limit);
  limit.Take(1);
  unsigned char flag = 0;
  ar.ReadInt8(flag);
  lists.flag = flag;
}

void CHuddleGeomBase::LoadListsOrThrow(CArchiveBase& ar, ReadLimit& limit, Lists& lists) {
  // Only archive exceptions leave a read: running out of memory is one too.
  try {
    LoadLists(ar, limit, lists);
  } catch (const std::bad_alloc&) {
    ThrowArchiveError(E_OUTOFMEMORY);
  }
}

// Swapping allocates nothing, so the change cannot stop halfway. The previous content moves into
// lists and is released with the caller's object.
void CHuddleGeomBase::Adopt(Lists& lists) {
  Vertices.swap(lists.vertices);
  TexCoords.swap(lists.texCoords);
  Normals.swap(lists.normals);
  Faces.swap(lists.faces);
  Materials.swap(lists.materials);
  Flag = lists.flag;
}

bool CHuddleGeomBase::SaveStream(CArchiveBase& ar) const {
  if (ar.IsLoading()) return false;
  ar.WriteRaw(kHuddleGeomHeader, kHuddleGeomHeaderSize);
  ar.WriteInt32(kFormatVersion);
  ar.WriteInt32(int32_t{0});
  StoreLists(ar);
  return true;
}

bool CHuddleGeomBase::LoadStream(CArchiveBase& ar) {
  if (!ar.IsLoading()) return false;
  char header[kHuddleGeomHeaderSize] = {};
  // The 13 compared bytes exclude the terminating zero of the header text, which is not part of
  // the form.
  if (ar.ReadRaw(header, kHuddleGeomHeaderSize) != kHuddleGeomHeaderSize ||
      std::memcmp(header, kHuddleGeomHeader, kHuddleGeomHeaderSize) != 0)
    return false;
  // A memory archive leaves a value it cannot read unchanged: these initial
  // values make a missing version or reserved word a refusal.
  int32_t version = 0, reserved = -1;
  ar.ReadInt32(version);
  ar.ReadInt32(reserved);
  if (version != kFormatVersion || reserved != 0) return false;
  // Created after the 21 leading bytes, so these are not charged to it; Serialize creates its
  // limit before the schema header and has to take those 4 bytes itself.
  ReadLimit limit(ar);
  Lists lists;
  LoadListsOrThrow(ar, limit, lists);
  Adopt(lists);
  return true;
}

void CHuddleGeomBase::Serialize(CArchiveBase& ar) {
  if (!ar.IsLoading()) {
    WriteSchemaHeader(ar);
    StoreLists(ar);
    return;
  }
  ReadLimit limit(ar);
  limit.Take(4);
  // The schema numbers are held locally until the lists have been adopted, so a read that fails
  // later leaves the old ones in place.
  uint16_t schema[2] = {0, 0};
  ReadSchemaHeader(ar, schema);
  Lists lists;
  LoadListsOrThrow(ar, limit, lists);
  Adopt(lists);
  SchemaNumbers[0] = schema[0];
  SchemaNumbers[1] = schema[1];
}
