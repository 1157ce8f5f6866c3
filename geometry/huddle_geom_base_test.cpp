/*
 * Exercises geometry building, merging, appending and the stream forms, together with the class
 * records and the byte-level texture query. Helpers create small geometries with recognisable
 * values, and the sample geometry is also spelled out byte by byte, so that storing and loading
 * are each checked against fixed bytes and not just against each other. Damaged input is made by
 * changing, cutting or inventing such bytes. Those tests look at the result code and also at the
 * target, which must keep its former content.
 */
#include "geometry/huddle_geom_base.h"

#include <gtest/gtest.h>

#include <limits>

#include "geometry/geometry_test_support.h"

namespace {

using namespace geometry_test;

constexpr uint32_t T = kFaceTerminator;

// Eight source materials told apart by their reflectance (10, 11, ... 17).
std::vector<CMaterial> EightMaterials() {
  // The reflectance reveals which source a renumbered material came from: 15 means source index 5.
  std::vector<CMaterial> materials(8);
  for (int k = 0; k < 8; ++k) materials[k].SetDiffRefl(10 + k);
  return materials;
}

// The vertices run row by row, not around the outline; the square's perimeter is 0, 1, 3, 2.
const std::vector<CVec3D> kSquare = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};

// Supplies one texture coordinate and two normals whatever the vertices are, as Build does not
// compare the list sizes.
CHuddleGeomBase Built(const std::vector<uint32_t>& faceData, const std::vector<CMaterial>& materials,
                      bool combine = false, const std::vector<CVec3D>& vertices = kSquare) {
  CHuddleGeomBase g;
  EXPECT_TRUE(g.Build(vertices, {{0.5, 0.25}}, {{0, 0, 1}, {0, 0, -1}}, materials, faceData, combine));
  return g;
}

std::vector<int32_t> MaterialIndices(const CHuddleGeomBase& g) {
  std::vector<int32_t> indices;
  for (const HuddleFace& f : g.Faces) indices.push_back(f.MaterialIndex);
  return indices;
}

TEST(HuddleGeomBuild, CopiesListsAndSplitsTheFaceRecords) {
  // Each record reads normal, material, corners, T. The last one, 7, 0, T, has no corners, and its
  // normal 7 is kept although only two normals exist.
  const CHuddleGeomBase g = Built({1, 0, 0, 1, 2, T, 0, 0, 3, 2, 1, 0, T, 7, 0, T}, EightMaterials());
  EXPECT_EQ(g.Vertices, kSquare);
  EXPECT_EQ(g.TexCoords, (std::vector<CVec2D>{{0.5, 0.25}}));  // not checked against the vertices
  EXPECT_EQ(g.Normals.size(), 2u);
  ASSERT_EQ(g.Faces.size(), 3u);
  EXPECT_EQ(g.Faces[0], (HuddleFace{{0, 1, 2}, 1, 0}));
  EXPECT_EQ(g.Faces[1], (HuddleFace{{3, 2, 1, 0}, 0, 0}));
  EXPECT_EQ(g.Faces[2], (HuddleFace{{}, 7, 0}));
  ASSERT_EQ(g.Materials.size(), 1u);
  EXPECT_EQ(g.Materials[0].DiffRefl, 10);
}

TEST(HuddleGeomBuild, RenumbersMaterialsInOrderOfFirstUse) {
  struct Case {
    const char* name;
    std::vector<uint32_t> faceData;
    std::vector<int32_t> faceMaterials;
    std::vector<int> reflectances;  // of the geometry's materials
  };
  // In the short records the lone T keeps normal -1 and uses source 0, 4, T also falls back to
  // source 0, and 0, 6, T brings in source 6. That gives the numbers 0, 0, 1 and the reflectances
  // 10 and 16.
  const Case cases[] = {
      {"5, 2, 5, 7", {0, 5, 0, 1, 2, T, 0, 2, 0, 1, 2, T, 0, 5, 1, 2, 3, T, 0, 7, 2, 1, 3, T}, {0, 1, 0, 2}, {15, 12, 17}},
      {"-2 and past the list use 0", {0, uint32_t(-2), 0, 1, 2, T, 0, 8, 0, 1, 2, T, 0, 3, 0, 1, 2, T}, {0, 0, 1}, {10, 13}},
      {"no terminator: no faces", {0, 5, 0, 1, 2}, {}, {}},
      {"empty face data", {}, {}, {}},
      {"short records", {T, 4, T, 0, 6, T}, {0, 0, 1}, {10, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CHuddleGeomBase g = Built(c.faceData, EightMaterials());
    EXPECT_EQ(MaterialIndices(g), c.faceMaterials);
    std::vector<int> reflectances;
    for (const CHuddleMaterial& m : g.Materials) reflectances.push_back(m.DiffRefl);
    EXPECT_EQ(reflectances, c.reflectances);
  }
}

TEST(HuddleGeomBuild, CopiesTheSourceMaterialDeeply) {
  std::vector<CMaterial> materials(2);
  materials[1].SetTexID({0x1CB11141, 0x62C6, 0x11D4, {0xA2, 0x54, 0x00, 0x60, 0x08, 0x6E, 0x6D, 0x73}});
  materials[1].LeoID = 12;
  CHuddleGeomBase g = Built({0, 1, 0, 1, 2, T}, materials);
  // Changing the source after the build would show up below if the geometry still shared the
  // texture id with it.
  materials[1].SetTexID(GUID_NULL);
  ASSERT_EQ(g.Materials.size(), 1u);
  ASSERT_TRUE(g.Materials[0].TexID);
  EXPECT_EQ(g.Materials[0].TexID->Data1, 0x1CB11141u);
  EXPECT_EQ(g.Materials[0].LeoID, 12);
  EXPECT_EQ(g.Materials[0].SchemaNumbers[0], 0);
}

TEST(HuddleGeomBuild, WithoutSourceMaterialsFacesUseOneDefaultMaterial) {
  // Sources 3 and 0 are both resolved to 0 when the list is empty, so the two faces share a single
  // material, recognisable by its default reflectance of 30.
  const CHuddleGeomBase g = Built({0, 3, 0, 1, 2, T, 0, 0, 1, 2, 3, T}, {});
  EXPECT_EQ(MaterialIndices(g), (std::vector<int32_t>{0, 0}));
  ASSERT_EQ(g.Materials.size(), 1u);
  EXPECT_EQ(g.Materials[0].DiffRefl, 30);
}

TEST(HuddleGeomBuild, CombinesOnlyWhenAsked) {
  // The test process's registry holds no CombineTriangles value: combining is on.
  const std::vector<uint32_t> pair = {0, 0, 0, 1, 2, T, 1, 0, 2, 1, 3, T};
  EXPECT_EQ(Built(pair, {}, false).Faces.size(), 2u);
  const CHuddleGeomBase merged = Built(pair, {}, true);
  ASSERT_EQ(merged.Faces.size(), 1u);
  EXPECT_EQ(merged.Faces[0], (HuddleFace{{2, 0, 1, 3}, 0, 0}));
}

TEST(HuddleGeomBuild, CreateFromMeshAnswersABuiltGeometry) {
  // Combining is requested here, but a single triangle has no partner and stays as it is. The
  // empty coordinate and normal lists are accepted.
  auto g = CHuddleGeomBase::CreateFromMesh(kSquare, {}, {}, EightMaterials(), {0, 4, 0, 1, 2, T}, true);
  ASSERT_TRUE(g);
  ASSERT_EQ(g->Faces.size(), 1u);
  EXPECT_EQ(g->Materials[0].DiffRefl, 14);
}

TEST(HuddleGeomCombine, KeepsQuadsAndDropsEmptyFaces) {
  CHuddleGeomBase g;
  g.Vertices = kSquare;
  // The two triangles share an edge but have materials 0 and 1, so they must not be merged. The
  // quadrilateral stays untouched, and both faces without corners disappear, whatever their
  // indices.
  g.Faces = {{{}, 0, 0}, {{0, 1, 3, 2}, 0, 0}, {{0, 1, 2}, 0, 0}, {{}, -1, -1}, {{2, 1, 3}, 0, 1}};
  g.CombineTrianglePairs();
  EXPECT_EQ(g.Faces, (std::vector<HuddleFace>{{{0, 1, 3, 2}, 0, 0}, {{0, 1, 2}, 0, 0}, {{2, 1, 3}, 0, 1}}));
}

// Vertex k has x equal to k, as has its texture coordinate, so an element can be recognised after
// lists have been joined.
CHuddleGeomBase Sized(int vertices, int normals, int materials, std::vector<HuddleFace> faces) {
  CHuddleGeomBase g;
  for (int k = 0; k < vertices; ++k) {
    g.Vertices.push_back({double(k), 0, 0});
    g.TexCoords.push_back({double(k), 1});
  }
  g.Normals.resize(normals);
  g.Materials.resize(materials);
  g.Faces = std::move(faces);
  return g;
}

TEST(HuddleGeomAppend, OffsetsTheAppendedFaces) {
  CHuddleGeomBase g = Sized(10, 3, 2, {{{0, 1, 2}, 0, 1}});
  const CHuddleGeomBase other = Sized(4, 2, 1, {{{0, 1, 2, 3}, 1, 0}, {{3, 2, 1}, 0, 0}});
  g.Append(other);
  EXPECT_EQ(g.Vertices.size(), 14u);
  // Entry 13 is the last of the four appended ones, 10 + 3, and therefore carries the other
  // geometry's value 3.
  EXPECT_EQ(g.TexCoords[13], (CVec2D{3, 1}));
  EXPECT_EQ(g.Normals.size(), 5u);
  EXPECT_EQ(g.Materials.size(), 3u);  // materials are not merged
  // Corners move by 10, normals by 3 and materials by 2, so normal 1 becomes 4 and material 0
  // becomes 2.
  EXPECT_EQ(g.Faces, (std::vector<HuddleFace>{{{0, 1, 2}, 0, 1}, {{10, 11, 12, 13}, 4, 2}, {{13, 12, 11}, 3, 2}}));
  EXPECT_EQ(other.Faces[0], (HuddleFace{{0, 1, 2, 3}, 1, 0}));  // the source is left as it was
}

TEST(HuddleGeomAppend, ToItselfDoublesTheContent) {
  CHuddleGeomBase g = Sized(3, 1, 1, {{{0, 1, 2}, 0, 0}});
  g.Append(g);
  EXPECT_EQ(g.Vertices.size(), 6u);
  // The second face is the first one moved by the original sizes: 3 vertices, 1 normal and 1
  // material.
  EXPECT_EQ(g.Faces, (std::vector<HuddleFace>{{{0, 1, 2}, 0, 0}, {{3, 4, 5}, 1, 1}}));
}

TEST(HuddleGeomTextures, CollectsOneIdPerMaterialAndNullForNone) {
  const GUID a = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, b = {9, 0, 0, {0}};
  CHuddleGeomBase g = Sized(0, 0, 4, {});
  // Material 1 is left without a texture to produce the null id, and b is set twice to show that
  // it is collected once.
  g.Materials[0].SetTexID(b);
  g.Materials[2].SetTexID(a);
  g.Materials[3].SetTexID(b);
  GuidSet ids = {GuidSet::value_type{7, 7, 7, {7}}};  // the caller's entries stay
  g.CollectTextureIds(ids);
  EXPECT_EQ(ids, (GuidSet{GUID_NULL, a, b, GUID{7, 7, 7, {7}}}));
}

// ---------------------------------------------------------------------------
// Stream forms

CHuddleGeomBase Sample() {
  // The values are picked to expose lossy storage: 1e-300 would vanish in single precision, the
  // second face has no corners and negative indices, and Flag differs from its default.
  CHuddleGeomBase g;
  g.Vertices = {{1.5, -2, 1e-300}, {0.1, 0.2, 0.3}};
  g.TexCoords = {{0.25, 0.75}, {-1, 2}};
  g.Normals = {{0, 0, 1}};
  g.Faces = {{{0, 1, 1}, 0, 0}, {{}, -1, -1}};
  g.Materials.resize(1);
  g.Materials[0].SetTexID({0x1CB11141, 0x62C6, 0x11D4, {0xA2, 0x54, 0x00, 0x60, 0x08, 0x6E, 0x6D, 0x73}});
  g.Flag = 3;
  return g;
}

// Fields 4 to 14 of Sample(), written by hand.
ByteWriter& SampleLists(ByteWriter& w) {
  w.I32(2).F64(1.5).F64(-2).F64(1e-300).F64(0.1).F64(0.2).F64(0.3);
  w.I32(2).F64(0.25).F64(0.75).F64(-1).F64(2);
  w.I32(1).F64(0).F64(0).F64(1);
  // Two faces follow: 3 corners 0, 1, 1 with normal 0 and material 0, then 0 corners with -1 and
  // -1.
  w.I32(2).I32(3).I32(0).I32(1).I32(1).I32(0).I32(0).I32(0).I32(-1).I32(-1);
  w.I32(1);
  // The division is done in float and widened afterwards; dividing in double would give other bits
  // and break the byte comparison.
  const double c = double(250.0f / 255.0f);
  // Two nested colour records, each with its own schema header 4, 7 and three doubles. The second
  // is the HLS one and ends with its zero byte.
  w.U16(4).U16(7).F64(c).F64(c).F64(c).U16(4).U16(7).F64(0).F64(double(0.3f)).F64(0).U8(0);
  w.I32(30).I32(0).WString(u"{1CB11141-62C6-11D4-A254-0060086E6D73}");
  w.I32(0).I32(0).F64(0).F64(0).U8(0).U8(0).I32(0).I32(0).I32(0).I32(0);
  return w.U8(3);
}

// The prefix takes 13 + 4 + 4 = 21 bytes, which puts the version at offset 13 and the reserved
// word at 17. Other tests patch the form at these offsets.
Bytes SampleDocumentForm() {
  ByteWriter w;
  w.Raw("PvoHuddleGeom", 13).I32(1).I32(0);
  return SampleLists(w).bytes();
}

// Materials are compared by texture id and reflectance only, and schema numbers not at all, so
// tests that care about those check them separately.
void ExpectSameGeometry(const CHuddleGeomBase& a, const CHuddleGeomBase& b) {
  EXPECT_EQ(a.Vertices, b.Vertices);
  EXPECT_EQ(a.TexCoords, b.TexCoords);
  EXPECT_EQ(a.Normals, b.Normals);
  EXPECT_EQ(a.Faces, b.Faces);
  // Stops the helper on unequal sizes, because the loop indexes both lists by the first one's
  // size.
  ASSERT_EQ(a.Materials.size(), b.Materials.size());
  for (size_t k = 0; k < a.Materials.size(); ++k) {
    EXPECT_EQ(a.Materials[k].TexID.has_value(), b.Materials[k].TexID.has_value());
    if (a.Materials[k].TexID && b.Materials[k].TexID) { EXPECT_EQ(*a.Materials[k].TexID, *b.Materials[k].TexID); }
    EXPECT_EQ(a.Materials[k].DiffRefl, b.Materials[k].DiffRefl);
  }
  EXPECT_EQ(a.Flag, b.Flag);
}

TEST(HuddleGeomStream, SaveStreamWritesTheDocumentForm) {
  const CHuddleGeomBase g = Sample();
  EXPECT_EQ(Stored([&](CArchiveBase& ar) { EXPECT_TRUE(g.SaveStream(ar)); }), SampleDocumentForm());
}

TEST(HuddleGeomStream, LoadStreamReadsItBackThroughBothArchives) {
  Bytes bytes = SampleDocumentForm();
  bytes.push_back(0xAB);  // what follows the geometry is not read
  {
    ComPtr<IStream> stream = StreamOver(bytes);
    CStreamArchive ar(stream.get(), ArchiveMode::Load);
    // Starting from a filled geometry shows that loading replaces the old content and does not add
    // to it.
    CHuddleGeomBase g = Sized(5, 5, 5, {{{1}, 1, 1}});
    ASSERT_TRUE(g.LoadStream(ar));
    ExpectSameGeometry(g, Sample());
    // The position must stop just before the extra byte, so that a caller can go on reading what
    // follows.
    EXPECT_EQ(ar.GetPosition(), bytes.size() - 1);
  }
  CMemArchive ar(bytes.data(), uint32_t(bytes.size()), ArchiveMode::Load);
  CHuddleGeomBase g;
  ASSERT_TRUE(g.LoadStream(ar));
  ExpectSameGeometry(g, Sample());
  EXPECT_EQ(g.SchemaNumbers[0], 0);  // the document form has no schema numbers
}

TEST(HuddleGeomStream, FacesOfEveryCornerCountReadBackWithTheirIndices) {
  // Around the corner count below which a face is read in one piece.
  CHuddleGeomBase g;
  g.Vertices.resize(40);
  g.Normals.resize(1);
  // The single-read path ends at 16 corners, so 15, 16 and 17 lie on and around the switch, and 40
  // is well into the other path.
  for (int corners : {1, 4, 5, 15, 16, 17, 40}) {
    HuddleFace face;
    // As 7 and 40 have no common factor, even the face with 40 corners gets distinct indices, and
    // a shifted or swapped index is noticed.
    for (int i = 0; i < corners; ++i) face.VertexIndices.push_back((i * 7 + corners) % 40);
    // The normal and material indices point outside their lists on purpose. Loading does not check
    // them, and their values differ from face to face, which exposes a misplaced read.
    face.NormalIndex = corners;
    face.MaterialIndex = -corners;
    g.Faces.push_back(face);
  }
  const Bytes bytes = Stored([&](CArchiveBase& ar) { EXPECT_TRUE(g.SaveStream(ar)); });
  ComPtr<IStream> stream = StreamOver(bytes);
  CStreamArchive streamArchive(stream.get(), ArchiveMode::Load);
  CMemArchive memArchive(const_cast<uint8_t*>(bytes.data()), uint32_t(bytes.size()), ArchiveMode::Load);
  for (CArchiveBase* ar : {static_cast<CArchiveBase*>(&streamArchive), static_cast<CArchiveBase*>(&memArchive)}) {
    CHuddleGeomBase loaded;
    ASSERT_TRUE(loaded.LoadStream(*ar));
    ExpectSameGeometry(loaded, g);
  }
}

TEST(HuddleGeomStream, RefusesOtherHeadersVersionsAndDirections) {
  struct Case {
    const char* name;
    size_t offset;  // of the byte to change
    uint8_t value;
  };
  // Offset 3 is the H of the header text; 13 and 17 are the low bytes of the version and the
  // reserved word.
  const Case cases[] = {{"header text", 3, 'h'}, {"version 2", 13, 2}, {"reserved 1", 17, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = SampleDocumentForm();
    bytes[c.offset] = c.value;
    CMemArchive ar(bytes.data(), uint32_t(bytes.size()), ArchiveMode::Load);
    CHuddleGeomBase g = Sized(2, 1, 1, {{{0, 1}, 0, 0}});
    EXPECT_FALSE(g.LoadStream(ar));
    ExpectSameGeometry(g, Sized(2, 1, 1, {{{0, 1}, 0, 0}}));
  }
  Bytes buffer(64);
  CMemArchive storing(buffer.data(), 64, ArchiveMode::Store);
  CHuddleGeomBase g;
  EXPECT_FALSE(g.LoadStream(storing));
  CMemArchive loading(buffer.data(), 64, ArchiveMode::Load);
  EXPECT_FALSE(Sample().SaveStream(loading));
  // A position of 0 confirms that the refusal came before the header was touched.
  EXPECT_EQ(loading.GetPosition(), 0u);
}

// Every prefix of the form: a geometry is either refused, or the read fails;
// the geometry is never half filled.
TEST(HuddleGeomStream, TruncatedFormsLeaveTheGeometryUnchanged) {
  const Bytes bytes = SampleDocumentForm();
  const CHuddleGeomBase before = Sized(2, 1, 1, {{{0, 1}, 0, 0}});
  for (size_t size = 0; size < bytes.size(); ++size) {
    SCOPED_TRACE(size);
    Bytes prefix(bytes.begin(), bytes.begin() + size);
    // Both targets start with content, so a partly adopted load would differ from the start value.
    CHuddleGeomBase viaMemory = before, viaStream = before;
    CMemArchive mem(prefix.data(), uint32_t(size), ArchiveMode::Load);
    bool loaded = true;
    const HRESULT memResult = Thrown([&] { loaded = viaMemory.LoadStream(mem); });
    // Below 21 bytes the header, the version or the reserved word is incomplete, which the memory
    // archive turns into a plain refusal. From 21 bytes on the lists are cut short, and that
    // throws.
    if (size < 21) {
      EXPECT_EQ(memResult, S_OK);
      EXPECT_FALSE(loaded);
    } else {
      EXPECT_EQ(memResult, STG_E_DOCFILECORRUPT);
    }
    ExpectSameGeometry(viaMemory, before);

    ComPtr<IStream> stream = StreamOver(prefix);
    CStreamArchive ar(stream.get(), ArchiveMode::Load);
    const HRESULT streamResult = Thrown([&] { viaStream.LoadStream(ar); });
    // With the header complete, the stream archive throws for a missing version or reserved word
    // too. For shorter prefixes only the unchanged geometry is checked.
    if (size >= 13) { EXPECT_EQ(streamResult, STG_E_DOCFILECORRUPT); }
    ExpectSameGeometry(viaStream, before);
  }
}

TEST(HuddleGeomStream, BadCountsFailBeforeAllocating) {
  // Writes a form whose counts may claim more than it holds. A vertex or a face body is supplied
  // only for a count of exactly 1, and the three zero words after the corner count serve as one
  // corner, the normal and the material.
  auto form = [](int32_t vertices, int32_t texCoords, int32_t faces, int32_t corners, int32_t materials) {
    ByteWriter w;
    w.Raw("PvoHuddleGeom", 13).I32(1).I32(0).I32(vertices);
    if (vertices == 1) w.F64(0).F64(0).F64(0);
    w.I32(texCoords).I32(0).I32(faces);
    if (faces == 1) w.I32(corners).I32(0).I32(0).I32(0);
    return w.I32(materials).U8(0).bytes();
  };
  struct Case {
    const char* name;
    Bytes bytes;
    HRESULT expected;
  };
  // Negative counts and counts too large for the remaining bytes give different errors. With three
  // texture coordinates claimed, 48 bytes are needed but only 13 follow.
  const Case cases[] = {
      {"negative vertex count", form(-1, 0, 0, 0, 0), E_OUTOFMEMORY},
      {"huge vertex count", form(0x7FFFFFFF, 0, 0, 0, 0), STG_E_DOCFILECORRUPT},
      {"texture coordinates past the end", form(1, 3, 0, 0, 0), STG_E_DOCFILECORRUPT},
      {"negative face count", form(0, 0, std::numeric_limits<int32_t>::min(), 0, 0), E_OUTOFMEMORY},
      {"face count past the end", form(0, 0, 100, 0, 0), STG_E_DOCFILECORRUPT},
      {"negative corner count", form(0, 0, 1, -3, 0), E_OUTOFMEMORY},
      {"corner count past the end", form(0, 0, 1, 1000000, 0), STG_E_DOCFILECORRUPT},
      {"material count past the end", form(0, 0, 0, 0, 1), STG_E_DOCFILECORRUPT},
      {"valid", form(1, 0, 1, 1, 0), S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = c.bytes;
    CMemArchive mem(bytes.data(), uint32_t(bytes.size()), ArchiveMode::Load);
    CHuddleGeomBase g;
    EXPECT_EQ(Thrown([&] { g.LoadStream(mem); }), c.expected);
    // The same bytes go through the stream archive, as both kinds of archive must report the same
    // error.
    ComPtr<IStream> stream = StreamOver(bytes);
    CStreamArchive ar(stream.get(), ArchiveMode::Load);
    EXPECT_EQ(Thrown([&] { g.LoadStream(ar); }), c.expected);
  }
}

TEST(HuddleGeomStream, SerializeUsesTheSchemaHeaderInPlaceOfTheDocumentHeader) {
  CHuddleGeomBase g = Sample();
  ByteWriter w;
  // The header is 4, 7 although the sample's own schema numbers were never set, so storing does
  // not write the object's members.
  w.U16(4).U16(7);
  const Bytes expected = SampleLists(w).bytes();
  EXPECT_EQ(Stored([&](CArchiveBase& ar) { g.Serialize(ar); }), expected);

  Bytes bytes = expected;
  // Changes the low byte of the first number from 4 to 9. The load must accept it and keep it in
  // the object.
  bytes[0] = 9;  // schema numbers are read unchecked
  CMemArchive ar(bytes.data(), uint32_t(bytes.size()), ArchiveMode::Load);
  CHuddleGeomBase read;
  read.Serialize(ar);
  ExpectSameGeometry(read, Sample());
  EXPECT_EQ(read.SchemaNumbers[0], 9);
  EXPECT_EQ(read.SchemaNumbers[1], 7);

  // Only the flag byte is missing, so the read fails at the very last field, after the schema
  // header and all lists. Even then neither may reach the object.
  bytes.pop_back();
  CMemArchive truncated(bytes.data(), uint32_t(bytes.size()), ArchiveMode::Load);
  CHuddleGeomBase unchanged;
  EXPECT_EQ(Thrown([&] { unchanged.Serialize(truncated); }), STG_E_DOCFILECORRUPT);
  EXPECT_EQ(unchanged.SchemaNumbers[0], 0);
  EXPECT_TRUE(unchanged.Vertices.empty());
}

TEST(HuddleGeomStream, ObjectReferencesCreateTheGeometryByClassName) {
  CHuddleGeomBase g = Sample();
  const Bytes bytes = Stored([&](CArchiveBase& ar) {
    CPersistObj* object = &g;
    ar.WriteObject(object);
  });
  ByteWriter w;
  // An object reference puts a word and the class name in front of the object form; from the
  // schema header on, the bytes equal those of Serialize.
  w.I32(1).WString(u"CHuddleGeomBase").U16(4).U16(7);
  EXPECT_EQ(bytes, SampleLists(w).bytes());

  ComPtr<IStream> stream = StreamOver(bytes);
  CStreamArchive ar(stream.get(), ArchiveMode::Load);
  CPersistObj* object = nullptr;
  ar.ReadObject(object);
  // The object made by ReadObject belongs to the caller. Taking ownership before the assertions
  // frees it even when one of them ends the test early.
  std::unique_ptr<CPersistObj> owned(object);
  auto* read = dynamic_cast<CHuddleGeomBase*>(object);
  ASSERT_NE(read, nullptr);
  ExpectSameGeometry(*read, Sample());
  EXPECT_EQ(read->SchemaNumbers[1], 7);
}

TEST(PersistClassRecords, AreRegisteredWithTheirSchemaNumbers) {
  struct Case {
    std::u16string name;
    bool hasFactory;
  };
  const Case cases[] = {{u"CPersistObj", false}, {u"CHuddleMaterial", true}, {u"CHuddleGeomBase", true}};
  for (const Case& c : cases) {
    const PersistClassInfo* info = PersistClassInfo::Find(c.name.c_str(), c.name.size());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->schema1, 4);
    EXPECT_EQ(info->schema2, 7);
    EXPECT_EQ(info->factory != nullptr, c.hasFactory);
    if (!info->factory) continue;
    std::unique_ptr<CPersistObj> object(info->factory());
    // Comparing addresses checks that the created object reports the very record it was looked up
    // by, not an equal copy.
    EXPECT_EQ(&object->GetPersistClassInfo(), info);
  }
  std::unique_ptr<CPersistObj> geometry(HuddleGeomBaseClassInfo().factory());
  EXPECT_TRUE(static_cast<CHuddleGeomBase&>(*geometry).Faces.empty());
}

TEST(PersistClassRecords, ObjectReferencesByClassName) {
  // A material is created from its name and reads its record.
  CHuddleMaterial material;
  // The value 55 differs from the default 30, so it can only come from the record that was read.
  material.SetDiffRefl(55);
  Bytes bytes = Stored([&](CArchiveBase& ar) {
    CPersistObj* object = &material;
    ar.WriteObject(object);
  });
  CMemArchive ar(bytes.data(), uint32_t(bytes.size()), ArchiveMode::Load);
  CPersistObj* object = nullptr;
  ar.ReadObject(object);
  std::unique_ptr<CPersistObj> owned(object);
  auto* read = dynamic_cast<CHuddleMaterial*>(object);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->DiffRefl, 55);

  // The abstract base names no class that can be made.
  ByteWriter w;
  // The name is registered but has no factory, so the reference is well formed up to the point
  // where an object has to be made.
  w.I32(1).WString(u"CPersistObj").U16(4).U16(7);
  Bytes abstract = w.bytes();
  CMemArchive abstractAr(abstract.data(), uint32_t(abstract.size()), ArchiveMode::Load);
  CPersistObj* none = nullptr;
  EXPECT_EQ(Thrown([&] { abstractAr.ReadObject(none); }), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  // The failed read must not leave a pointer behind that the caller might try to release.
  EXPECT_EQ(none, nullptr);
}

}  // namespace

#include "geometry/geometry_bytes.h"

namespace {

TEST(GeometryBytes, TextureIdsOfStoredGeometry) {
  CHuddleGeomBase g = Sample();
  // Material 1 has no texture and material 2 repeats the id of material 0, so three materials
  // yield two entries.
  g.Materials.resize(3);
  g.Materials[2].SetTexID(*g.Materials[0].TexID);
  const Bytes bytes = Stored([&](CArchiveBase& ar) { g.SaveStream(ar); });
  GuidSet ids;
  ASSERT_EQ(CollectTextureIdsOfGeometryBytes(bytes.data(), bytes.size(), &ids), S_OK);
  EXPECT_EQ(ids, (GuidSet{GUID_NULL, *g.Materials[0].TexID}));

  struct Case {
    const char* name;
    Bytes bytes;
    HRESULT expected;
  };
  Bytes version2 = bytes;
  version2[13] = 2;
  // Cutting two bytes damages the lists and gives the archive's error. With the header alone the
  // version keeps its initial 0, which is a refusal and is reported as invalid data.
  const Case cases[] = {
      {"truncated", Bytes(bytes.begin(), bytes.end() - 2), STG_E_DOCFILECORRUPT},
      {"version 2", version2, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
      {"header only", Bytes(bytes.begin(), bytes.begin() + 13), HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The set already holds an entry, which shows that a failure neither clears it nor adds ids
    // found so far.
    GuidSet untouched = {GUID{1, 1, 1, {1}}};
    EXPECT_EQ(CollectTextureIdsOfGeometryBytes(c.bytes.data(), c.bytes.size(), &untouched), c.expected);
    EXPECT_EQ(untouched, (GuidSet{GUID{1, 1, 1, {1}}}));
  }
}

}  // namespace

namespace {

TEST(TextureCoordinate, SerializeWritesUThenV) {
  CVec2D t(0.25, -3);
  const Bytes bytes = Stored([&](CArchiveBase& ar) { t.Serialize(ar); });
  // The record is just the two doubles, 16 bytes without any schema header.
  EXPECT_EQ(bytes, ByteWriter().F64(0.25).F64(-3).bytes());
  Bytes copy = bytes;
  CMemArchive ar(copy.data(), uint32_t(copy.size()), ArchiveMode::Load);
  CVec2D read;
  read.Serialize(ar);
  EXPECT_EQ(read, t);
}

}  // namespace
