// Helpers of the import tests: a writer of small 3DS files (chunks nest, and
// each length is filled in when its chunk closes), a scene made of plain
// descriptions, and a tiny BMP picture.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "import/parse_3ds.h"

namespace importtest {

// Builds a file front to back in one growing buffer. The calls return the writer so that they
// chain, and each Open needs its own Close, innermost chunk first, because a chunk's length is
// known only once its content is written.
class ChunkWriter {
 public:
  // Writes the id and a zero length, and remembers where that length lies so that Close can fill
  // it in.
  ChunkWriter& Open(uint16_t id) {
    U16(id);
    open_.push_back(bytes_.size());
    return U32(0);
  }
  // Ends the innermost open chunk; at least one must be open. The stated length covers the whole
  // chunk, and the 2 adds the id that stands before the length field. A chunk at offset 0 holding
  // one U32 has its length field at 2 and ends at 10, so it states 10 - 2 + 2 = 10: six header
  // bytes and four of content.
  ChunkWriter& Close() {
    const size_t lengthAt = open_.back();
    open_.pop_back();
    const uint32_t length = uint32_t(bytes_.size() - lengthAt + 2);
    for (int i = 0; i < 4; ++i) bytes_[lengthAt + i] = uint8_t(length >> (8 * i));
    return *this;
  }
  ChunkWriter& U8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  // Low byte first, as ByteCursor reads it: 0xAFFF is written as FF AF. U32 builds on this with
  // its low half first.
  ChunkWriter& U16(uint16_t v) { return U8(uint8_t(v)).U8(uint8_t(v >> 8)); }
  ChunkWriter& U32(uint32_t v) { return U16(uint16_t(v)).U16(uint16_t(v >> 16)); }
  // Stores the bit pattern, which ByteCursor::ReadFloat turns back into the same value.
  ChunkWriter& Float(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return U32(bits);
  }
  ChunkWriter& Floats(std::initializer_list<float> values) {
    for (float v : values) Float(v);
    return *this;
  }
  // The text and its terminator.
  ChunkWriter& Name(const std::string& text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return U8(0);
  }
  // Appends the bytes unchecked, so a test can also place content that is not well-formed chunks.
  ChunkWriter& Raw(const std::vector<uint8_t>& raw) {
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    return *this;
  }
  // A chunk that holds only a name.
  ChunkWriter& NameChunk(uint16_t id, const std::string& text) { return Open(id).Name(text).Close(); }

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  bool AllClosed() const { return open_.empty(); }

 private:
  std::vector<uint8_t> bytes_;
  // Offsets of the length fields of the open chunks, innermost last. Offsets stay valid when
  // bytes_ reallocates, which pointers would not.
  std::vector<size_t> open_;
};

struct MaterialSpec {
  // The defaults let a test write {"plain"} for a black material without a texture.
  MaterialSpec(std::string materialName = "", float r = 0, float g = 0, float b = 0, std::string textureFile = "")
      : name(std::move(materialName)), rgb{r, g, b}, texture(std::move(textureFile)) {}
  std::string name;
  float rgb[3] = {0, 0, 0};
  std::string texture;  // no texture map when empty
};

struct GroupSpec {
  std::string material;
  std::vector<uint16_t> faces;
};

// What WriteMesh turns into one mesh. The vertex, face, texture coordinate and group list counts
// are written as 16 bits, so each list must stay within 65535 entries. Empty texCoords, groups or
// smoothing and unset axes write no chunk.
struct MeshSpec {
  std::string name;
  std::vector<Point3ds> vertices;
  std::vector<Face3ds> faces;
  std::vector<GroupSpec> groups;
  std::vector<uint32_t> smoothing;
  std::vector<TexCoord3ds> texCoords;
  std::optional<LocalAxes3ds> axes;
};

inline void WriteMaterial(ChunkWriter& w, const MaterialSpec& m) {
  w.Open(0xAFFF).NameChunk(0xA000, m.name);
  // The first Close ends the colour chunk 0x0010, the second the 0xA020 chunk around it.
  w.Open(0xA020).Open(0x0010).Floats({m.rgb[0], m.rgb[1], m.rgb[2]}).Close().Close();
  if (!m.texture.empty()) w.Open(0xA200).NameChunk(0xA300, m.texture).Close();
  w.Close();
}

inline void WriteMesh(ChunkWriter& w, const MeshSpec& m) {
  w.Open(0x4000).Name(m.name).Open(0x4100);
  w.Open(0x4110).U16(uint16_t(m.vertices.size()));
  for (const Point3ds& p : m.vertices) w.Floats({p.x, p.y, p.z});
  w.Close();
  if (!m.texCoords.empty()) {
    w.Open(0x4140).U16(uint16_t(m.texCoords.size()));
    for (const TexCoord3ds& t : m.texCoords) w.Floats({t.u, t.v});
    w.Close();
  }
  if (m.axes) {
    w.Open(0x4160);
    for (const float* axis : {m.axes->x, m.axes->y, m.axes->z, m.axes->origin}) w.Floats({axis[0], axis[1], axis[2]});
    w.Close();
  }
  w.Open(0x4120).U16(uint16_t(m.faces.size()));
  for (const Face3ds& f : m.faces) w.U16(uint16_t(f.a)).U16(uint16_t(f.b)).U16(uint16_t(f.c)).U16(7);
  // The face chunk 0x4120 is still open here: the groups and the smoothing values are its children
  // and follow its own face data.
  for (const GroupSpec& g : m.groups) {
    w.Open(0x4130).Name(g.material).U16(uint16_t(g.faces.size()));
    for (uint16_t f : g.faces) w.U16(f);
    w.Close();
  }
  if (!m.smoothing.empty()) {
    // No count is written; the number of values follows from the chunk's length, four bytes each.
    w.Open(0x4150);
    for (uint32_t s : m.smoothing) w.U32(s);
    w.Close();
  }
  // Closes 0x4120, 0x4100 and 0x4000, in that order.
  w.Close().Close().Close();
}

// A whole file: 0x4D4D holding a version chunk and the editor chunk.
inline std::vector<uint8_t> SceneFile(const std::vector<MaterialSpec>& materials, const std::vector<MeshSpec>& meshes) {
  ChunkWriter w;
  w.Open(0x4D4D).Open(0x0002).U32(3).Close().Open(0x3D3D);
  for (const MaterialSpec& m : materials) WriteMaterial(w, m);
  for (const MeshSpec& m : meshes) WriteMesh(w, m);
  w.Close().Close();
  return w.Bytes();
}

// The bytes of a file whose top-level chunk holds the given editor content.
inline std::vector<uint8_t> EditorFile(const std::vector<uint8_t>& editorContent) {
  ChunkWriter w;
  // The two outer lengths are computed by Close, so they are right even when the content inside is
  // malformed.
  w.Open(0x4D4D).Open(0x3D3D).Raw(editorContent).Close().Close();
  return w.Bytes();
}

// A unit triangle in the z = 0 plane, and a mesh of n such faces.
inline MeshSpec TriangleMesh(const std::string& name, size_t faceCount = 1) {
  MeshSpec m;
  m.name = name;
  m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // The faces are identical and share the three vertices, so a larger faceCount does not add
  // vertices.
  m.faces.assign(faceCount, Face3ds{0, 1, 2});
  return m;
}

// The parser's result is not passed on; a test that needs it has to call Parse3ds itself.
inline Scene3ds Parsed(const std::vector<uint8_t>& bytes) {
  Scene3ds scene;
  Parse3ds(bytes.data(), bytes.size(), &scene);
  return scene;
}

// A 2 x 2 24-bit BMP of one colour (0xRRGGBB).
inline std::vector<uint8_t> TinyBmp(uint32_t rgb = 0x336699) {
  std::vector<uint8_t> b;
  auto u16 = [&](uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(uint16_t(v)), u16(uint16_t(v >> 16)); };
  // A row is 2 pixels of 3 bytes, padded from 6 to 8 because BMP rows fill multiples of four
  // bytes. With the 54 header bytes (14 + 40) the file has 54 + 16 = 70.
  const uint32_t rowBytes = 8, pixelBytes = 2 * rowBytes;
  b.push_back('B'), b.push_back('M');
  u32(54 + pixelBytes), u32(0), u32(54);
  u32(40), u32(2), u32(2), u16(1), u16(24), u32(0), u32(pixelBytes), u32(2835), u32(2835), u32(0), u32(0);
  for (int row = 0; row < 2; ++row) {
    // Pixels are stored blue, green, red: 0x336699 becomes 99 66 33.
    for (int x = 0; x < 2; ++x)
      b.push_back(uint8_t(rgb)), b.push_back(uint8_t(rgb >> 8)), b.push_back(uint8_t(rgb >> 16));
    b.push_back(0), b.push_back(0);
  }
  return b;
}

}  // namespace importtest
