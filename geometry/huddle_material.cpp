/*
 * Converts a material to and from a fixed-order binary record in an archive. Serialize picks the
 * direction from the archive's mode; loading goes through a fresh ReadLimit, and an allocation
 * failure there becomes an archive error. Store and Load must handle the same items in the same
 * order, since an item is recognised only by its position. Load fills a local copy and assigns it
 * to the object at the end, so an exception midway leaves the object as it was.
 */
#include "geometry/huddle_material.h"

#include <new>
#include <string>

#include "geometry/deprecated_colors.h"
#include "geometry/read_limit.h"

namespace {

// Record bytes before the TexID text (its count included) and after it.
constexpr uint64_t kBytesBeforeText = 4 + 24 + 4 + 24 + 1 + 4 + 4 + 4;
// The two parts come to 69 and 42 bytes, 111 together; a field added to the record must be counted
// here too.
constexpr uint64_t kBytesAfterText = 4 + 4 + 8 + 8 + 1 + 1 + 4 * 4;
static_assert(kBytesBeforeText + kBytesAfterText == CHuddleMaterial::kMinRecordSize);

float Single(double value) { return static_cast<float>(value); }

}  // namespace

void CHuddleMaterial::Serialize(CArchiveBase& ar) {
  if (ar.IsLoading()) {
    ReadLimit limit(ar);
    try {
      Load(ar, limit);
    } catch (const std::bad_alloc&) {
      ThrowArchiveError(E_OUTOFMEMORY);  // only archive exceptions leave a read
    }
  } else {
    Store(ar);
  }
}

void CHuddleMaterial::Store(CArchiveBase& ar) const {
  // The record holds doubles, but of single-precision values: 0.1 goes out as double(0.1f).
  Depreceated::CColorRGB rgb(Single(BaseColor[0]), Single(BaseColor[1]), Single(BaseColor[2]));
  rgb.Serialize(ar);
  Depreceated::CColorHLS hls(Single(HLSColor[0]), Single(HLSColor[1]), Single(HLSColor[2]));
  hls.Serialize(ar);
  ar.WriteInt32(static_cast<int32_t>(DiffRefl));
  ar.WriteInt32(static_cast<int32_t>(DiffTrans));
  ar.WriteString(TexID ? GuidText(*TexID) : std::u16string());
  ar.WriteInt32(static_cast<int32_t>(NumCalxPtsX));
  ar.WriteInt32(static_cast<int32_t>(NumCalxPtsY));
  ar.WriteDouble(static_cast<double>(CalcPtsDeltaX));
  ar.WriteDouble(static_cast<double>(CalcPtsDeltaY));
  ar.WriteInt8(static_cast<unsigned char>(UseTrueMinMaxMean ? 1 : 0));
  ar.WriteInt8(static_cast<unsigned char>(IsLumSurfMat ? 1 : 0));
  for (uint8_t reserved : Reserved) ar.WriteInt32(static_cast<int32_t>(reserved));
}

void CHuddleMaterial::Load(CArchiveBase& ar, ReadLimit& limit) {
  CMaterial read(*this);  // fields the record does not carry (LeoID) stay as they are
  limit.Take(kBytesBeforeText);
  Depreceated::CColorRGB rgb;
  rgb.Serialize(ar);
  Depreceated::CColorHLS hls;
  hls.Serialize(ar);
  read.BaseColor = {rgb.r, rgb.g, rgb.b};
  read.HLSColor = {hls.h, hls.l, hls.s};
  int32_t value = 0;
  ar.ReadInt32(value);
  // Keeps the low 8 bits without a range check, so 0x1234 becomes 0x34.
  read.DiffRefl = static_cast<uint8_t>(value);
  value = 0;
  ar.ReadInt32(value);
  read.DiffTrans = static_cast<uint8_t>(value);
  std::u16string text;
  ar.ReadString(text);
  limit.Take(2 * static_cast<uint64_t>(text.size()));
  // Empty text leaves the TexID copied from this object, so an existing id survives the read.
  if (!text.empty()) {
    // A text that is not a GUID leaves the null GUID.
    GUID id = GUID_NULL;
    if (FAILED(CLSIDFromString(text.c_str(), &id))) id = GUID_NULL;
    read.TexID = id;
  }
  limit.Take(kBytesAfterText);
  value = 0;
  ar.ReadInt32(value);
  read.NumCalxPtsX = static_cast<int16_t>(value);
  value = 0;
  ar.ReadInt32(value);
  read.NumCalxPtsY = static_cast<int16_t>(value);
  double delta = 0.0;
  ar.ReadDouble(delta);
  read.CalcPtsDeltaX = Single(delta);
  delta = 0.0;
  ar.ReadDouble(delta);
  read.CalcPtsDeltaY = Single(delta);
  unsigned char flag = 0;
  ar.ReadInt8(flag);
  read.UseTrueMinMaxMean = flag != 0;
  flag = 0;
  ar.ReadInt8(flag);
  read.IsLumSurfMat = flag != 0;
  for (uint8_t& reserved : read.Reserved) {
    value = 0;
    ar.ReadInt32(value);
    reserved = static_cast<uint8_t>(value);
  }
  // Assigns just the CMaterial part; the CSchemaPersistObj base is untouched.
  static_cast<CMaterial&>(*this) = std::move(read);
}
