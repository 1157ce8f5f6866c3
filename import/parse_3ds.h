// Reading a 3DS file held whole in one buffer into a scene of triangle meshes
// and materials. Only what the conversion needs is taken: names, vertices,
// texture coordinates, faces, material groups, smoothing groups, local axes,
// and each material's name, diffuse colour and texture map file name; every
// other chunk is skipped by its length.
//
// The reader does not refuse input. A chunk whose length is below its header
// or runs past its parent (the buffer, for the top level) ends the walk of
// that level; a list whose count runs past its chunk is left empty (for
// faces, with their groups and smoothing values); a name without terminator
// inside its chunk is not read: the named object or face group it starts is
// left out, a material or map file name stays as it was. Nothing is read
// outside the buffer and nothing is allocated beyond what the buffer holds.
//
// After reading, each mesh's faces are sorted (stably) by material index,
// then smoothing value, and its groups become the runs of equal material.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/hresult.h"

// Names are the bytes of the file (ANSI code page), kept whole up to their
// terminator, even past 31 characters.
struct Material3ds {
  std::string name;                       // 0xA000
  float diffuse[3] = {0.0f, 0.0f, 0.0f};  // r, g, b from 0xA020
  std::string textureFile;                // 0xA300 inside 0xA200; the last one wins
};

struct Point3ds {
  float x, y, z;
};

struct TexCoord3ds {
  float u, v;
};

struct Face3ds {
  uint32_t a, b, c;  // vertex indices as the file gives them (not checked)
};

struct FaceGroup3ds {
  std::string materialName;
  int32_t materialIndex = 0;  // into Scene3ds::materials; -1 for a group made for a mesh without groups
  uint32_t firstFace = 0;
  uint32_t faceCount = 0;
};

// X, Y and Z axis and origin, all zero when the mesh has no 0x4160 chunk.
struct LocalAxes3ds {
  float x[3] = {0, 0, 0};
  float y[3] = {0, 0, 0};
  float z[3] = {0, 0, 0};
  float origin[3] = {0, 0, 0};
};

struct Mesh3ds {
  std::string name;  // of the enclosing named object
  std::vector<Point3ds> vertices;
  std::vector<TexCoord3ds> texCoords;
  std::vector<Face3ds> faces;
  std::vector<uint32_t> smoothing;  // one per face, or empty when the file has none
  std::vector<FaceGroup3ds> groups;
  LocalAxes3ds axes;
};

struct Scene3ds {
  std::vector<Material3ds> materials;  // file order
  std::vector<Mesh3ds> meshes;         // file order
};

// Replaces the scene's content by what the buffer holds. E_OUTOFMEMORY when
// memory runs out (the scene is then empty); S_OK otherwise, whatever the
// bytes are. The scene does not refer to the buffer afterwards.
HRESULT Parse3ds(const uint8_t* buffer, size_t size, Scene3ds* scene);

// Frees every list of the scene.
void Free3ds(Scene3ds* scene);
