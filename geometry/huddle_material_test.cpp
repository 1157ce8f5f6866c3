/*
 * Checks the material record byte by byte, then its round trip, its handling of odd values and
 * texts, and failed reads, and ends with the two colour records alone. Expected bytes are built by
 * hand with ByteWriter, so a mistake made alike in writing and reading still shows. Record
 * supplies input that Store would not produce, and ReadBack loads bytes into a chosen target,
 * which matters where a read keeps what the target held.
 */
#include "geometry/huddle_material.h"

#include <gtest/gtest.h>

#include "geometry/deprecated_colors.h"
#include "geometry/geometry_test_support.h"
#include "geometry/read_limit.h"

namespace {

using namespace geometry_test;

const GUID kTexture = {0x1CB11141, 0x62C6, 0x11D4, {0xA2, 0x54, 0x00, 0x60, 0x08, 0x6E, 0x6D, 0x73}};

// Loads into a copy of target and returns it, so callers can pass a shared object. The position
// check shows that the read used up the whole record.
CHuddleMaterial ReadBack(const Bytes& stored, CHuddleMaterial target = {}) {
  Bytes bytes = stored;
  CMemArchive ar(bytes.data(), uint32_t(bytes.size()), ArchiveMode::Load);
  target.Serialize(ar);
  EXPECT_EQ(ar.GetPosition(), bytes.size());
  return target;
}

TEST(HuddleMaterialRecord, Layout) {
  CHuddleMaterial m;
  m.BaseColor = {0.1, 0.5, 1.0};
  m.HLSColor = {200.3, 0.7, 0.2};
  m.DiffRefl = 45;
  m.DiffTrans = 12;
  m.SetTexID(kTexture);
  m.NumCalxPtsX = -2;
  m.NumCalxPtsY = 300;
  m.CalcPtsDeltaX = 0.1f;
  m.CalcPtsDeltaY = 2.5f;
  m.UseTrueMinMaxMean = true;
  m.LeoID = 99;
  m.Reserved[1] = 200;
  m.SchemaNumbers[0] = 3;  // the record carries no schema numbers of the material
  ByteWriter w;
  w.U16(4).U16(7).F64(double(0.1f)).F64(0.5).F64(1.0);
  // Both colour records begin with two 16-bit numbers, 4 and 7, but this one also ends in an extra
  // byte.
  w.U16(4).U16(7).F64(double(200.3f)).F64(double(0.7f)).F64(double(0.2f)).U8(0);
  w.I32(45).I32(12).WString(u"{1CB11141-62C6-11D4-A254-0060086E6D73}");
  w.I32(-2).I32(300).F64(double(0.1f)).F64(2.5).U8(1).U8(0);
  w.I32(0).I32(200).I32(0).I32(0);
  EXPECT_EQ(Stored([&](CArchiveBase& ar) { m.Serialize(ar); }), w.bytes());
  // The braced GUID text has 38 characters of two bytes each, which gives the 76.
  EXPECT_EQ(w.bytes().size(), CHuddleMaterial::kMinRecordSize + 76);
}

TEST(HuddleMaterialRecord, ReadsBackRoundedToSinglePrecision) {
  CHuddleMaterial m;
  m.SetBaseColor(0x00336699);
  m.SetDiffRefl(47);
  m.SetTexID(kTexture);
  m.NumCalxPtsY = -7;
  m.CalcPtsDeltaX = 1.0f / 3;
  m.IsLumSurfMat = true;
  m.LeoID = 5;
  const CHuddleMaterial read = ReadBack(Stored([&](CArchiveBase& ar) { m.Serialize(ar); }));
  for (int k = 0; k < 3; ++k) {
    // The stored doubles were rounded to float, so 0x99 / 255 = 0.6 returns as double(0.6f), not
    // as 0.6.
    EXPECT_EQ(read.BaseColor[k], double(float(m.BaseColor[k])));
    EXPECT_EQ(read.HLSColor[k], double(float(m.HLSColor[k])));
  }
  EXPECT_EQ(read.DiffRefl, 47);
  EXPECT_EQ(read.DiffTrans, 0);
  ASSERT_TRUE(read.TexID);
  EXPECT_EQ(*read.TexID, kTexture);
  EXPECT_EQ(read.NumCalxPtsY, -7);
  EXPECT_EQ(read.CalcPtsDeltaX, 1.0f / 3);
  EXPECT_TRUE(read.IsLumSurfMat);
  EXPECT_EQ(read.LeoID, 0);  // not persisted
  EXPECT_EQ(read.SchemaNumbers[0], 0);

  const CHuddleMaterial plain = ReadBack(Stored([&](CArchiveBase& ar) { CHuddleMaterial().Serialize(ar); }));
  EXPECT_FALSE(plain.TexID);
  EXPECT_EQ(plain.HLSColor[1], double(0.3f));
}

// A record whose numbers are outside the fields' ranges, and TexID texts.
Bytes Record(const std::u16string& texId, int32_t refl, int32_t calcPtsX, double delta, uint8_t flag,
             int32_t reserved) {
  ByteWriter w;
  // Leading numbers other than 4 and 7 are accepted on reading, and channels may lie outside 0 to
  // 1.
  w.U16(1).U16(2).F64(2.0).F64(-1.0).F64(1e300);
  w.U16(0).U16(0).F64(400).F64(0.5).F64(0.25).U8(9);
  w.I32(refl).I32(0x1FF).WString(texId);
  w.I32(calcPtsX).I32(0x12345678).F64(delta).F64(0).U8(flag).U8(0);
  return w.I32(reserved).I32(0).I32(0).I32(-1).bytes();
}

TEST(HuddleMaterialRecord, ReadingTakesTheLowBitsAndLimitsNothing) {
  const CHuddleMaterial m = ReadBack(Record(u"", 0x1234, 0x18000, 0.1, 2, 0x301));
  // 1e300 does not fit a float, so the expected value goes through the same conversion.
  EXPECT_EQ(m.BaseColor, (ColorTriple{2.0, -1.0, double(float(1e300))}));
  EXPECT_EQ(m.HLSColor, (ColorTriple{400, 0.5, 0.25}));
  EXPECT_EQ(m.DiffRefl, 0x34);
  EXPECT_EQ(m.DiffTrans, 0xFF);
  // The low 16 bits of 0x18000 are 0x8000, which is -32768 as a signed value.
  EXPECT_EQ(m.NumCalxPtsX, -32768);
  EXPECT_EQ(m.NumCalxPtsY, 0x5678);
  EXPECT_EQ(m.CalcPtsDeltaX, 0.1f);
  EXPECT_TRUE(m.UseTrueMinMaxMean);
  EXPECT_EQ(m.Reserved[0], 1);
  EXPECT_EQ(m.Reserved[3], 0xFF);
}

TEST(HuddleMaterialRecord, TexIdTexts) {
  CHuddleMaterial withTexture;
  withTexture.SetTexID(kTexture);
  struct Case {
    const char* name;
    std::u16string text;
    // A reference, so the materials must outlive the table; ReadBack copies them, which keeps one
    // case from affecting the next.
    const CHuddleMaterial& target;
    bool hasTexId;
    GUID expected;
  };
  const CHuddleMaterial none;
  const Case cases[] = {
      {"lower-case digits", u"{1cb11141-62c6-11d4-a254-0060086e6d73}", none, true, kTexture},
      {"not a GUID: null GUID", u"texture.jpg", none, true, GUID_NULL},
      {"not a GUID replaces an id", u"{1CB11141}", withTexture, true, GUID_NULL},
      {"empty keeps an id", u"", withTexture, true, kTexture},
      {"empty keeps none", u"", none, false, GUID_NULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CHuddleMaterial m = ReadBack(Record(c.text, 0, 0, 0, 0, 0), c.target);
    ASSERT_EQ(m.TexID.has_value(), c.hasTexId);
    if (c.hasTexId) { EXPECT_EQ(*m.TexID, c.expected); }
  }
}

TEST(HuddleMaterialRecord, TruncatedRecordFailsAndLeavesTheMaterial) {
  const Bytes full = Record(u"{1CB11141-62C6-11D4-A254-0060086E6D73}", 50, 0, 0, 0, 0);
  // The full record has 187 bytes, so this tries lengths 0, 7 and so on up to 182, cutting it in
  // many different fields.
  for (size_t size = 0; size < full.size(); size += 7) {
    Bytes prefix(full.begin(), full.begin() + size);
    CMemArchive ar(prefix.data(), uint32_t(size), ArchiveMode::Load);
    CHuddleMaterial m;
    EXPECT_EQ(Thrown([&] { m.Serialize(ar); }), STG_E_DOCFILECORRUPT) << size;
    // A default material has 30 and the record holds 50, so a partly applied read would show.
    EXPECT_EQ(m.DiffRefl, 30) << size;
    EXPECT_FALSE(m.TexID) << size;
  }
}

TEST(DeprecatedColors, RecordsAndClassInfo) {
  Depreceated::CColorRGB rgb(0.1f, 0.2f, 0.3f);
  Depreceated::CColorHLS hls(120.0f, 0.5f, 1.0f);
  EXPECT_EQ(&rgb.GetPersistClassInfo(), &PersistObjClassInfo());
  EXPECT_EQ(&hls.GetPersistClassInfo(), &PersistObjClassInfo());
  const Bytes stored = Stored([&](CArchiveBase& ar) {
    rgb.Serialize(ar);
    hls.Serialize(ar);
  });
  ByteWriter w;
  w.U16(4).U16(7).F64(double(0.1f)).F64(double(0.2f)).F64(double(0.3f));
  w.U16(4).U16(7).F64(120).F64(0.5).F64(1).U8(0);
  EXPECT_EQ(stored, w.bytes());

  Bytes bytes = stored;
  // Both records are read from one archive in the order written, so a wrong size in the first
  // would shift the second.
  CMemArchive ar(bytes.data(), uint32_t(bytes.size()), ArchiveMode::Load);
  Depreceated::CColorRGB rgbRead;
  Depreceated::CColorHLS hlsRead;
  rgbRead.Serialize(ar);
  hlsRead.Serialize(ar);
  EXPECT_EQ(rgbRead.g, 0.2f);
  EXPECT_EQ(hlsRead.h, 120.0f);
  EXPECT_EQ(hlsRead.SchemaNumbers[1], 7);
  EXPECT_EQ(ar.GetPosition(), bytes.size());  // the trailing byte is consumed
}

}  // namespace
