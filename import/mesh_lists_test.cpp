#include "import/mesh_lists.h"

#include <gtest/gtest.h>

#include <cmath>

#include "import/import_test_support.h"

using namespace importtest;

namespace {

Mesh3ds OneMesh(const MeshSpec& spec) {
  Scene3ds scene = Parsed(SceneFile({{"m0"}, {"m1"}}, {spec}));
  EXPECT_EQ(scene.meshes.size(), 1u);
  return scene.meshes.empty() ? Mesh3ds{} : scene.meshes[0];
}

void ExpectNear(const CVec3D& actual, const CVec3D& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-12);
  EXPECT_NEAR(actual.y, expected.y, 1e-12);
  EXPECT_NEAR(actual.z, expected.z, 1e-12);
}

}  // namespace

TEST(MeshLists, FaceRecordsWithOneNormalEach) {
  MeshSpec spec = TriangleMesh("t");
  spec.vertices.push_back({1, 1, 0});
  spec.faces = {{0, 1, 2}, {1, 3, 2}};
  spec.groups = {{"m1", {0, 1}}};
  MeshLists lists = BuildMeshLists(OneMesh(spec));
  EXPECT_FALSE(lists.mirrored);
  EXPECT_EQ(lists.faceData, (std::vector<uint32_t>{0, 1, 0, 1, 2, 0xFFFFFFFF, 1, 1, 1, 3, 2, 0xFFFFFFFF}));
  ASSERT_EQ(lists.normals.size(), 2u);
  ExpectNear(lists.normals[0], {0, 0, 1});
  ExpectNear(lists.normals[1], {0, 0, 1});
  EXPECT_EQ(lists.usedMaterials, (std::set<int32_t>{1}));

  // A mesh without groups uses material -1, written as 0.
  MeshLists plain = BuildMeshLists(OneMesh(TriangleMesh("t")));
  EXPECT_EQ(plain.faceData[1], 0u);
  EXPECT_EQ(plain.usedMaterials, (std::set<int32_t>{-1}));
}

TEST(MeshLists, FacesThatGiveNoTriangleAreSkipped) {
  MeshSpec spec;
  spec.name = "bad";
  spec.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {0, 0, 0.0000005f}};
  spec.faces = {
      {0, 0, 1},  // two identical corners
      {0, 1, 3},  // corners on one line
      {0, 4, 2},  // two corners within 1e-6
      {0, 1, 5},  // index at the vertex count
      {0, 1, 2},  // kept
  };
  MeshLists lists = BuildMeshLists(OneMesh(spec));
  EXPECT_EQ(lists.facesSkipped, 4u);
  ASSERT_EQ(lists.normals.size(), 1u);
  EXPECT_EQ(lists.faceData, (std::vector<uint32_t>{0, 0, 0, 1, 2, 0xFFFFFFFF}));
}

TEST(MeshLists, MirroredMeshIsReflectedBack) {
  MeshSpec spec = TriangleMesh("m");
  spec.vertices = {{1, 2, 3}, {3, 2, 3}, {1, 5, 3}};
  // X axis of length 2 pointing backwards: negative determinant once normalised.
  spec.axes = LocalAxes3ds{{-2, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
  MeshLists lists = BuildMeshLists(OneMesh(spec));
  ASSERT_TRUE(lists.mirrored);
  // O - (d.X)X + (d.Y)Y + (d.Z)Z with X = (-1, 0, 0): x reflected about the origin's x.
  ASSERT_EQ(lists.vertices.size(), 3u);
  ExpectNear(lists.vertices[0], {1, 2, 3});
  ExpectNear(lists.vertices[1], {-1, 2, 3});
  ExpectNear(lists.vertices[2], {1, 5, 3});
  // Corners A, C, B; the normal is opposite to (B - A) x (C - A) of the reflected corners.
  EXPECT_EQ(lists.faceData, (std::vector<uint32_t>{0, 0, 0, 2, 1, 0xFFFFFFFF}));
  ASSERT_EQ(lists.normals.size(), 1u);
  ExpectNear(lists.normals[0], {0, 0, 1});

  // Right-handed axes, and no axes at all, leave the mesh as it is.
  for (std::optional<LocalAxes3ds> axes :
       {std::optional<LocalAxes3ds>(LocalAxes3ds{{3, 0, 0}, {0, 1, 0}, {0, 0, 1}, {9, 9, 9}}),
        std::optional<LocalAxes3ds>()}) {
    spec.axes = axes;
    MeshLists plain = BuildMeshLists(OneMesh(spec));
    EXPECT_FALSE(plain.mirrored);
    ExpectNear(plain.vertices[1], {3, 2, 3});
    EXPECT_EQ(plain.faceData, (std::vector<uint32_t>{0, 0, 0, 1, 2, 0xFFFFFFFF}));
    ExpectNear(plain.normals[0], {0, 0, 1});
  }
}

TEST(MeshLists, OneTextureCoordinatePerVertex) {
  MeshSpec spec = TriangleMesh("t");
  spec.texCoords = {{0.25f, 0.75f}};
  MeshLists lists = BuildMeshLists(OneMesh(spec));
  EXPECT_EQ(lists.texCoords, (std::vector<CVec2D>{{0.25, 0.75}, {0, 0}, {0, 0}}));
}
