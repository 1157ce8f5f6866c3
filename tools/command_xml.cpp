// vantrel xml export FILE [-o OUT] and vantrel xml import IN.xml -o OUT: the
// XML form of a document.
#include <cstdio>
#include <filesystem>
#include <string>

#include "model/model3d_descr.h"
#include "platform/com/owners.h"
#include "platform/com/utf.h"
#include "platform/shell/os_path.h"
#include "platform/xml/xmldom.h"
#include "tools/command.h"
#include "tools/document_edit.h"
#include "tools/output.h"

namespace vantrel::cli {
namespace {

Variant PathVariant(const std::u16string& path) {
  Variant v;
  v->vt = VT_BSTR;
  v->bstrVal = SysAllocString(path.c_str());
  return v;
}

int Export(const std::string& file, const std::string& out) {
  CModel3DDescr doc;
  HRESULT hr = doc.LoadFromFile(FromUtf8(file).c_str());
  if (FAILED(hr)) return ReportFailure("cannot load " + file, hr);
  for (const LoadIssue& issue : doc.GetLoadIssues())
    std::fprintf(stderr, "vantrel: warning: %s: %s could not be read and is left out: %s\n", file.c_str(),
                 ToUtf8(issue.element).c_str(), DescribeHResult(issue.hr).c_str());
  if (doc.GetTextureCount() || doc.GetPreviewCount() || doc.GetDataItemCount())
    std::fprintf(stderr,
                 "vantrel: note: the XML form does not carry textures (%u), previews (%u) or data items (%u)\n",
                 doc.GetTextureCount(), doc.GetPreviewCount(), doc.GetDataItemCount());

  ComPtr<IXMLDOMDocument> xml;
  hr = CreateXMLDOMDocument(xml.put());
  if (FAILED(hr)) return ReportFailure("cannot create the XML document", hr);
  hr = doc.SaveToXml(xml.get(), xml.get(), nullptr);
  if (FAILED(hr)) return ReportFailure("cannot write the XML form", hr);

  if (out.empty()) {
    BStr text;
    hr = xml->get_xml(text.put());
    if (FAILED(hr)) return ReportFailure("cannot write the XML form", hr);
    PrintOut("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n%s\n", ToUtf8(text.str()).c_str());
    return kExitOk;
  }
  hr = xml->save(*PathVariant(FromUtf8(out)).get());
  if (FAILED(hr)) return ReportFailure("cannot write " + out, hr);
  return kExitOk;
}

int Import(const std::string& in, const std::string& out) {
  std::error_code error;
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
  if (xml->get_documentElement(root.put()) != S_OK || !root) {
    std::fprintf(stderr, "vantrel: %s: the document has no element\n", in.c_str());
    return kExitFailed;
  }
  CModel3DDescr doc;
  hr = doc.LoadFromXml(root.get());
  if (FAILED(hr)) return ReportFailure("cannot read the XML form in " + in, hr);
  // Saved as an edit is: atomically, over the target of a link, in turn.
  return SaveInPlace(doc, out);
}

int RunXml(const Args& args) {
  if (args.empty()) throw UsageError{"no subcommand given (export or import)"};
  const std::string& what = args[0];
  if (what != "export" && what != "import") throw UsageError{"unknown subcommand '" + what + "'"};
  std::string file, out;
  bool haveOut = false;
  OptionScan options;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options.EndsOptions(a)) {
      continue;
    } else if (options.Is(a, "-o") || options.Is(a, "--output")) {
      if (i + 1 >= args.size()) throw UsageError{a + " needs a file name"};
      out = args[++i];
      haveOut = true;
    } else if (options.IsOption(a)) {
      throw UsageError{"unknown option '" + a + "'"};
    } else if (file.empty()) {
      file = a;
    } else {
      throw UsageError{"more than one input file given"};
    }
  }
  if (file.empty()) throw UsageError{"no input file given"};
  if (haveOut && out.empty()) throw UsageError{"empty output file name"};
  if (what == "export") return Export(file, out);
  if (!haveOut) throw UsageError{"import needs -o OUT"};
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
