/*
 * Parses a 3DS file held in memory into materials and meshes by walking its nested chunks.
 * SceneReader runs the same walk twice, first to count and then to fill, and afterwards links face
 * groups to materials by name and regroups the faces. Every read is preceded by a size check or
 * reports its own failure, so a chunk that is too short is passed over and the rest of the scene
 * is still read. The face index lists stay pointers into the caller's buffer, which must live
 * until Read returns.
 */
#include "import/parse_3ds.h"

#include <new>

#include "import/chunk_reader.h"
#include "import/face_regrouping.h"
#include "platform/com/guarded_call.h"

namespace {

enum : uint16_t {
  kColorFloat = 0x0010,
  kColorBytes = 0x0011,
  kEditor = 0x3D3D,
  kNamedObject = 0x4000,
  kTriangleObject = 0x4100,
  kVertexList = 0x4110,
  kFaceList = 0x4120,
  kFaceMaterialGroup = 0x4130,
  kTexCoordList = 0x4140,
  kSmoothingList = 0x4150,
  kLocalAxes = 0x4160,
  kMaterialName = 0xA000,
  kDiffuseColor = 0xA020,
  kTextureMap = 0xA200,
  kMapFileName = 0xA300,
  kMaterialBlock = 0xAFFF,
};

// Only the first child of a colour chunk counts.
void ReadColor(const Chunk3ds& chunk, float rgb[3]) {
  // When the first child is of another kind or too short, rgb keeps the values it came with.
  ChunkWalker walker(chunk.begin, chunk.end);
  Chunk3ds first;
  if (!walker.Next(first)) return;
  ByteCursor data = first.Content();
  if (first.id == kColorFloat && data.Holds(3, 4)) {
    for (int i = 0; i < 3; ++i) data.ReadFloat(rgb[i]);
  } else if (first.id == kColorBytes && data.Holds(3, 1)) {
    for (int i = 0; i < 3; ++i) {
      uint8_t byte = 0;
      data.ReadU8(byte);
      // The factor is 1/256, so byte 128 gives 0.5 and byte 255 gives 0.99609375, just below 1.
      rgb[i] = float(byte) * 0.00390625f;
    }
  }
}

void ReadMaterial(const Chunk3ds& block, Material3ds& material) {
  ChunkWalker walker(block.begin, block.end);
  for (Chunk3ds chunk; walker.Next(chunk);) {
    switch (chunk.id) {
      case kMaterialName: {
        ByteCursor data = chunk.Content();
        data.ReadName(material.name);
        break;
      }
      case kDiffuseColor:
        ReadColor(chunk, material.diffuse);
        break;
      case kTextureMap: {
        ChunkWalker map(chunk.begin, chunk.end);
        for (Chunk3ds child; map.Next(child);) {
          if (child.id != kMapFileName) continue;
          ByteCursor data = child.Content();
          data.ReadName(material.textureFile);
        }
        break;
      }
      default:
        break;
    }
  }
}

// A u16 count, then count items of itemSize bytes; null when they do not fit.
const uint8_t* CountedItems(ByteCursor& data, size_t itemSize, uint16_t& count) {
  // The cursor is left on the first item, ready for the caller to read. A count of 3 with 8-byte
  // items needs 24 more bytes; with fewer, count is already set but must not be used.
  if (!data.ReadU16(count) || !data.Holds(count, itemSize)) return nullptr;
  return data.Position();
}

void ReadFaces(const Chunk3ds& chunk, Mesh3ds& mesh, std::vector<FaceIndexList3ds>& groupFaces) {
  // A second face list in the same object replaces the first one completely. groups and groupFaces
  // are cleared and grown together, because entry i of one describes entry i of the other.
  mesh.faces.clear();
  mesh.smoothing.clear();
  mesh.groups.clear();
  groupFaces.clear();
  ByteCursor data = chunk.Content();
  uint16_t count = 0;
  if (!CountedItems(data, 8, count)) return;
  mesh.faces.resize(count);
  for (Face3ds& face : mesh.faces) {
    uint16_t a = 0, b = 0, c = 0, flags = 0;
    // The flags are not kept, but reading them moves the cursor over the full 8 bytes of each
    // face.
    data.ReadU16(a), data.ReadU16(b), data.ReadU16(c), data.ReadU16(flags);
    face = {a, b, c};
  }
  // The cursor now stands just past the face array, which is where the child chunks begin.
  ChunkWalker children(data);
  for (Chunk3ds child; children.Next(child);) {
    ByteCursor childData = child.Content();
    if (child.id == kFaceMaterialGroup) {
      FaceGroup3ds group;
      uint16_t listed = 0;
      if (!childData.ReadName(group.materialName)) continue;
      const uint8_t* indices = CountedItems(childData, 2, listed);
      if (!indices) continue;
      mesh.groups.push_back(std::move(group));
      // Stores a pointer into the file buffer and the number of indices, not a copy of them.
      groupFaces.push_back({indices, listed});
    } else if (child.id == kSmoothingList && childData.Holds(count, 4)) {
      // This list has no count of its own: it holds one 32-bit value per face, so its size comes
      // from the face list.
      mesh.smoothing.resize(count);
      for (uint32_t& value : mesh.smoothing) childData.ReadU32(value);
    }
  }
}

void ReadTriangleObject(const Chunk3ds& object, Mesh3ds& mesh, std::vector<FaceIndexList3ds>& groupFaces) {
  ChunkWalker walker(object.begin, object.end);
  for (Chunk3ds chunk; walker.Next(chunk);) {
    ByteCursor data = chunk.Content();
    uint16_t count = 0;
    switch (chunk.id) {
      case kVertexList:
        // Leaves the switch, not the loop, so a list that does not fit is ignored and the chunks
        // after it are still read.
        if (!CountedItems(data, 12, count)) break;
        mesh.vertices.resize(count);
        for (Point3ds& p : mesh.vertices) data.ReadFloat(p.x), data.ReadFloat(p.y), data.ReadFloat(p.z);
        break;
      case kTexCoordList:
        if (!CountedItems(data, 8, count)) break;
        mesh.texCoords.resize(count);
        for (TexCoord3ds& t : mesh.texCoords) data.ReadFloat(t.u), data.ReadFloat(t.v);
        break;
      case kFaceList:
        ReadFaces(chunk, mesh, groupFaces);
        break;
      case kLocalAxes:
        // Twelve floats, 48 bytes in all, are needed for the three axes and the origin. A shorter
        // chunk changes none of them, so the axes are never half read.
        if (!data.Holds(12, 4)) break;
        for (float* axis : {mesh.axes.x, mesh.axes.y, mesh.axes.z, mesh.axes.origin})
          for (int i = 0; i < 3; ++i) data.ReadFloat(axis[i]);
        break;
      default:
        break;
    }
  }
}

// The editor chunk is walked twice: once to count materials and meshes, so
// that the lists get their final size, and once to fill them.
class SceneReader {
 public:
  SceneReader(const uint8_t* buffer, size_t size) : buffer_(buffer), size_(size) {}

  void Read(Scene3ds& scene) {
    // The null scene makes this a pure count. Both passes must take the same branches, or the
    // second would index past the sizes set here.
    Walk(nullptr);
    scene.materials.resize(materialCount_);
    scene.meshes.resize(meshCount_);
    groupFaces_.resize(meshCount_);
    // From here on the counters serve as the index of the next material and mesh to fill.
    materialCount_ = meshCount_ = 0;
    Walk(&scene);
    // Matching comes first, so RegroupFaces receives groups whose materialIndex is already set.
    for (Mesh3ds& mesh : scene.meshes) MatchMaterials(mesh, scene.materials);
    for (size_t i = 0; i < scene.meshes.size(); ++i) RegroupFaces(scene.meshes[i], groupFaces_[i], scene.materials);
  }

 private:
  // The top level runs from byte 6 to the length stored in bytes 2 to 5;
  // the id in bytes 0 and 1 is not looked at.
  void Walk(Scene3ds* scene) {
    ByteCursor header(buffer_, buffer_ + size_);
    uint16_t id = 0;
    uint32_t length = 0;
    // A length below the 6-byte header would put the end before the start, and one above size
    // would run past the buffer. Either way nothing is counted and the scene stays empty.
    if (!header.ReadU16(id) || !header.ReadU32(length) || length < kChunkHeaderSize || length > size_) return;
    ChunkWalker top(buffer_ + kChunkHeaderSize, buffer_ + length);
    for (Chunk3ds chunk; top.Next(chunk);)
      if (chunk.id == kEditor) WalkEditor(chunk, scene);
  }

  void WalkEditor(const Chunk3ds& editor, Scene3ds* scene) {
    ChunkWalker walker(editor.begin, editor.end);
    for (Chunk3ds chunk; walker.Next(chunk);) {
      if (chunk.id == kMaterialBlock) {
        if (scene) ReadMaterial(chunk, scene->materials[materialCount_]);
        ++materialCount_;
      } else if (chunk.id == kNamedObject) {
        ByteCursor data = chunk.Content();
        std::string name;
        // An object without a readable name is dropped together with its meshes, in both passes
        // alike.
        if (!data.ReadName(name)) continue;
        ChunkWalker children(data);
        for (Chunk3ds child; children.Next(child);) {
          if (child.id != kTriangleObject) continue;
          if (scene) {
            // An object with two triangle children gives two meshes of the same name.
            Mesh3ds& mesh = scene->meshes[meshCount_];
            mesh.name = name;
            ReadTriangleObject(child, mesh, groupFaces_[meshCount_]);
          }
          ++meshCount_;
        }
      }
    }
  }

  // Names compare byte for byte; a group no material names keeps index 0.
  static void MatchMaterials(Mesh3ds& mesh, const std::vector<Material3ds>& materials) {
    for (FaceGroup3ds& group : mesh.groups) {
      group.materialIndex = 0;
      for (size_t i = 0; i < materials.size(); ++i) {
        if (materials[i].name == group.materialName) {
          group.materialIndex = int32_t(i);
          // The first of several materials with the same name wins.
          break;
        }
      }
    }
  }

  const uint8_t* buffer_;
  size_t size_;
  size_t materialCount_ = 0;
  size_t meshCount_ = 0;
  std::vector<std::vector<FaceIndexList3ds>> groupFaces_;
};

}  // namespace

HRESULT Parse3ds(const uint8_t* buffer, size_t size, Scene3ds* scene) {
  if (!scene) return E_POINTER;
  // Whatever the scene held before is dropped first, so results of two parses never mix. A null
  // buffer then answers S_OK with an empty scene.
  Free3ds(scene);
  if (!buffer) return S_OK;
  const HRESULT hr = GuardAllocation([&] { SceneReader(buffer, size).Read(*scene); });
  // A failure part way through leaves an empty scene, not a partly filled one.
  if (FAILED(hr)) Free3ds(scene);
  return hr;
}

void Free3ds(Scene3ds* scene) {
  if (!scene) return;
  // Swapping with an empty temporary releases the memory too, whereas clear() would keep the
  // capacity.
  std::vector<Material3ds>().swap(scene->materials);
  std::vector<Mesh3ds>().swap(scene->meshes);
}
