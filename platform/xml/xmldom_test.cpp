/*
 * Exercises the XML DOM through its COM interfaces: trees built by hand, refused names and values,
 * typed binary content, entities, parse errors, navigation and object identity. The fixture makes
 * a new document for each test, and the table-driven tests load many inputs into that one
 * document, so a load must also replace what the previous one left. Results arrive as BSTRs and
 * VARIANTs owned by the caller, which the helpers at the top turn into standard types or free. One
 * test saves to disk and lets Python's parser read the file, as a check that does not depend on
 * the reader tested here.
 */
#include "platform/xml/xmldom.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/test_interfaces.h"
#include "platform/com/utf.h"
#include "testing/test_support.h"

namespace {

using vantrel::testing::RunCommand;
using vantrel::testing::ScratchPath;

// Consumes the BSTR: the caller must not use or free it afterwards. The length comes from
// SysStringLen, so embedded null characters survive, and a null BSTR gives an empty string.
std::u16string Take(BSTR b) {
  std::u16string s = b ? std::u16string(b, SysStringLen(b)) : std::u16string();
  SysFreeString(b);
  return s;
}

// The VARIANT owns a newly allocated copy of the string, so the caller has to clear it, in these
// tests by wrapping it in Variant.
VARIANT Text(const char16_t* s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(s);
  return v;
}

VARIANT Int(LONG n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}

VARIANT Bytes(const std::vector<uint8_t>& bytes) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_UI1;
  // A one-dimensional array with lower bound 0, which is the shape BytesOf reads back.
  v.parray = SafeArrayCreateVector(VT_UI1, 0, ULONG(bytes.size()));
  void* data;
  SafeArrayAccessData(v.parray, &data);
  // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  // Has to balance SafeArrayAccessData: an array that is still locked cannot be destroyed, so
  // VariantClear would fail on it later.
  SafeArrayUnaccessData(v.parray);
  return v;
}

// Copies the bytes out and leaves the array with the VARIANT, which still has to be cleared by its
// owner.
std::vector<uint8_t> BytesOf(const VARIANT& v) {
  EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);
  // A gtest ASSERT cannot be used in a function that returns a value, so the mismatch is recorded
  // above and the function leaves here before it would read parray from the wrong kind of VARIANT.
  if (v.vt != (VT_ARRAY | VT_UI1)) return {};
  void* data;
  SafeArrayAccessData(v.parray, &data);
  std::vector<uint8_t> out(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + v.parray->rgsabound[0].cElements);
  SafeArrayUnaccessData(v.parray);
  return out;
}

// Owns a VARIANT for one scope. The constructor takes over the contents of the value passed in
// without copying them, and the destructor clears them, so the same VARIANT must not be wrapped
// twice nor the wrapper copied.
struct Variant {
  VARIANT v;
  Variant() { VariantInit(&v); }
  explicit Variant(VARIANT from) : v(from) {}
  ~Variant() { VariantClear(&v); }
};

class XmlDom : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so the tests can use doc without
  // checking it.
  void SetUp() override { ASSERT_EQ(CreateXMLDOMDocument(doc.put()), S_OK); }

  ComPtr<IXMLDOMElement> Element(const char16_t* name) {
    ComPtr<IXMLDOMElement> e;
    EXPECT_EQ(doc->createElement(name, e.put()), S_OK);
    return e;
  }
  // Returns void because ASSERT_EQ needs it. A failure ends this helper but not the test that
  // called it.
  void Append(IXMLDOMNode* parent, IXMLDOMNode* child) { ASSERT_EQ(parent->appendChild(child, nullptr), S_OK); }
  std::u16string Xml(IXMLDOMNode* node) {
    BSTR b = nullptr;
    EXPECT_EQ(node->get_xml(&b), S_OK);
    return Take(b);
  }
  // Returns whether the text was accepted, and checks on the way that the HRESULT and the flag
  // agree: S_OK goes with true, S_FALSE with false. A refused document is thus a success code, not
  // a failing HRESULT.
  bool Load(const char16_t* xml) {
    // Starts as true so that a refusal counts only if loadXML really writes false.
    VARIANT_BOOL ok = VARIANT_TRUE;
    HRESULT hr = doc->loadXML(xml, &ok);
    EXPECT_EQ(hr, ok ? S_OK : S_FALSE);
    return ok == VARIANT_TRUE;
  }
  // Drops the HRESULT, so a query without a match shows up only as an empty pointer. Test the
  // result before using it unless the loaded text is known to contain the node.
  ComPtr<IXMLDOMNode> Select(IXMLDOMNode* from, const char16_t* query) {
    ComPtr<IXMLDOMNode> n;
    from->selectSingleNode(query, n.put());
    return n;
  }

  ComPtr<IXMLDOMDocument> doc;
};

TEST_F(XmlDom, BuildsTreeWithAttributesInOrderAndBase64TypedValue) {
  auto root = Element(u"Model3D");
  Append(doc.get(), root.get());
  // The integer is there to show that setAttribute turns a number into text: -7 is expected as
  // "-7" in the markup below.
  Variant a(Text(u"{CA1F747A-7D14-4313-BDF3-E4E9E9F17663}")), b(Int(-7));
  ASSERT_EQ(root->setAttribute(u"GUID", a.v), S_OK);
  ASSERT_EQ(root->setAttribute(u"Shape2D", b.v), S_OK);
  auto sat = Element(u"SATVolume");
  Append(root.get(), sat.get());
  ASSERT_EQ(sat->put_dataType(u"bin.base64"), S_OK);
  // Four bytes are one more than a base64 group of three: 00 01 02 becomes "AAEC", and the single
  // FF left over becomes "/w==" with two padding characters.
  Variant bytes(Bytes({0, 1, 2, 0xFF}));
  ASSERT_EQ(sat->put_nodeTypedValue(bytes.v), S_OK);

  // Also fixes the order of the output: attributes in the order they were set, and the declaration
  // of the dt prefix before the attribute that uses it.
  EXPECT_EQ(Xml(doc.get()),
            u"<Model3D GUID=\"{CA1F747A-7D14-4313-BDF3-E4E9E9F17663}\" Shape2D=\"-7\">"
            u"<SATVolume xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" dt:dt=\"bin.base64\">AAEC/w==</SATVolume>"
            u"</Model3D>");

  Variant type;
  ASSERT_EQ(sat->get_dataType(&type.v), S_OK);
  EXPECT_EQ(std::u16string(type.v.bstrVal), u"bin.base64");
  Variant back;
  ASSERT_EQ(sat->get_nodeTypedValue(&back.v), S_OK);
  EXPECT_EQ(BytesOf(back.v), (std::vector<uint8_t>{0, 1, 2, 0xFF}));

  // A second value replaces the first; a large one stays on one line.
  std::vector<uint8_t> large(3000);
  // 7 is odd, so i * 7 modulo 256 runs through all 256 byte values before it repeats, and the 3000
  // bytes cover each of them.
  for (size_t i = 0; i < large.size(); ++i) large[i] = uint8_t(i * 7);
  Variant big(Bytes(large));
  ASSERT_EQ(sat->put_nodeTypedValue(big.v), S_OK);
  BSTR text = nullptr;
  ASSERT_EQ(sat->get_text(&text), S_OK);
  std::u16string content = Take(text);
  // 3000 bytes are 1000 groups of three, and each group becomes four characters, so the text has
  // 4000 characters with no padding. A line break anywhere would raise the count.
  EXPECT_EQ(content.size(), 4000u);
  EXPECT_EQ(content.find_first_of(u"\r\n "), std::u16string::npos);
  Variant again;
  ASSERT_EQ(sat->get_nodeTypedValue(&again.v), S_OK);
  EXPECT_EQ(BytesOf(again.v), large);
}

TEST_F(XmlDom, RefusesNamesThatAreNotXmlNames) {
  auto e = Element(u"e");
  Variant v(Text(u"x"));
  // Covers an empty name, characters that may not start a name, characters that may not occur in
  // one, and a surrogate without its partner. "a:b" is refused as well, although XML itself allows
  // the colon: these calls take no prefixed names.
  const std::u16string bad[] = {u"", u"1a", u"a b", u"-a", u".a", u"a:b", u"a<", u"a\u00D7", u"\xD800"};
  for (const std::u16string& name : bad) {
    ComPtr<IXMLDOMElement> created;
    // The narrowing to std::string only serves the failure message and cuts off the upper half of
    // wider characters.
    EXPECT_EQ(doc->createElement(name.c_str(), created.put()), E_FAIL) << std::string(name.begin(), name.end());
    EXPECT_EQ(e->setAttribute(name.c_str(), v.v), E_FAIL);
  }
  // Setting "xmlns" would declare a namespace rather than an ordinary attribute. It is checked
  // apart from the list because the same word is not tried as an element name.
  EXPECT_EQ(e->setAttribute(u"xmlns", v.v), E_FAIL);
  // The counterpart: a leading underscore, inner hyphens, dots and digits, accented and Chinese
  // letters, a character that takes two UTF-16 units, and the bare word "xml".
  const std::u16string good[] = {u"_a", u"a-b.c1", u"\u00E9t\u00E9", u"\u4E2D\u6587", u"x\U00010000", u"xml"};
  for (const std::u16string& name : good) {
    ComPtr<IXMLDOMElement> created;
    EXPECT_EQ(doc->createElement(name.c_str(), created.put()), S_OK);
    EXPECT_EQ(e->setAttribute(name.c_str(), v.v), S_OK);
  }
  // Values: characters XML does not allow are refused, the rest kept.
  for (const char16_t* value : {u"a\u0001b", u"\xDC00", u"\uFFFE"}) {
    Variant bad_value(Text(value));
    EXPECT_EQ(e->setAttribute(u"v", bad_value.v), E_INVALIDARG);
  }
  // A floating-point VARIANT is a type setAttribute does not convert. It owns no memory, so it
  // needs no Variant around it.
  VARIANT unsupported;
  VariantInit(&unsupported);
  unsupported.vt = VT_R8;
  EXPECT_EQ(e->setAttribute(u"v", unsupported), DISP_E_TYPEMISMATCH);
}

TEST_F(XmlDom, SavedFileIsReadByAnXmlParserWithTheSameValues) {
  auto root = Element(u"Attributes");
  Append(doc.get(), root.get());
  // An XML parser turns a raw line break or tab in an attribute value into a space, so this value
  // survives only if the writer saves those characters as character references. The markup
  // characters and both kinds of quote need escaping too, and the last character takes two UTF-16
  // units.
  const char16_t* tricky = u"line1\nline2\ttab\r<&>\"' \u00E9\U0001F600";
  Variant v(Text(tricky));
  ASSERT_EQ(root->setAttribute(u"Note", v.v), S_OK);
  auto sat = Element(u"SATVolume");
  Append(root.get(), sat.get());
  sat->put_dataType(u"bin.base64");
  // The zero byte shows that the length comes from the array and not from a terminator: 68 69 00
  // becomes "aGkA", where the two letters alone would give "aGk=".
  Variant bytes(Bytes({'h', 'i', 0}));
  sat->put_nodeTypedValue(bytes.v);

  auto path = ScratchPath(".xml");
  Variant dest(Text(std::u16string(path.u16string()).c_str()));
  ASSERT_EQ(doc->save(dest.v), S_OK);

  // Python's expat, namespace-aware.
  std::string out;
  // Prints the attribute through repr, so that control characters show as escapes, then the data
  // type looked up by namespace and the raw base64 text, with bars between them.
  std::string script =
      "import sys, xml.dom.minidom as m\n"
      "d = m.parse(sys.argv[1])\n"
      "r = d.documentElement\n"
      "s = r.getElementsByTagName('SATVolume')[0]\n"
      "sys.stdout.write(repr(r.getAttribute('Note')) + '|' + "
      "s.getAttributeNS('urn:schemas-microsoft-com:datatypes', 'dt') + '|' + s.firstChild.data)\n";
  auto scriptPath = ScratchPath(".py");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(scriptPath) << script;
  ASSERT_EQ(RunCommand("/usr/bin/python3 " + scriptPath.string() + " " + path.string(), &out), 0);
  // repr picks single quotes because the value contains both kinds, and therefore escapes the
  // single quote and leaves the double one alone.
  EXPECT_EQ(out, "'line1\\nline2\\ttab\\r<&>\"\\' \u00e9\U0001F600'|bin.base64|aGkA");

  // And our own reader gives the same value back.
  ComPtr<IXMLDOMDocument> again;
  ASSERT_EQ(CreateXMLDOMDocument(again.put()), S_OK);
  // Starts as false, the opposite of the tests that expect a refusal.
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(again->load(dest.v, &ok), S_OK);
  ComPtr<IXMLDOMElement> element;
  ASSERT_EQ(again->get_documentElement(element.put()), S_OK);
  Variant note;
  ASSERT_EQ(element->getAttribute(u"Note", &note.v), S_OK);
  EXPECT_EQ(std::u16string(note.v.bstrVal), tricky);
}

TEST_F(XmlDom, ReadsTypedValuesWithWhiteSpaceAndAnyPrefix) {
  // The first element spreads "aGVsbG8=", which is "hello", over two lines with spaces and binds
  // the type namespace to the prefix q. So white space must be skipped, and the type found by
  // namespace and not by the prefix "dt".
  ASSERT_TRUE(Load(u"<r><a xmlns:q='urn:schemas-microsoft-com:datatypes' q:dt='bin.base64'>\n  aGVs\r\n bG8=\n</a>"
                   u"<b xmlns:dt='urn:other' dt:dt='bin.base64'>aGk=</b><c>plain</c>"
                   u"<d xmlns:dt='urn:schemas-microsoft-com:datatypes' dt:dt='bin.base64'>a*b=</d></r>"));
  ComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc->get_documentElement(root.put()), S_OK);

  Variant a;
  ASSERT_EQ(Select(root.get(), u"a")->get_nodeTypedValue(&a.v), S_OK);
  EXPECT_EQ(BytesOf(a.v), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  // dt bound to another namespace: no type, the text.
  Variant b;
  ASSERT_EQ(Select(root.get(), u"b")->get_nodeTypedValue(&b.v), S_OK);
  ASSERT_EQ(b.v.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(b.v.bstrVal), u"aGk=");
  Variant c;
  ASSERT_EQ(Select(root.get(), u"c")->get_nodeTypedValue(&c.v), S_OK);
  EXPECT_EQ(std::u16string(c.v.bstrVal), u"plain");
  Variant d;
  // The type is declared properly here, but "a*b=" holds a character outside the base64 alphabet.
  // That is an error and does not fall back to the text.
  EXPECT_EQ(Select(root.get(), u"d")->get_nodeTypedValue(&d.v), E_FAIL);
}

// The binary types in any case of their letters, base64 and hexadecimal;
// other types have no typed value here.
TEST_F(XmlDom, BinaryTypedValuesInAnyCaseAndHex) {
  // Each row gives a declared type, the content, the expected result and, for S_OK, the bytes.
  // Malformed content of a known type gives E_FAIL ("abc" has an odd number of digits, "0g" a
  // letter that is no digit), while an unknown type gives E_NOTIMPL. Empty hex content is valid
  // and gives an empty array.
  const struct {
    const char16_t* type;
    const char16_t* content;
    HRESULT hr;
    std::vector<uint8_t> bytes;
  } reads[] = {
      {u"BIN.BASE64", u"aGk=", S_OK, {'h', 'i'}},  {u"Bin.Base64", u"aGk=", S_OK, {'h', 'i'}},
      {u"bin.hex", u"00ff7A", S_OK, {0, 0xFF, 0x7A}}, {u"BIN.HEX", u" 68 69\n", S_OK, {'h', 'i'}},
      {u"bin.hex", u"", S_OK, {}},                  {u"bin.hex", u"abc", E_FAIL, {}},
      {u"bin.hex", u"0g", E_FAIL, {}},              {u"bin.base64x", u"aGk=", E_NOTIMPL, {}},
      {u"string", u"aGk=", E_NOTIMPL, {}},
  };
  for (const auto& r : reads) {
    const std::u16string xml = std::u16string(u"<v xmlns:dt='urn:schemas-microsoft-com:datatypes' dt:dt='") + r.type +
                               u"'>" + r.content + u"</v>";
    ASSERT_TRUE(Load(xml.c_str()));
    ComPtr<IXMLDOMElement> root;
    ASSERT_EQ(doc->get_documentElement(root.put()), S_OK);
    Variant value;
    EXPECT_EQ(root->get_nodeTypedValue(&value.v), r.hr) << xml.size();
    if (r.hr == S_OK) {
      EXPECT_EQ(BytesOf(value.v), r.bytes);
    }
  }

  // Declared in any case, written in lower case; hex values in lower-case digits.
  auto e = Element(u"e");
  ASSERT_EQ(e->put_dataType(u"BIN.HEX"), S_OK);
  // Used for both encodings: AB 01 is "ab01" in hexadecimal and "qwE=" in base64. The second put
  // has to replace both the type and the old content, as the two expected strings show.
  Variant bytes(Bytes({0xAB, 0x01}));
  ASSERT_EQ(e->put_nodeTypedValue(bytes.v), S_OK);
  EXPECT_EQ(Xml(e.get()), u"<e xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" dt:dt=\"bin.hex\">ab01</e>");
  ASSERT_EQ(e->put_dataType(u"Bin.Base64"), S_OK);
  ASSERT_EQ(e->put_nodeTypedValue(bytes.v), S_OK);
  EXPECT_EQ(Xml(e.get()), u"<e xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" dt:dt=\"bin.base64\">qwE=</e>");
  EXPECT_EQ(e->put_dataType(u"bin.octal"), E_NOTIMPL);
}

// Entities declared in the document's own DTD are expanded, in text and in
// attribute values, nested and with markup; external ones stand for nothing.
TEST_F(XmlDom, ExpandsInternalEntities) {
  // The rows cover an entity that refers to one declared after it, quotes from an entity inside a
  // value delimited by the same quotes, and a repeated declaration, where the first one counts.
  // The row with the external identifier also has a quoted '>' that must not end the declaration
  // it stands in. The last row leaves the attribute empty because an entity holding '<' may not be
  // used there.
  const struct {
    const char16_t* xml;
    const char16_t* text;       // the root's text
    const char16_t* attribute;  // its attribute a
  } cases[] = {
      {u"<!DOCTYPE r [<!ENTITY nm \"Entity Name\">]><r a='&nm;'>&nm; x</r>", u"Entity Name x", u"Entity Name"},
      {u"<!DOCTYPE r [<!ENTITY a 'x&b;y'><!ENTITY b 'B'>]><r a='&a;'>&a;</r>", u"xBy", u"xBy"},
      {u"<!DOCTYPE r [<!ENTITY q 'say \"hi\" &amp; go'>]><r a=\"&q;\">&q;</r>", u"say \"hi\" & go",
       u"say \"hi\" & go"},
      {u"<!DOCTYPE r [<!ENTITY e 'one'><!ENTITY e 'two'>]><r a='&e;'>&e;</r>", u"one", u"one"},
      {u"<!DOCTYPE r SYSTEM 'r.dtd' [<!-- c --><!ELEMENT r ANY><!ATTLIST r a CDATA '>'>"
       u"<!ENTITY ext SYSTEM 'file:///etc/passwd'><!ENTITY % p 'x'>%p;]><r a='&#65;&lt;'>[&ext;]</r>",
       u"[]", u"A<"},
      {u"<!DOCTYPE r [<!ENTITY e '<b>in</b> t'>]><r a=''>&e;</r>", u"in t", u""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Load(c.xml)) << Xml(doc.get()).size();
    ComPtr<IXMLDOMElement> root;
    ASSERT_EQ(doc->get_documentElement(root.put()), S_OK);
    BSTR text = nullptr;
    ASSERT_EQ(root->get_text(&text), S_OK);
    EXPECT_EQ(Take(text), c.text);
    Variant value;
    ASSERT_EQ(root->getAttribute(u"a", &value.v), S_OK);
    EXPECT_EQ(std::u16string(value.v.bstrVal), c.attribute);
  }
  // The markup inside the entity becomes real nodes: the output has the element b, not escaped
  // text, and the DOCTYPE is not written back.
  ASSERT_TRUE(Load(u"<!DOCTYPE r [<!ENTITY e '<b>in</b>'>]><r>&e;</r>"));
  EXPECT_EQ(Xml(doc.get()), u"<r><b>in</b></r>");
}

// What no well-formed document holds is refused, entity expansion included:
// nesting that would grow without bound ends in a refusal, not in memory.
TEST_F(XmlDom, RefusesUndefinedEntitiesAndUnboundedExpansion) {
  // Twelve levels of entities, each standing for ten of the level below,
  // over a first entity declared as given ("l0").
  auto nested = [](const std::u16string& first) {
    // Level 0 is "l0", and level n is "l" followed by the letter n places after 'a': "lb" for 1 up
    // to "lm" for 12.
    auto name = [](int level) { return level == 0 ? std::u16string(u"l0") : u"l" + std::u16string(1, char16_t(u'a' + level)); };
    std::u16string xml = u"<!DOCTYPE r [<!ENTITY l0 " + first + u">";
    for (int level = 1; level <= 12; ++level) {
      xml += u"<!ENTITY " + name(level) + u" '";
      for (int k = 0; k < 10; ++k) xml += u"&" + name(level - 1) + u";";
      xml += u"'>";
    }
    // One reference to the top level stands for 10 to the power of 12 references to l0, from a
    // document of only a few hundred characters.
    return xml + u"]><r>&" + name(12) + u";</r>";
  };
  // Full expansion would give 4 * 10^12 characters.
  const std::u16string laughs = nested(u"'haha'");
  // Here the expanded text stays empty however far the nesting goes, so a limit on the size of the
  // output alone would not stop it; the work of expanding has to be bounded too.
  const std::u16string nothing = nested(u"SYSTEM 'none'");  // references that stand for nothing
  const std::u16string cases[] = {
      u"<r>&nope;</r>",
      u"<r a='&nope;'/>",
      u"<r>a & b</r>",
      u"<r>&#1;</r>",
      u"<r>&#xD800;</r>",
      u"<r>&#;</r>",
      u"<!DOCTYPE r [<!ENTITY a 'x&b;'><!ENTITY b '&a;'>]><r>&a;</r>",
      u"<!DOCTYPE r [<!ENTITY e '<b/>'>]><r a='&e;'/>",
      u"<!DOCTYPE r [<!ENTITY e SYSTEM 'x'>]><r a='&e;'/>",
      u"<!DOCTYPE r [<!ENTITY e SYSTEM 'x' NDATA gif>]><r>&e;</r>",
      u"<!DOCTYPE r [<!ENTITY e>]><r/>",
      u"<r/><!DOCTYPE r>",
      laughs,
      nothing,
  };
  for (const std::u16string& xml : cases) {
    // Loads something valid first, so the check for a missing root below proves that a refused
    // load drops the earlier document instead of keeping it.
    ASSERT_TRUE(Load(u"<old/>"));
    EXPECT_FALSE(Load(xml.c_str())) << xml.size();
    ComPtr<IXMLDOMParseError> error;
    ASSERT_EQ(doc->get_parseError(error.put()), S_OK);
    LONG code = 0;
    error->get_errorCode(&code);
    EXPECT_NE(code, 0);
    ComPtr<IXMLDOMElement> root;
    EXPECT_EQ(doc->get_documentElement(root.put()), S_FALSE);
  }

  // A raw control character in a file's bytes, in UTF-8 and in UTF-16.
  const std::string utf8 = "<r>a\x01b</r>";
  // The length is given because the string has zero bytes inside and would otherwise end at the
  // first one: 2 bytes of byte order mark and 8 characters of 2 bytes make 18.
  const std::string utf16("\xFF\xFE<\0r\0>\0\x01\0<\0/\0r\0>\0", 18);
  for (const std::string& bytes : {utf8, utf16}) {
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    Variant source(Bytes(data));
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(doc->load(source.v, &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
  }
  // UTF-16 with an entity is read like UTF-8.
  const std::u16string wide = u"\uFEFF<!DOCTYPE r [<!ENTITY e '\u00E9t\u00E9'>]><r>&e;</r>";
  std::vector<uint8_t> data;
  for (char16_t c : wide) {
    // Low byte first, so the leading U+FEFF becomes FF FE, which marks the data as little-endian
    // UTF-16.
    data.push_back(uint8_t(c & 0xFF));
    data.push_back(uint8_t(c >> 8));
  }
  Variant source(Bytes(data));
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(doc->load(source.v, &ok), S_OK);
  EXPECT_EQ(Xml(doc.get()), u"<r>\u00E9t\u00E9</r>");
}

TEST_F(XmlDom, RefusesDocumentsThatAreNotWellFormed) {
  struct Case {
    const char16_t* xml;
    LONG line;
  } cases[] = {{u"<a>\n<b></a>", 2}, {u"<a/><b/>", 0}, {u"<a x='1' x='2'/>", 0}, {u"", 0}, {u"text", 0},
               {u"<a/>tail", 0}};
  for (const Case& c : cases) {
    ASSERT_TRUE(Load(u"<old/>"));
    EXPECT_FALSE(Load(c.xml));
    ComPtr<IXMLDOMParseError> error;
    ASSERT_EQ(doc->get_parseError(error.put()), S_OK);
    LONG code = 0, line = -1;
    error->get_errorCode(&code);
    error->get_line(&line);
    EXPECT_NE(code, 0);
    if (c.line) {
      EXPECT_EQ(line, c.line);
    }
    BSTR reason = nullptr;
    error->get_reason(&reason);
    EXPECT_FALSE(Take(reason).empty());
    ComPtr<IXMLDOMElement> root;
    EXPECT_EQ(doc->get_documentElement(root.put()), S_FALSE);
  }
  // A missing file, a folder and a device behind a link are not read.
  const std::filesystem::path zero = vantrel::testing::ScratchPath(".xml");
  // A read of /dev/zero does not come to an end, so the loader has to recognise that the link
  // leads to something other than a regular file. create_symlink throws if the name is taken, so
  // ScratchPath must give an unused one.
  std::filesystem::create_symlink("/dev/zero", zero);
  for (const std::string& path : {std::string("/nonexistent/dir/file.xml"), vantrel::testing::ScratchDir().string(),
                                  zero.string()}) {
    VARIANT_BOOL ok = VARIANT_TRUE;
    Variant unreadable(Text(FromUtf8(path).c_str()));
    EXPECT_EQ(doc->load(unreadable.v, &ok), S_FALSE) << path;
    EXPECT_EQ(ok, VARIANT_FALSE) << path;
  }
}

TEST_F(XmlDom, NavigatesMovesAndRemovesNodes) {
  ASSERT_TRUE(Load(u"<r a='1' b='2'><x/>text<y><z/></y></r>"));
  ComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc->get_documentElement(root.put()), S_OK);

  ComPtr<IXMLDOMNodeList> children;
  ASSERT_EQ(root->get_childNodes(children.put()), S_OK);
  LONG length = 0;
  children->get_length(&length);
  ASSERT_EQ(length, 3);
  std::vector<std::u16string> names;
  // The list keeps its own position: nextNode moves on by one node and gives something other than
  // S_OK after the last, which ends the loop.
  for (ComPtr<IXMLDOMNode> n; children->nextNode(n.put()) == S_OK;) {
    BSTR name = nullptr;
    n->get_nodeName(&name);
    names.push_back(Take(name));
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"x", u"#text", u"y"}));

  ComPtr<IXMLDOMNamedNodeMap> attributes;
  ASSERT_EQ(root->get_attributes(attributes.put()), S_OK);
  attributes->get_length(&length);
  EXPECT_EQ(length, 2);
  ComPtr<IXMLDOMNode> second;
  ASSERT_EQ(attributes->get_item(1, second.put()), S_OK);
  Variant value;
  second->get_nodeValue(&value.v);
  EXPECT_EQ(std::u16string(value.v.bstrVal), u"2");

  // Parent and ancestors: z's parent is y, the document element's parent
  // the document; an element cannot go below itself.
  ComPtr<IXMLDOMNode> z = Select(root.get(), u"y/z"), y, top;
  ASSERT_TRUE(z);
  ASSERT_EQ(z->get_parentNode(y.put()), S_OK);
  // root is an ancestor of y, so accepting this would make a cycle in the tree.
  EXPECT_EQ(y->appendChild(root.get(), nullptr), E_FAIL);
  ASSERT_EQ(root->get_parentNode(top.put()), S_OK);
  DOMNodeType type;
  top->get_nodeType(&type);
  EXPECT_EQ(type, NODE_DOCUMENT);
  // The document keeps one root element.
  auto extra = Element(u"extra");
  // The refusal is about the position, not the node: extra is a valid element, but the document
  // already has r.
  EXPECT_EQ(doc->appendChild(extra.get(), nullptr), E_FAIL);

  // Removed nodes stay usable and can be inserted again before another node.
  ComPtr<IXMLDOMNode> x = Select(root.get(), u"x");
  ASSERT_EQ(root->removeChild(x.get(), nullptr), S_OK);
  ComPtr<IXMLDOMNode> parent;
  EXPECT_EQ(x->get_parentNode(parent.put()), S_FALSE);
  // x has already been taken out, so it is no longer a child of root, and a second removal is an
  // invalid argument.
  EXPECT_EQ(root->removeChild(x.get(), nullptr), E_INVALIDARG);
  // A plain VARIANT on purpose: it borrows z without adding a reference, and the Variant wrapper
  // would release one that was not taken.
  VARIANT before;
  VariantInit(&before);
  before.vt = VT_UNKNOWN;
  before.punkVal = z.get();
  EXPECT_EQ(y->insertBefore(x.get(), before, nullptr), S_OK);
  EXPECT_EQ(Xml(root.get()), u"<r a=\"1\" b=\"2\">text<y><x/><z/></y></r>");

  // Selections from a detached node stay within it.
  auto loose = Element(u"loose");
  auto inner = Element(u"x");
  Append(loose.get(), inner.get());
  ComPtr<IXMLDOMNodeList> found;
  ASSERT_EQ(loose->selectNodes(u"//x", found.put()), S_OK);
  found->get_length(&length);
  EXPECT_EQ(length, 1);
  ASSERT_EQ(doc->selectNodes(u"//x", found.put()), S_OK);
  found->get_length(&length);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(doc->selectNodes(u"((", found.put()), E_FAIL);
  // The expression is valid XPath but yields a number, so there is nothing to put in a node list.
  EXPECT_EQ(doc->selectNodes(u"count(//x)", found.put()), E_FAIL);  // no node set
}

// Each kind of object answers its own interfaces with one identity; only an
// element node answers IXMLDOMElement.
TEST_F(XmlDom, ObjectsAnswerTheirOwnInterfacesWithOneIdentity) {
  using vantrel::testing::ExpectInterfaces;
  ASSERT_TRUE(Load(u"<a x='1'>text</a>"));
  // The first list holds interfaces the object has to answer, the second some that belong to other
  // kinds of object and have to be refused.
  ExpectInterfaces(doc.get(), {IID_IXMLDOMNode, IID_IXMLDOMDocument}, {IID_IXMLDOMElement, IID_IXMLDOMNodeList});

  ComPtr<IXMLDOMNode> element = Select(doc.get(), u"a");
  ASSERT_TRUE(element);
  ExpectInterfaces(element.get(), {IID_IXMLDOMNode, IID_IXMLDOMElement}, {IID_IXMLDOMDocument});

  ComPtr<IXMLDOMNode> text;
  ASSERT_EQ(element->get_firstChild(text.put()), S_OK);
  ExpectInterfaces(text.get(), {IID_IXMLDOMNode}, {IID_IXMLDOMElement, IID_IXMLDOMDocument});

  ComPtr<IXMLDOMNamedNodeMap> attributes;
  ASSERT_EQ(element->get_attributes(attributes.put()), S_OK);
  ExpectInterfaces(attributes.get(), {IID_IXMLDOMNamedNodeMap}, {IID_IXMLDOMNodeList, IID_IXMLDOMNode});
  ComPtr<IXMLDOMNode> attribute;
  ASSERT_EQ(attributes->get_item(0, attribute.put()), S_OK);
  ExpectInterfaces(attribute.get(), {IID_IXMLDOMNode}, {IID_IXMLDOMElement});

  ComPtr<IXMLDOMNodeList> children;
  ASSERT_EQ(element->get_childNodes(children.put()), S_OK);
  ExpectInterfaces(children.get(), {IID_IXMLDOMNodeList}, {IID_IXMLDOMNamedNodeMap, IID_IXMLDOMNode});

  // A failed load provides a parse error with content for the last check. It comes at the end
  // because it also discards the tree used above.
  EXPECT_FALSE(Load(u"<a><b></a>"));
  ComPtr<IXMLDOMParseError> error;
  ASSERT_EQ(doc->get_parseError(error.put()), S_OK);
  ExpectInterfaces(error.get(), {IID_IXMLDOMParseError}, {IID_IXMLDOMNode});
}

}  // namespace
