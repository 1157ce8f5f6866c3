// vantrel set FILE NAME=VALUE...: sets attributes and saves the file in place.
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/owners.h"
#include "platform/com/utf.h"
#include "tools/arguments.h"
#include "tools/command.h"
#include "tools/descriptor_document.h"
#include "tools/document_edit.h"

namespace vantrel::cli {
namespace {

// 1 to 8 hexadecimal digits: a "Version" that reads back as the number given.
bool IsHexVersion(const std::string& text) {
  // The empty text needs its own test, as the loop below would accept it. "100" and "0000001F"
  // pass; "0x10" fails on the x, and nine digits fail on length.
  if (text.empty() || text.size() > 8) return false;
  // The cast matters because std::isxdigit is undefined for negative values, which a plain char
  // can hold for non-ASCII bytes.
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The descriptor's SetAttribute with a text value.
HRESULT SetTextAttribute(const DescriptorDocument& doc, const std::u16string& name, const std::u16string& value) {
  BStr nameText = BStr::Copy(name);
  Variant valueText;
  // The explicit length makes an empty value, as in "NAME=", a real zero-length string, so a null
  // pointer below can only mean that memory ran out.
  valueText->bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
  if (!nameText.get() || !valueText->bstrVal) return E_OUTOFMEMORY;
  valueText->vt = VT_BSTR;
  return doc.OnDescriptor([&](auto* descriptor) { return descriptor->SetAttribute(nameText.get(), valueText.get()); });
}

// Checks every argument before opening the file, then applies all settings in memory and saves
// once.
int RunSet(const Args& args) {
  const ParsedArguments given = ParseArguments(args, {{"--force"}});
  const Args& operands = given.Operands();
  if (operands.empty()) throw UsageError{"no FILE given"};
  const std::string& file = operands[0];
  std::vector<std::pair<std::u16string, std::u16string>> settings;
  for (size_t i = 1; i < operands.size(); ++i) {
    const std::string& a = operands[i];
    // Splits at the first '=', so "Title=a=b" sets Title to "a=b".
    size_t eq = a.find('=');
    if (eq == std::string::npos) throw UsageError{"'" + a + "' is not NAME=VALUE"};
    if (eq == 0) throw UsageError{"empty attribute name in '" + a + "'"};
    // Compares the whole name, case included: "Versions=x" is not checked here.
    if (a.compare(0, eq, "Version") == 0 && !IsHexVersion(a.substr(eq + 1)))
      throw UsageError{"Version must be 1 to 8 hexadecimal digits, not '" + a.substr(eq + 1) + "'"};
    // Order and duplicates are kept, so when a name is given twice its last value is set last.
    settings.emplace_back(FromUtf8(a.substr(0, eq)), FromUtf8(a.substr(eq + 1)));
  }
  if (settings.empty()) throw UsageError{"no NAME=VALUE given"};

  DescriptorDocument doc;
  const bool force = given.Has("--force");
  int status = doc.Open(DescriptorClassOfName(file), file,
                        [&](CModel3DDescr& document) { return LoadForEdit(file, force, &document); });
  if (status != kExitOk) return status;

  // The first failure returns before the save, so FILE gets either all the settings or none.
  for (const auto& [name, value] : settings) {
    HRESULT hr = SetTextAttribute(doc, name, value);
    if (FAILED(hr)) return ReportFailure("cannot set " + ToUtf8(name) + " in " + file, hr);
  }
  return doc.Save();
}

// RunSet takes the text before each '=' as a name, so the usage needs no list of attributes.
const CommandRegistration kSet({
    "set",
    "set [--force] [--] FILE NAME=VALUE...",
    "Sets attributes of an M3D or M4D file and saves it in place; the file is\n"
    "replaced whole, so an interrupted save leaves the old file.\n"
    "\n"
    "A save writes only what the document keeps. When the file holds members\n"
    "that could not be read, or elements that are no part of a document, set\n"
    "names them and refuses (exit 1), unless --force is given.\n"
    "\n"
    "Version, the format version, takes 1 to 8 hexadecimal digits. After --\n"
    "every argument is FILE or NAME=VALUE, also one that starts with '-'.\n"
    "\n"
    "Loading adds the attribute OriginalFilename (the path given) when the file\n"
    "has none; it is saved with the other attributes.\n",
    RunSet,
});

}  // namespace
}  // namespace vantrel::cli
