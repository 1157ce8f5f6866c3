#include "automation/geometry_queries.h"

#include <gtest/gtest.h>

#include <string>

#include "geometry/huddle_geom_base.h"
#include "platform/memory/global_memory.h"
#include "platform/memory/hglobal_stream.h"
#include "storage/stream_archive.h"

namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::vector<std::string> Textures(const std::string& text) {
  std::vector<GUID> ids;
  EXPECT_EQ(UsedTextures(Bytes(text), text.size(), &ids), S_OK);
  std::vector<std::string> out;
  for (const GUID& id : ids) {
    char16_t buffer[39];
    StringFromGUID2(id, buffer, 39);
    out.emplace_back(buffer, buffer + 38);
  }
  return out;
}

std::vector<LONG> Leos(const std::string& text) {
  std::vector<LONG> ids;
  EXPECT_EQ(LeoIDs(Bytes(text), text.size(), &ids), S_OK);
  return ids;
}

const std::string kHeader = "700 0 1 0\n@7 ACIS 7.0 NT\n";

TEST(GeometryQueries, KindFollowsTheHeaderAndTheSize) {
  EXPECT_EQ(GeometryType(nullptr, 0), GT_UNDEF);
  EXPECT_EQ(GeometryType(Bytes("PvoHuddleGeo"), 12), GT_UNDEF);
  EXPECT_EQ(GeometryType(Bytes("PvoHuddleGeom"), 13), GT_SURFACE);
  EXPECT_EQ(GeometryType(Bytes("pvoHuddleGeom"), 13), GT_VOLUME);
  EXPECT_EQ(GeometryType(Bytes(kHeader), kHeader.size()), GT_VOLUME);
}

TEST(GeometryQueries, UsedTexturesOfSatTextInByteOrderEachOnce) {
  const std::string a = "{00000002-0000-0000-0000-000000000000}";
  const std::string b = "{00000001-0000-0000-0000-0000000000FF}";
  const std::string mark = "TextureParams_Attribute-pvo-attrib";
  // Lower-case digits parse; byte order puts Data1 = 2 (02 00 00 00) after 1.
  std::string text = kHeader + mark + " x " + a + " #\n" + mark + " " + b + "\n" + mark + " {00000001-0000-0000-0000-0000000000ff}\n";
  EXPECT_EQ(Textures(text), (std::vector<std::string>{b, a}));

  // Twice the same id gives one; braces without a GUID, the null GUID and a
  // marker without braces give none.
  EXPECT_EQ(Textures(kHeader + mark + " " + a + " " + mark + " " + a), (std::vector<std::string>{a}));
  EXPECT_TRUE(Textures(kHeader + mark + " {not a guid} ").empty());
  EXPECT_TRUE(Textures(kHeader + mark + " {00000000-0000-0000-0000-000000000000}").empty());
  EXPECT_TRUE(Textures(kHeader + mark + " no braces").empty());
  // A GUID cut short by the end of the text, or by a zero byte, gives none.
  EXPECT_TRUE(Textures(kHeader + mark + " " + a.substr(0, 30)).empty());
  std::string zero = kHeader + mark + " " + a;
  zero[zero.size() - 5] = '\0';
  EXPECT_TRUE(Textures(zero).empty());
  // The next search starts after the closing brace: an id inside the braces
  // of the previous occurrence is not looked at again.
  EXPECT_EQ(Textures(kHeader + mark + " {" + mark + " " + a + "}").size(), 0u);
}

TEST(GeometryQueries, LeoIdsReadTheSixthWord) {
  const std::string mark = "LES_Attribute-pvo-attrib";
  EXPECT_EQ(Leos(kHeader + mark + " a b c d 7 #\n" + mark + " a b c d 3\n" + mark + "\ta\nb  c d 7"),
            (std::vector<LONG>{3, 7}));
  EXPECT_TRUE(Leos(kHeader + mark + " a b c 7").empty());        // fewer than five further words
  EXPECT_TRUE(Leos(kHeader + mark + " a b c d -1").empty());     // -1 is no id
  EXPECT_TRUE(Leos(kHeader + mark + " a b c d x7").empty());     // not a number
  EXPECT_EQ(Leos(kHeader + mark + " a b c d -12x"), (std::vector<LONG>{-12}));
  EXPECT_EQ(Leos(kHeader + mark + " a b c d +4294967298"), (std::vector<LONG>{2}));
  // Other kinds have no LEO ids.
  std::string triangles = "PvoHuddleGeom " + mark + " a b c d 5";
  EXPECT_TRUE(Leos(triangles).empty());
}

TEST(GeometryQueries, ManyMarkersShareOneFarBrace) {
  // Each marker is closed at once but opened only by the one far brace: every
  // occurrence takes the GUID after that brace.
  std::string mark = "TextureParams_Attribute-pvo-attrib}";
  std::string text = kHeader;
  for (int i = 0; i < 20000; ++i) text += mark;
  text += "{00000001-0000-0000-0000-000000000000}";
  EXPECT_EQ(Textures(text), (std::vector<std::string>{"{00000001-0000-0000-0000-000000000000}"}));
  std::string leo = kHeader;
  for (int i = 0; i < 20000; ++i) leo += "LES_Attribute-pvo-attrib ";
  leo += "1 2 3 4 5";
  EXPECT_EQ(Leos(leo).size(), 5u);
}

// The document form of a square of two triangles, one per material.
std::string TriangleGeometry(const std::vector<CMaterial>& materials) {
  CHuddleGeomBase g;
  std::vector<uint32_t> faces = {0, 0, 0, 1, 2, kFaceTerminator, 0, 1, 1, 3, 2, kFaceTerminator};
  EXPECT_TRUE(g.Build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {}, {{0, 0, 1}}, materials, faces, false));
  IStream* stream = nullptr;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  {
    CStreamArchive ar(stream, ArchiveMode::Store);
    EXPECT_TRUE(g.SaveStream(ar));
  }
  HGLOBAL block = nullptr;
  GetHGlobalFromStream(stream, &block);
  STATSTG stat{};
  stream->Stat(&stat, STATFLAG_NONAME);
  const char* data = static_cast<const char*>(GlobalLock(block));
  std::string bytes(data, size_t(stat.cbSize.QuadPart));
  GlobalUnlock(block);
  stream->Release();
  return bytes;
}

TEST(GeometryQueries, TriangleGeometryNamesTheTexturesOfItsMaterials) {
  std::vector<CMaterial> materials(2);
  materials[1].SetTexID({0x1CB11141, 0x62C6, 0x11D4, {0xA2, 0x54, 0x00, 0x60, 0x08, 0x6E, 0x6D, 0x73}});
  std::string bytes = TriangleGeometry(materials);
  ASSERT_EQ(bytes.compare(0, 13, "PvoHuddleGeom"), 0);
  // The material without texture stands for the null GUID, first in byte order.
  EXPECT_EQ(Textures(bytes), (std::vector<std::string>{"{00000000-0000-0000-0000-000000000000}",
                                                       "{1CB11141-62C6-11D4-A254-0060086E6D73}"}));
  std::vector<GUID> ids;
  EXPECT_TRUE(FAILED(UsedTextures(Bytes(bytes), bytes.size() - 20, &ids)));
  const std::string truncated("PvoHuddleGeom\x02\0\0\0", 17);
  EXPECT_TRUE(FAILED(UsedTextures(Bytes(truncated), truncated.size(), &ids)));
}

}  // namespace
