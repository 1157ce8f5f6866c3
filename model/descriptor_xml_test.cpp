/*
 * Checks the XML form from three sides: the number texts on their own, the text that a saved
 * document gives, and the members that a load makes from parsed or just written elements.
 * Documents are filled through their setters, saved under the DOM document held by Xml, and read
 * back from its root. Each document that is saved or parsed gets an Xml of its own, because a DOM
 * document has room for one root element.
 */
#include "model/descriptor_xml.h"

#include <gtest/gtest.h>

#include <limits>

#include "model/model3d_descr.h"
#include "platform/com/utf.h"
#include "platform/xml/xmldom.h"

namespace {

// Takes over the BSTR and frees it after copying; a null one, which SysFreeString accepts, gives
// an empty string.
std::u16string Take(BSTR b) {
  std::u16string s = b ? std::u16string(b, SysStringLen(b)) : std::u16string();
  SysFreeString(b);
  return s;
}

struct Xml {
  ComPtr<IXMLDOMDocument> doc;
  Xml() { EXPECT_EQ(CreateXMLDOMDocument(doc.put()), S_OK); }

  // Saves the document under the DOM document itself; answers its text.
  std::string Write(CModel3DDescrBase& model) {
    ComPtr<IXMLDOMElement> element;
    EXPECT_EQ(model.SaveToXml(doc.get(), doc.get(), element.put()), S_OK);
    EXPECT_TRUE(element);
    BSTR xml = nullptr;
    doc->get_xml(&xml);
    return ToUtf8(Take(xml));
  }
  ComPtr<IXMLDOMElement> Root() {
    ComPtr<IXMLDOMElement> root;
    doc->get_documentElement(root.put());
    return root;
  }
  bool Parse(const char16_t* text) {
    // Starts as false, so that a loadXML that fails without setting it counts as a parse failure.
    VARIANT_BOOL ok = VARIANT_FALSE;
    doc->loadXML(text, &ok);
    return ok == VARIANT_TRUE;
  }
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DescriptorXml, NumberTexts) {
  struct Case {
    double value;
    int decimals;
    const char16_t* text;
  } cases[] = {{1, 3, u"1.000"},     {-45.26, 1, u"-45.3"}, {1e-31, 1, u"0.0"}, {-1e31, 3, u"0.000"},
               {1e30, 1, nullptr}, {-1e-40, 3, u"0.000"}, {-0.0, 3, u"0.000"},
               // Exact halves away from zero and NaN in the words of the
               // platform's runtime; an infinity is beyond 1e30.
               {-20.0625, 3, u"-20.063"}, {0.0625, 3, u"0.063"}, {0.25, 1, u"0.3"},
               {std::numeric_limits<double>::quiet_NaN(), 3, u"1.#QO"},
               {-std::numeric_limits<double>::quiet_NaN(), 1, u"-1.$"},
               {std::numeric_limits<double>::infinity(), 3, u"0.000"}};
  for (const Case& c : cases) {
    // The row for 1e30 carries no text and is passed over here; its check follows the loop.
    if (c.text) {
      EXPECT_EQ(FormatXmlDouble(c.value, c.decimals), c.text) << c.value;
    }
  }
  // 1e30 itself is written out in full.
  EXPECT_EQ(FormatXmlDouble(1e30, 0).substr(0, 2), u"10");
  // The exponent belongs to the number and the x ends it: 2.5 times 10 is 25.
  EXPECT_EQ(ParseXmlDouble(u"  2.5e1x"), 25);
  EXPECT_EQ(ParseXmlDouble(u"abc"), 0);
  // Read as the platform's wcstod: a 'd' exponent, no nan, inf or hexadecimal.
  const struct {
    const char16_t* text;
    double value;
  } reads[] = {{u"1d3", 1000}, {u"1D-2", 0.01}, {u"nan", 0}, {u"inf", 0}, {u"infinity", 0},
               {u"0x1p3", 0},  {u"0x10", 0},    {u"2.5d", 2.5}, {u"\u00A0" u"7", 7}};
  for (const auto& r : reads) EXPECT_EQ(ParseXmlDouble(r.text), r.value) << ToUtf8(r.text);
  EXPECT_EQ(ParseXmlInt(u" -12z"), -12);
  EXPECT_EQ(ParseXmlInt(u"99999999999"), INT32_MAX);
}

TEST(DescriptorXml, NewDocumentWritesGuidAndVersion) {
  CModel3DDescr doc;
  Xml xml;
  std::string text = xml.Write(doc);
  // The whole text is compared, so an element for geometry or LEO data, or a size attribute, would
  // fail the test: those members are null in a new document and write nothing.
  EXPECT_EQ(text, "<Model3D GUID=\"{CA1F747A-7D14-4313-BDF3-E4E9E9F17663}\"><Attributes Version=\"00020000\"/></Model3D>")
      << text;
  CDataItemDescr item;
  Xml itemXml;
  // The data item's GUID comes from its own GetClassId, called by the base's SaveToXml.
  EXPECT_TRUE(Contains(itemXml.Write(item), "GUID=\"{CB8A875D-C37F-4EFB-9ADF-1DC1EAD7BB9E}\""));
}

TEST(DescriptorXml, TransformationReplacesTheLeoSize) {
  CModel3DDescr doc;
  CLightEmittingObjData* leo = doc.CreateLeoData();
  // This 9 is written as SizeX first and then replaced by the transformation's 1, as an element
  // holds one attribute of a name.
  leo->size[0] = 9;
  CLightEmittingObjData::CLEOData* r = leo->AddRecord();
  r->Name = u"A&B";
  r->UseRotation = true;
  r->Shape2D = -3;
  TransformationData* t = doc.CreateTransformation();
  t->size[0] = 1;
  t->size[1] = 2;
  t->size[2] = 3;
  t->rotation[2] = 1e-31;
  Xml xml;
  std::string text = xml.Write(doc);
  EXPECT_TRUE(Contains(text, "SizeX=\"1.000\" SizeY=\"2.000\" SizeZ=\"3.000\" PosX=\"0.000\"")) << text;
  EXPECT_TRUE(Contains(text, "RotZ=\"0.000\"")) << text;
  EXPECT_TRUE(Contains(text, "<LightEmittingObjData SizeX=\"0.000\"")) << text;
  EXPECT_TRUE(Contains(text, "Shape2D=\"-3\" Name=\"A&amp;B\" UseRotationInM3D=\"1\"")) << text;
}

TEST(DescriptorXml, RoundTripOfTheMembersItCarries) {
  CDataItemDescr item;
  item.SetM3DName(u"Chair");
  // A space cannot stand in an XML name, so the DOM refuses this attribute and the save goes on
  // without it.
  item.SetAttribute(u"bad name", u"left out");
  // The last two bytes are control characters that XML text cannot hold; base64 carries them
  // through.
  std::string sat = "700 0 1 0 ACIS \x01\x02";
  item.SetGeometry(std::make_unique<GeometryBytes>(sat.begin(), sat.end()));
  CLightEmittingObjData::CLEOData* r = item.CreateLeoData()->AddRecord();
  r->Position[0] = 1.25;
  r->Name = u"L1";
  r->UseRotation = true;
  item.CreateTransformation()->position[1] = 7.5;
  // SetAxisLimits needs the block to exist, and a new one is all zero, so the X axis stays not
  // rotatable.
  item.CreateRotateParams();
  tagAxisRotateParameters axis{};
  axis.bIsRotatable = 1;
  axis.dMin = -45.26;
  axis.dMax = 90;
  axis.dStep = 1e-31;
  item.SetAxisLimits(kAxisY, axis);
  item.AddTexture()->GetPictureBytes() = {1};

  Xml xml;
  std::string text = xml.Write(item);
  EXPECT_TRUE(Contains(text, "Min=\"-45.3\" Max=\"90.0\" Step=\"0.0\"")) << text;
  EXPECT_TRUE(Contains(text, "dt:dt=\"bin.base64\"")) << text;
  EXPECT_FALSE(Contains(text, "left out")) << text;

  CDataItemDescr back;
  ASSERT_EQ(back.LoadFromXml(xml.Root().get()), S_OK);
  EXPECT_EQ(back.GetM3DName(), u"Chair");
  EXPECT_EQ(back.GetAttribute(u"Version"), u"00020000");
  ASSERT_NE(back.GetGeometry(), nullptr);
  EXPECT_EQ(std::string(back.GetGeometry()->begin(), back.GetGeometry()->end()), sat);
  ASSERT_EQ(back.GetLeoData()->GetCount(), 1u);
  // 1.25 and 7.5 fit into three decimals and come back exactly.
  EXPECT_EQ(back.GetLeoData()->GetRecord(0)->Position[0], 1.25);
  EXPECT_EQ(back.GetLeoData()->GetRecord(0)->Name, u"L1");
  EXPECT_TRUE(back.GetLeoData()->GetRecord(0)->UseRotation);
  EXPECT_EQ(back.GetTransformation()->position[1], 7.5);
  ASSERT_NE(back.GetRotateParams(), nullptr);
  // One decimal was written, so -45.26 returns as -45.3; the step of 1e-31 was written as 0.0.
  EXPECT_EQ(back.GetAxisLimits(kAxisY).dMin, -45.3);
  EXPECT_EQ(back.GetAxisLimits(kAxisY).dStep, 0);
  EXPECT_EQ(back.GetAxisLimits(kAxisX).bIsRotatable, 0);
  EXPECT_EQ(back.GetTextureCount(), 0u);
}

TEST(DescriptorXml, BareElementGivesEmptyLeoDataAndZeroTransformation) {
  Xml xml;
  ASSERT_TRUE(xml.Parse(u"<Anything/>"));
  CModel3DDescr doc;
  // Added before the load, so that the counts of 0 below show that loading replaces the old
  // content rather than adding to it.
  doc.AddPreview();
  doc.AddDataItem();
  ASSERT_EQ(doc.LoadFromXml(xml.Root().get()), S_OK);
  EXPECT_TRUE(doc.GetAttributeStore().empty());
  EXPECT_EQ(doc.GetGeometry(), nullptr);
  ASSERT_NE(doc.GetLeoData(), nullptr);
  EXPECT_EQ(doc.GetLeoData()->GetCount(), 0u);
  ASSERT_NE(doc.GetTransformation(), nullptr);
  EXPECT_EQ(doc.GetTransformation()->size[0], 0);
  EXPECT_EQ(doc.GetPreviewCount(), 0u);
  EXPECT_EQ(doc.GetDataItemCount(), 0u);
}

// The geometry's typed value as the platform's DOM reads it: the data type
// in any case, base64 or hexadecimal; a 'd' exponent in the numbers.
TEST(DescriptorXml, ReadsGeometryOfEitherBinaryTypeAndPlatformNumbers) {
  const struct {
    const char16_t* type;
    const char16_t* content;
  } cases[] = {{u"bin.base64", u"UHZv"}, {u"BIN.BASE64", u"UHZv"}, {u"bin.hex", u"50766f"}, {u"Bin.Hex", u"50766F"}};
  for (const auto& c : cases) {
    Xml xml;
    // The dt prefix has to be bound to its namespace here for dt:dt to give the element its data
    // type.
    const std::u16string text = std::u16string(u"<Model3D SizeX='1d3' PosY='1D-2'><SATVolume "
                                               u"xmlns:dt='urn:schemas-microsoft-com:datatypes' dt:dt='") +
                                c.type + u"'>" + c.content + u"</SATVolume></Model3D>";
    ASSERT_TRUE(xml.Parse(text.c_str()));
    CModel3DDescr doc;
    ASSERT_EQ(doc.LoadFromXml(xml.Root().get()), S_OK);
    ASSERT_NE(doc.GetGeometry(), nullptr) << ToUtf8(c.type);
    EXPECT_EQ(std::string(doc.GetGeometry()->begin(), doc.GetGeometry()->end()), "Pvo") << ToUtf8(c.type);
    EXPECT_EQ(doc.GetTransformation()->size[0], 1000);
    EXPECT_EQ(doc.GetTransformation()->position[1], 0.01);
  }
}

TEST(DescriptorXml, LastAttributesWinAndBadGeometryIsLeftOut) {
  Xml xml;
  // Without a data type the SATVolume yields a string and no byte array, so the geometry stays
  // null while the load succeeds.
  ASSERT_TRUE(xml.Parse(u"<Model3D SizeX='2.5'><Attributes A='1'/><Attributes B='2'/>"
                        u"<SATVolume>not typed</SATVolume>"
                        u"<LightEmittingObjData Name='x' UseRotationInM3D='5'/></Model3D>"));
  CModel3DDescr doc;
  ASSERT_EQ(doc.LoadFromXml(xml.Root().get()), S_OK);
  EXPECT_EQ(doc.GetAttributeNames(), std::vector<std::u16string>{u"B"});
  EXPECT_EQ(doc.GetGeometry(), nullptr);
  // The one SizeX serves both the LEO data and the transformation.
  EXPECT_EQ(doc.GetLeoData()->size[0], 2.5);
  EXPECT_EQ(doc.GetTransformation()->size[0], 2.5);
  ASSERT_EQ(doc.GetLeoData()->GetCount(), 1u);
  // Any number but 0 counts as true, here 5.
  EXPECT_TRUE(doc.GetLeoData()->GetRecord(0)->UseRotation);
}

}  // namespace
