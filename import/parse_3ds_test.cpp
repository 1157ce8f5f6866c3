/*
 * Builds small 3DS files in memory with ChunkWriter or MeshSpec, reads them through Parsed and
 * compares the resulting scene with values worked out by hand. Most sorting checks reduce a mesh
 * to two plain lists: the runs of its groups and the order of its faces. Faces carry their file
 * position as first vertex index, so a face can still be told after it has moved. The later tests
 * damage lengths, counts and names and check how much of the scene survives.
 */
#include "import/parse_3ds.h"

#include <gtest/gtest.h>

#include "import/import_test_support.h"

using namespace importtest;

namespace {

// A face group without its name, so expected runs can be written as {material, first, count}. The
// defaulted comparison lets EXPECT_EQ compare whole vectors of runs.
struct GroupRun {
  int32_t material;
  uint32_t first;
  uint32_t count;
  bool operator==(const GroupRun&) const = default;
};

std::vector<GroupRun> Runs(const Mesh3ds& mesh) {
  std::vector<GroupRun> runs;
  for (const FaceGroup3ds& g : mesh.groups) runs.push_back({g.materialIndex, g.firstFace, g.faceCount});
  return runs;
}

// Faces are told apart by their first vertex index.
std::vector<uint32_t> FaceOrder(const Mesh3ds& mesh) {
  std::vector<uint32_t> order;
  for (const Face3ds& f : mesh.faces) order.push_back(f.a);
  return order;
}

// A mesh whose face i is (i, 0, 0), so the sorted order shows.
MeshSpec NumberedFaces(size_t count) {
  MeshSpec m;
  m.name = "box";
  // One vertex per face keeps each index i inside the vertex list.
  m.vertices.assign(count, Point3ds{0, 0, 0});
  for (uint32_t i = 0; i < count; ++i) m.faces.push_back({i, 0, 0});
  return m;
}

}  // namespace

// The first child of 0xA020 alone decides the colour. When it is missing, cut short or of another
// kind, the material is kept and its diffuse colour stays black.
TEST(Parse3ds, DiffuseColourComesFromTheFirstChildOnly) {
  struct Case {
    const char* what;
    std::vector<uint8_t> colorChunk;  // content of 0xA020
    float expected[3];
  };
  // Gives the chunks written by fill without any parent around them; the loop below puts them into
  // 0xA020 with Raw.
  auto children = [](auto fill) {
    ChunkWriter w;
    fill(w);
    return w.Bytes();
  };
  // Byte colours are divided by 256, not 255: 255 gives 0.99609375 and 128 gives 0.5. These values
  // are exact in a float, so the check below can compare with EXPECT_EQ and needs no tolerance.
  const Case cases[] = {
      {"float colour taken as it is",
       children([](ChunkWriter& w) {
         w.Open(0x0010).Floats({0.25f, 0.5f, 2.0f}).Close();
       }),
       {0.25f, 0.5f, 2.0f}},
      {"bytes times 1/256",
       children([](ChunkWriter& w) { w.Open(0x0011).U8(255).U8(128).U8(0).Close(); }),
       {0.99609375f, 0.5f, 0.0f}},
      {"linear colour first leaves black",
       children([](ChunkWriter& w) {
         // A usable colour stands second here, so a reader that went on to later children would
         // give white instead of black.
         w.Open(0x0013).Floats({1, 1, 1}).Close().Open(0x0010).Floats({1, 1, 1}).Close();
       }),
       {0, 0, 0}},
      {"short byte colour", children([](ChunkWriter& w) { w.Open(0x0011).U8(9).U8(9).Close(); }), {0, 0, 0}},
      {"no child", {}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    ChunkWriter w;
    w.Open(0xAFFF).NameChunk(0xA000, "m").Open(0xA020).Raw(c.colorChunk).Close().Close();
    Scene3ds scene = Parsed(EditorFile(w.Bytes()));
    ASSERT_EQ(scene.materials.size(), 1u) << c.what;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(scene.materials[0].diffuse[i], c.expected[i]) << c.what << " channel " << i;
  }
}

TEST(Parse3ds, MaterialNamesAndTextureFiles) {
  // Longer than 31 characters, so a reader with a fixed name field of that size would cut it.
  const std::string longName(40, 'n');
  ChunkWriter w;
  w.Open(0xAFFF).NameChunk(0xA000, longName);
  // The 0xA351 chunk between the two names must be stepped over by its length; stopping at it
  // would leave first.jpg.
  w.Open(0xA200).NameChunk(0xA300, "first.jpg").Open(0xA351).U16(0).Close().NameChunk(0xA300, "second.jpg").Close();
  // It comes after 0xA200, so taking 0xA300 from whatever parent holds it would end with
  // reflection.jpg.
  w.Open(0xA220).NameChunk(0xA300, "reflection.jpg").Close();  // another map: not the texture
  w.Close();
  Scene3ds scene = Parsed(EditorFile(w.Bytes()));
  ASSERT_EQ(scene.materials.size(), 1u);
  EXPECT_EQ(scene.materials[0].name, longName);
  EXPECT_EQ(scene.materials[0].textureFile, "second.jpg");
}

TEST(Parse3ds, MaterialsAndMeshesOfTheEditor) {
  {
    Scene3ds scene = Parsed(SceneFile({{"only"}}, {}));
    EXPECT_EQ(scene.materials.size(), 1u);
    EXPECT_TRUE(scene.meshes.empty());
  }
  {
    // A light is no mesh; an object with two triangle objects gives two meshes of its name.
    ChunkWriter w;
    w.Open(0x4000).Name("lamp").Open(0x4600).Floats({0, 0, 0}).Close().Close();
    w.Open(0x4000).Name("twin");
    // Each triangle object holds one vertex whose x is its own number, which shows below that the
    // two meshes keep file order and do not share a list.
    for (int i = 0; i < 2; ++i) w.Open(0x4100).Open(0x4110).U16(1).Floats({float(i), 0, 0}).Close().Close();
    w.Close();
    Scene3ds scene = Parsed(EditorFile(w.Bytes()));
    ASSERT_EQ(scene.meshes.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(scene.meshes[i].name, "twin");
      ASSERT_EQ(scene.meshes[i].vertices.size(), 1u);
      EXPECT_EQ(scene.meshes[i].vertices[0].x, float(i));
    }
  }
}

TEST(Parse3ds, MeshListsAsTheFileGivesThem) {
  MeshSpec m = TriangleMesh("tri");
  // One coordinate for three vertices: the list keeps the length the file states and is not filled
  // up to the vertex count.
  m.texCoords = {{0.5f, 0.25f}};
  m.axes = LocalAxes3ds{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {4, 5, 6}};
  Scene3ds scene = Parsed(SceneFile({}, {m}));
  ASSERT_EQ(scene.meshes.size(), 1u);
  const Mesh3ds& mesh = scene.meshes[0];
  ASSERT_EQ(mesh.vertices.size(), 3u);
  EXPECT_EQ(mesh.vertices[1].x, 1.0f);
  EXPECT_EQ(mesh.vertices[2].y, 1.0f);
  ASSERT_EQ(mesh.texCoords.size(), 1u);
  EXPECT_EQ(mesh.texCoords[0].v, 0.25f);
  ASSERT_EQ(mesh.faces.size(), 1u);
  EXPECT_EQ(mesh.faces[0].c, 2u);
  EXPECT_EQ(mesh.axes.origin[2], 6.0f);
  EXPECT_EQ(mesh.axes.z[2], 1.0f);

  // Without a local-axes chunk, every axis is zero.
  Scene3ds plain = Parsed(SceneFile({}, {TriangleMesh("tri")}));
  for (float v : plain.meshes[0].axes.x) EXPECT_EQ(v, 0.0f);
}

TEST(Parse3ds, GroupsMatchMaterialNamesExactly) {
  MeshSpec m = NumberedFaces(3);
  m.groups = {{"Wood", {0}}, {"wood", {1}}, {"WOOD", {2}}};
  // A material after the meshes is still known: the scene is read whole before matching.
  ChunkWriter w;
  // Indices follow file order: wood is 0, Wood is 1 and WOOD, written after the mesh, is 2. Faces
  // 0, 1 and 2 therefore get materials 1, 0 and 2, and sorting by material gives the face order 1,
  // 0, 2.
  WriteMaterial(w, {"wood"});
  WriteMaterial(w, {"Wood"});
  WriteMesh(w, m);
  WriteMaterial(w, {"WOOD"});
  Scene3ds scene = Parsed(EditorFile(w.Bytes()));
  ASSERT_EQ(scene.meshes.size(), 1u);
  EXPECT_EQ(Runs(scene.meshes[0]), (std::vector<GroupRun>{{0, 0, 1}, {1, 1, 1}, {2, 2, 1}}));
  EXPECT_EQ(FaceOrder(scene.meshes[0]), (std::vector<uint32_t>{1, 0, 2}));
  // Groups are in run order now, so the file's first group is found at place 1.
  EXPECT_EQ(scene.meshes[0].groups[1].materialName, "Wood");

  // A name no material carries takes index 0.
  MeshSpec unknown = NumberedFaces(2);
  // The result is 0 and not -1: a group that names an unknown material still counts as a group,
  // and its faces cannot be told from those of material a.
  unknown.groups = {{"glass", {0, 1}}};
  Scene3ds other = Parsed(SceneFile({{"a"}, {"b"}}, {unknown}));
  EXPECT_EQ(Runs(other.meshes[0]), (std::vector<GroupRun>{{0, 0, 2}}));
}

// Each case goes from groups and smoothing values in file order to the expected face order and
// runs. The sort key is the material index, then the smoothing value, and faces with equal keys
// keep their file order.
TEST(Parse3ds, RegroupingSortsFacesIntoMaterialRuns) {
  struct Case {
    const char* what;
    size_t faces;
    std::vector<GroupSpec> groups;
    std::vector<uint32_t> smoothing;
    // order[i] is the file index of the face expected at place i after sorting.
    std::vector<uint32_t> order;
    std::vector<GroupRun> runs;
  };
  // In the first case faces 0 to 3 have materials 2, 0, 0, 2, so the two groups of m2 become one
  // run and the order is 1, 2, 0, 3. In the case of unlisted faces, face 2 is the first with a
  // material, m1, so faces 0 and 1 take it too and the run of material 1 has three faces. Without
  // groups, the one run has material -1 when there is no smoothing and material 0 when there is.
  const Case cases[] = {
      {"groups 2, 0, 2 give two runs",
       4,
       {{"m2", {0}}, {"m0", {1, 2}}, {"m2", {3}}},
       {},
       {1, 2, 0, 3},
       {{0, 0, 2}, {2, 2, 2}}},
      {"no groups, no smoothing: order kept", 3, {}, {}, {0, 1, 2}, {{-1, 0, 3}}},
      {"no groups with smoothing: sorted, one run of material 0", 3, {}, {5, 1, 3}, {1, 2, 0}, {{0, 0, 3}}},
      {"unlisted faces take the material of the first face that has one",
       4,
       {{"m1", {2}}, {"m2", {3}}},
       {},
       {0, 1, 2, 3},
       {{1, 0, 3}, {2, 3, 1}}},
      {"a later group overrides an earlier one", 2, {{"m2", {0, 1}}, {"m0", {1}}}, {}, {1, 0}, {{0, 0, 1}, {2, 1, 1}}},
      {"indices at or past the face count are ignored", 2, {{"m1", {0, 1}}, {"m2", {2, 9}}}, {}, {0, 1}, {{1, 0, 2}}},
      {"smoothing orders faces within a material", 4, {{"m1", {0, 1, 2, 3}}}, {8, 2, 8, 1}, {3, 1, 0, 2}, {{1, 0, 4}}},
      {"equal keys keep file order",
       5,
       {{"m1", {0, 2, 4}}, {"m0", {1, 3}}},
       {},
       {1, 3, 0, 2, 4},
       {{0, 0, 2}, {1, 2, 3}}},
  };
  // Enough faces that an unstable sort would show: odd faces in m0, even ones in m1.
  Case many{
      "equal keys keep file order in a large mesh", 64, {{"m1", {}}, {"m0", {}}}, {}, {}, {{0, 0, 32}, {1, 32, 32}}};
  for (uint16_t f = 0; f < 64; ++f) many.groups[f % 2 ? 1 : 0].faces.push_back(f);
  // Material m0 sorts first, so faces 1, 3 to 63 take places 0 to 31 and faces 0, 2 to 62 take
  // places 32 to 63.
  for (uint32_t f = 1; f < 64; f += 2) many.order.push_back(f);
  for (uint32_t f = 0; f < 64; f += 2) many.order.push_back(f);
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back(many);
  for (const Case& c : all) {
    MeshSpec m = NumberedFaces(c.faces);
    m.groups = c.groups;
    m.smoothing = c.smoothing;
    // The materials are written in this order so that the digit in a name equals its index in the
    // expected runs.
    Scene3ds scene = Parsed(SceneFile({{"m0"}, {"m1"}, {"m2"}}, {m}));
    ASSERT_EQ(scene.meshes.size(), 1u) << c.what;
    const Mesh3ds& mesh = scene.meshes[0];
    EXPECT_EQ(FaceOrder(mesh), c.order) << c.what;
    EXPECT_EQ(Runs(mesh), c.runs) << c.what;
    // The smoothing values travel with their faces.
    if (!c.smoothing.empty()) {
      ASSERT_EQ(mesh.smoothing.size(), c.faces) << c.what;
      // With smoothing 5, 1, 3 and order 1, 2, 0 the sorted mesh must hold 1, 3, 5.
      for (size_t i = 0; i < c.faces; ++i) EXPECT_EQ(mesh.smoothing[i], c.smoothing[c.order[i]]) << c.what;
    }
  }
}

TEST(Parse3ds, TopLevelRunsFromByteSixToTheStoredLength) {
  // The top-level id plays no part; a chunk past the stored length is not read.
  ChunkWriter w;
  // An arbitrary id at the top; its content is still walked, starting after the six bytes of id
  // and length.
  w.Open(0x1234).Open(0x3D3D);
  WriteMaterial(w, {"inside"});
  w.Close().Close();
  std::vector<uint8_t> bytes = w.Bytes();
  ChunkWriter after;
  after.Open(0x3D3D);
  WriteMaterial(after, {"outside"});
  after.Close();
  // The appended block is well formed and begins exactly where the stored length ends, so only
  // that length keeps it out.
  bytes.insert(bytes.end(), after.Bytes().begin(), after.Bytes().end());
  Scene3ds scene = Parsed(bytes);
  ASSERT_EQ(scene.materials.size(), 1u);
  EXPECT_EQ(scene.materials[0].name, "inside");
}

// Damaged files: each is read without touching a byte outside it, and what
// can still be located is kept.
TEST(Parse3ds, DamagedChunksEndTheirLevel) {
  // Takes the bytes by value, so whole stays intact for the other cases. The length is written low
  // byte first: 1000 becomes E8 03 00 00.
  auto patched = [](std::vector<uint8_t> bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
    return bytes;
  };
  ChunkWriter w;
  WriteMaterial(w, {"first"});
  // The size before the second block is written equals that block's offset inside the editor
  // chunk.
  const size_t secondAt = w.Bytes().size();
  WriteMaterial(w, {"second"});
  const std::vector<uint8_t> editor = w.Bytes();
  const size_t secondLength = 6 + 6 + secondAt + 2;  // file and editor headers, then the second block's length

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t materials;
  };
  const std::vector<uint8_t> whole = EditorFile(editor);
  // A bad length in the second block costs that block alone, while a bad length at byte 2 costs
  // everything, as it belongs to the top level. In the cut case the stored length is set to match
  // the shorter buffer, but the editor chunk still states its old length and runs four bytes past
  // its parent. That ends the top-level walk, so even the undamaged first material is lost.
  const Case cases[] = {
      {"intact", whole, 2},
      {"length below the header", patched(whole, secondLength, 5), 1},
      {"length past the parent", patched(whole, secondLength, 1000), 1},
      {"stored length past the buffer", patched(whole, 2, uint32_t(whole.size() + 1)), 0},
      {"stored length below the header", patched(whole, 2, 3), 0},
      {"buffer cut inside the second block",
       patched(std::vector<uint8_t>(whole.begin(), whole.end() - 4), 2, uint32_t(whole.size() - 4)), 0},
      {"five bytes", std::vector<uint8_t>(whole.begin(), whole.begin() + 5), 0},
      {"empty", {}, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> exact(c.bytes);  // an exact-size heap copy, so an overread shows under the sanitizers
    Scene3ds scene = Parsed(exact);
    EXPECT_EQ(scene.materials.size(), c.materials) << c.what;
  }
}

// Two objects with lists that claim more than their chunks hold, then one whose name never ends. A
// damaged list is dropped by itself; the mesh around it stays.
TEST(Parse3ds, CountsPastTheirChunkLeaveTheListEmpty) {
  ChunkWriter w;
  w.Open(0x4000).Name("bad").Open(0x4100);
  w.Open(0x4110).U16(2).Floats({1, 2, 3}).Close();    // two vertices stated, one present
  w.Open(0x4140).U16(1).Floats({0.5f}).Close();       // half a coordinate
  w.Open(0x4160).Floats({1, 2, 3}).Close();           // axes cut short
  // Three faces need 24 bytes after the count. The chunk has 8 for the one face and 12 for the
  // group nested in it, 20 in all, so the count does not fit. A count of 2 would need 16 and would
  // fit, with the group's bytes read as a face.
  w.Open(0x4120).U16(3).U16(0).U16(0).U16(0).U16(0);  // three faces stated, one present
  w.Open(0x4130).Name("m").U16(1).U16(0).Close().Close();
  w.Close().Close();
  w.Open(0x4000).Name("groups").Open(0x4100).Open(0x4120).U16(2);
  // Two faces of four 16-bit values each, so this face list is complete and only its children are
  // damaged.
  for (int i = 0; i < 8; ++i) w.U16(0);
  w.Open(0x4130).Name("m").U16(5).U16(0).Close();  // five indices stated, one present
  w.Open(0x4130).U8('x').Close();                  // name without terminator
  w.Open(0x4150).U32(1).Close();                   // one smoothing value for two faces
  w.Close().Close().Close();
  w.Open(0x4000).U8('n').U8('o');  // object name without terminator: no mesh
  w.Close();
  Scene3ds scene = Parsed(EditorFile(w.Bytes()));
  // The first mesh is kept although its lists are all empty; the object with the unfinished name
  // adds none.
  ASSERT_EQ(scene.meshes.size(), 2u);
  const Mesh3ds& bad = scene.meshes[0];
  EXPECT_TRUE(bad.vertices.empty());
  EXPECT_TRUE(bad.texCoords.empty());
  EXPECT_TRUE(bad.faces.empty());
  EXPECT_EQ(bad.axes.x[0], 0.0f);
  const Mesh3ds& groups = scene.meshes[1];
  EXPECT_EQ(groups.faces.size(), 2u);
  EXPECT_TRUE(groups.smoothing.empty());
  // Neither damaged group gives a face a material and the smoothing list is dropped, so the mesh
  // ends like one without groups. Had the smoothing been accepted, the run would carry material 0.
  EXPECT_EQ(Runs(groups), (std::vector<GroupRun>{{-1, 0, 2}}));
}

TEST(Parse3ds, ParsingReplacesTheSceneAndFreeEmptiesIt) {
  Scene3ds scene = Parsed(SceneFile({{"a"}}, {TriangleMesh("t")}));
  // Has no mesh, so a mesh left over from the first scene would show.
  const std::vector<uint8_t> other = SceneFile({{"b"}, {"c"}}, {});
  ASSERT_EQ(Parse3ds(other.data(), other.size(), &scene), S_OK);
  EXPECT_EQ(scene.materials.size(), 2u);
  EXPECT_TRUE(scene.meshes.empty());
  Free3ds(&scene);
  EXPECT_TRUE(scene.materials.empty());
}
