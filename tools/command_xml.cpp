// vantrel xml export FILE [-o OUT] and vantrel xml import IN.xml -o OUT: the
// XML form of a document.
#include <cstdio>
#include <filesystem>
#include <string>

#include "model/light_emitting_obj_data.h"
#include "model/model3d_descr.h"
#include "platform/com/owners.h"
#include "platform/com/utf.h"
#include "platform/shell/os_path.h"
#include "platform/xml/xmldom.h"
#include "tools/arguments.h"
#include "tools/command.h"
#include "tools/document_edit.h"
#include "tools/output.h"

namespace vantrel::cli {
namespace {

// Converts a document between its stored form and XML, in both directions. RunXml checks the
// arguments and calls Export or Import. Export loads the document, builds a DOM from it, compares
// the two to warn of names and attributes that did not get through, and then prints or saves the
// DOM. Import parses the XML into a DOM, fills a fresh document from the root element, and saves
// that as the output file. Notes, warnings and the messages written here go to stderr, apart from
// the XML itself.
Variant PathVariant(const std::u16string& path) {
  Variant v;
  v->vt = VT_BSTR;
  v->bstrVal = SysAllocString(path.c_str());
  return v;
}

// The child element of `parent` with the name, the index-th of that name.
ComPtr<IXMLDOMElement> ChildElement(IXMLDOMElement* parent, const std::u16string& name, size_t index) {
  ComPtr<IXMLDOMNodeList> children;
  // A null parent gives an empty result, so a caller can pass on the outcome of an earlier lookup
  // unchecked.
  if (!parent || FAILED(parent->get_childNodes(children.put())) || !children) return {};
  LONG count = 0;
  children->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> node;
    BStr node_name;
    if (children->get_item(i, node.put()) != S_OK || FAILED(node->get_nodeName(node_name.put()))) continue;
    // The right side runs only when the name matches, so index counts down matching children
    // alone. With index 1 and children A, L, L, the first L sees 1 and is passed over, and the
    // second sees 0 and is taken.
    if (node_name.str() != name || index-- != 0) continue;
    ComPtr<IXMLDOMElement> element;
    node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(element.put()));
    return element;
  }
  return {};
}

bool HasAttribute(IXMLDOMElement* element, const std::u16string& name) {
  if (!element) return false;
  Variant value;
  // getAttribute answers S_FALSE, which is a success code, for an attribute that is not there, so
  // the test is for S_OK exactly. An attribute with an empty value counts as present.
  return element->getAttribute(name.c_str(), value.get()) == S_OK && value->vt == VT_BSTR;
}

// A name or value for a message: control characters as \xNN.
std::string Printable(const std::u16string& text) {
  std::string out;
  size_t run = 0;  // start of the characters not yet written
  // Runs one step past the last character, so the final run is written by the same code as the
  // others.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] >= 0x20) continue;
    // Writes the plain characters gathered since the last control character. For the three
    // characters a, 0x01, b it writes "a" at i = 1, then the escape "\x01", and "b" at i = 3.
    // After a trailing control character run equals the size, which gives an empty piece.
    out += ToUtf8(std::u16string_view(text).substr(run, i - run));
    if (i < text.size()) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(text[i]));
      out += escaped;
    }
    run = i + 1;
  }
  return out;
}

// Why the DOM refused an attribute: its name, when a scratch element does
// not take that name with an empty value, else its value.
const char* RefusalReason(IXMLDOMDocument* xml, const std::u16string& name) {
  ComPtr<IXMLDOMElement> scratch;
  Variant empty;
  empty->vt = VT_BSTR;
  empty->bstrVal = SysAllocString(u"");
  // createElement does not insert the new element into the tree, so this trial leaves the exported
  // document as it was.
  if (SUCCEEDED(xml->createElement(u"scratch", scratch.put())) && scratch &&
      SUCCEEDED(scratch->setAttribute(name.c_str(), *empty.get()))) {
    return "its value holds a character XML cannot hold";
  }
  return "its name is no XML name";
}

// Warns for each attribute entry and LEO name that the XML form left out.
void WarnLeftOut(IXMLDOMDocument* xml, IXMLDOMElement* model, const CModel3DDescr& doc, const std::string& file) {
  // If there is no such element the pointer stays empty, HasAttribute answers false, and each
  // entry of the store is warned about.
  ComPtr<IXMLDOMElement> attributes = ChildElement(model, u"Attributes", 0);
  for (const auto& [name, value] : doc.GetAttributeStore()) {
    if (HasAttribute(attributes.get(), name)) continue;
    std::fprintf(stderr, "vantrel: warning: %s: the attribute \"%s\" is left out of the XML form: %s\n", file.c_str(),
                 Printable(name).c_str(), RefusalReason(xml, name));
  }
  const CLightEmittingObjData* leo = doc.GetLeoData();
  // A document may have no LEO data, hence the test of leo in the loop condition. LEO i is matched
  // with the i-th LightEmittingObjData element, so the two must keep the same order.
  for (uint32_t i = 0; leo && i < leo->GetCount(); ++i) {
    const std::u16string& name = leo->GetRecord(i)->Name;
    ComPtr<IXMLDOMElement> element = ChildElement(model, u"LightEmittingObjData", i);
    // An empty name loses nothing by being absent, so it gives no warning.
    if (!element || name.empty() || HasAttribute(element.get(), u"Name")) continue;
    std::fprintf(stderr,
                 "vantrel: warning: %s: the name \"%s\" of LEO %u is left out of the XML form: it holds a character "
                 "XML cannot hold\n",
                 file.c_str(), Printable(name).c_str(), i);
  }
}

int Export(const std::string& file, const std::string& out) {
  CModel3DDescr doc;
  if (int status = LoadForReading(file, &doc); status != kExitOk) return status;
  // Sent to stderr, so that XML written to stdout can be piped on without this note in it.
  if (doc.GetTextureCount() || doc.GetPreviewCount() || doc.GetDataItemCount())
    std::fprintf(stderr,
                 "vantrel: note: the XML form does not carry textures (%u), previews (%u) or data items (%u)\n",
                 doc.GetTextureCount(), doc.GetPreviewCount(), doc.GetDataItemCount());

  ComPtr<IXMLDOMDocument> xml;
  HRESULT hr = CreateXMLDOMDocument(xml.put());
  if (FAILED(hr)) return ReportFailure("cannot create the XML document", hr);
  ComPtr<IXMLDOMElement> model;
  hr = doc.SaveToXml(xml.get(), xml.get(), model.put());
  if (FAILED(hr)) return ReportFailure("cannot write the XML form", hr);
  // Has to follow SaveToXml, since it finds what was left out by looking for it in the finished
  // tree.
  WarnLeftOut(xml.get(), model.get(), doc, file);

  if (out.empty()) {
    BStr text;
    hr = xml->get_xml(text.put());
    if (FAILED(hr)) return ReportFailure("cannot write the XML form", hr);
    // get_xml returns UTF-16 text and the output is converted to UTF-8, so the declaration naming
    // that encoding is written here by hand.
    PrintOut("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n%s\n", ToUtf8(text.str()).c_str());
    return kExitOk;
  }
  // The temporary Variant holding the path lives until the end of this statement, and so outlasts
  // the save call.
  hr = xml->save(*PathVariant(FromUtf8(out)).get());
  if (FAILED(hr)) return ReportFailure("cannot write " + out, hr);
  return kExitOk;
}

int Import(const std::string& in, const std::string& out) {
  std::error_code error;
  // The error_code overload does not throw. A path that cannot be examined counts as no folder
  // here and goes on to load, which deals with it.
  if (std::filesystem::is_directory(ResolvePathForOs(FromUtf8(in)), error)) {
    std::fprintf(stderr, "vantrel: %s is a folder, not an XML file\n", in.c_str());
    return kExitFailed;
  }
  ComPtr<IXMLDOMDocument> xml;
  HRESULT hr = CreateXMLDOMDocument(xml.put());
  if (FAILED(hr)) return ReportFailure("cannot create the XML document", hr);
  VARIANT_BOOL ok = VARIANT_FALSE;
  hr = xml->load(*PathVariant(FromUtf8(in)).get(), &ok);
  if (FAILED(hr)) return ReportFailure("cannot read " + in, hr);
  // Text that does not parse makes load answer S_FALSE, which FAILED lets through, so the flag is
  // tested as well. The position stays 0:0 when there is no parse error object.
  if (ok != VARIANT_TRUE) {
    ComPtr<IXMLDOMParseError> error;
    xml->get_parseError(error.put());
    BStr reason;
    LONG line = 0, column = 0;
    if (error) {
      error->get_reason(reason.put());
      error->get_line(&line);
      error->get_linepos(&column);
    }
    std::fprintf(stderr, "vantrel: %s:%d:%d: not well-formed XML: %s\n", in.c_str(), int(line), int(column),
                 ToUtf8(reason.str()).c_str());
    return kExitFailed;
  }
  ComPtr<IXMLDOMElement> root;
  // A document without a root element answers S_FALSE here, not a failure code.
  if (xml->get_documentElement(root.put()) != S_OK || !root) {
    std::fprintf(stderr, "vantrel: %s: the document has no element\n", in.c_str());
    return kExitFailed;
  }
  CModel3DDescr doc;
  // The whole document is read before the output is touched, so a failed import leaves an existing
  // OUT as it was.
  hr = doc.LoadFromXml(root.get());
  if (FAILED(hr)) return ReportFailure("cannot read the XML form in " + in, hr);
  // Saved as an edit is: atomically, over the target of a link, in turn.
  return SaveInPlace(doc, out);
}

int RunXml(const Args& args) {
  const ParsedArguments given = ParseArguments(args, {{"-o", "--output", "a file name"}});
  const Args& operands = given.Operands();
  // The subcommand is checked before the operand count, so "xml foo" complains about foo and not
  // about a missing file.
  if (operands.empty()) throw UsageError{"no subcommand given (export or import)"};
  const std::string& what = operands[0];
  if (what != "export" && what != "import") throw UsageError{"unknown subcommand '" + what + "'"};
  if (operands.size() < 2) throw UsageError{"no input file given"};
  if (operands.size() > 2) throw UsageError{"more than one input file given"};
  const std::string& file = operands[1];
  // Empty when -o is not given. Export then writes to stdout, while import refuses, as its result
  // is a binary compound file.
  const std::string& out = given.Value("-o");
  if (what == "export") return Export(file, out);
  if (out.empty()) throw UsageError{"import needs -o OUT"};
  return Import(file, out);
}

const CommandRegistration kXml({
    "xml",
    "xml export FILE [-o OUT] | xml import IN.xml -o OUT",
    "The XML form of a document, with the \"Model3D\" element as the root.\n"
    "\n"
    "  export FILE [-o OUT]   writes the XML form of an M3D or M4D file to OUT\n"
    "                         (UTF-8), or to stdout.\n"
    "  import IN.xml -o OUT   reads the XML form and writes the document as a\n"
    "                         compound file OUT.\n"
    "\n"
    "The XML form carries the attributes, the geometry (base64), the LEOs and\n"
    "the transformation. It does not carry textures, previews or data items:\n"
    "an M4D file's XML form holds only the composite's own members, and its\n"
    "data items are lost on export (export says what it leaves out).\n",
    RunXml,
});

}  // namespace
}  // namespace vantrel::cli
