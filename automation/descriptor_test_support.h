// Documents for the descriptor tests, built with the document model and
// handed to an automation object as a host would receive them: as the byte
// array of a whole compound file, or as a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "automation/document_members.h"
#include "automation/host_test_support.h"
#include "model/model3d_descr.h"
#include "testing/test_support.h"

namespace vantrel::testing {

// The start of a SAT text that the volume check accepts.
inline const std::string kSatHeader = "700 0 1 0\n@7 ACIS 7.0 NT\n";

inline void SetGeometry(CModel3DDescrBase& document, const std::string& bytes) {
  document.SetGeometry(std::make_unique<GeometryBytes>(bytes.begin(), bytes.end()));
}

// A 24-bit BMP file of width x height pixels of one colour (0xRRGGBB).
inline std::vector<uint8_t> SolidBmp(int width, int height, uint32_t rgb) {
  const int rowBytes = (width * 3 + 3) & ~3;
  const uint32_t pixels = static_cast<uint32_t>(rowBytes * height);
  std::vector<uint8_t> bmp(54 + pixels, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, static_cast<uint32_t>(bmp.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  bmp[26] = 1;
  bmp[28] = 24;
  put32(34, pixels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &bmp[54 + static_cast<size_t>(y * rowBytes + x * 3)];
      p[0] = static_cast<uint8_t>(rgb);
      p[1] = static_cast<uint8_t>(rgb >> 8);
      p[2] = static_cast<uint8_t>(rgb >> 16);
    }
  return bmp;
}

// A BMP file in the scratch folder.
inline std::u16string SolidBmpFile(int width, int height, uint32_t rgb) {
  auto path = ScratchPath(".bmp");
  WriteFileBytes(path, SolidBmp(width, height, rgb));
  return FromUtf8(path.string());
}

// The document as the byte array SaveSafeArray gives.
inline Var BytesOf(CModel3DDescr& document) {
  Var bytes;
  EXPECT_EQ(DocumentMembers::SaveSafeArray(document, bytes.get()), S_OK);
  return bytes;
}

// The elements of a byte array.
inline std::vector<uint8_t> ByteArrayElements(const Var& bytes) {
  std::vector<uint8_t> out;
  if (bytes->vt != (VT_ARRAY | VT_UI1)) return out;
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(bytes->parray, 1, &lower);
  SafeArrayGetUBound(bytes->parray, 1, &upper);
  void* data = nullptr;
  SafeArrayAccessData(bytes->parray, &data);
  out.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + (upper - lower + 1));
  SafeArrayUnaccessData(bytes->parray);
  return out;
}

// What a host reads back of a descriptor: "Name=value" lines of its
// properties, its attributes and, list by list, of its children, so that two
// descriptors can be compared as a host sees them.
class HostView {
 public:
  static std::vector<std::u16string> OfM3D(IDispatch* object) {
    HostView view;
    view.Body(object, u"Size");
    view.Properties(object, {u"Version"});
    view.List(object, u"Previews", &HostView::Preview);
    return view.lines_;
  }
  static std::vector<std::u16string> OfM4D(IDispatch* object) {
    HostView view;
    view.Attributes(object);
    view.Properties(object, {u"Version"});
    view.List(object, u"DataItemDescrs", &HostView::DataItem);
    view.List(object, u"Previews", &HostView::Preview);
    return view.lines_;
  }

 private:
  void Add(const std::u16string& name, const Var& value) {
    std::u16string text;
    if (value->vt & VT_ARRAY) {
      for (const auto& t : value.TextsOf()) text += t + u";";
    } else {
      Var converted;
      if (SUCCEEDED(VariantChangeType(converted.put(), &*value, 0, VT_BSTR))) text = converted.Text();
    }
    lines_.push_back(name + u"=" + text);
  }
  void Properties(IDispatch* object, std::initializer_list<const char16_t*> names) {
    for (const char16_t* name : names) {
      Var value;
      EXPECT_EQ(Get(object, name, &value), S_OK) << ToUtf8(name);
      Add(name, value);
    }
  }
  void Attributes(IDispatch* object) {
    Var names;
    EXPECT_EQ(Get(object, u"Attributes", &names), S_OK);
    for (const std::u16string& name : names.TextsOf()) {
      Var value;
      EXPECT_EQ(Call(object, u"GetAttribute", {Var::Str(name)}, &value), S_OK);
      Add(u"@" + name, value);
    }
  }
  void List(IDispatch* object, const char16_t* collection, void (HostView::*each)(IDispatch*)) {
    const LONG count = CountOf(object, collection);
    lines_.push_back(std::u16string(collection) + u"#" + FromUtf8(std::to_string(count)));
    for (LONG i = 0; i < count; ++i) (this->*each)(ItemOf(object, collection, i).get());
  }
  // What a one-body document and a data item share.
  void Body(IDispatch* object, const char16_t* size) {
    Attributes(object);
    Properties(object, {size, u"GeometryType", u"UsedTextures", u"LeoIDs"});
    List(object, u"LEODescrs", &HostView::Leo);
    List(object, u"TextureDescrs", &HostView::Texture);
  }
  void Leo(IDispatch* leo) {
    Properties(leo, {u"Name", u"Position", u"Rotation", u"Size", u"Shape2D", u"UseRotation"});
  }
  void Texture(IDispatch* texture) {
    Properties(texture, {u"Name", u"TextureID", u"Rho", u"BaseColor", u"Length", u"Width", u"Rotation", u"Transparency",
                         u"Reflection", u"Roughness", u"MaterialFamily", u"TextureParamType"});
  }
  void Preview(IDispatch* preview) { Properties(preview, {u"Size"}); }
  void DataItem(IDispatch* item) {
    Body(item, u"Size");
    Properties(item, {u"Name", u"Position", u"Rotation", u"Rotatable", u"XAxisRotateParams", u"YAxisRotateParams",
                      u"ZAxisRotateParams"});
  }

  std::vector<std::u16string> lines_;
};

}  // namespace vantrel::testing
