// vantrel new FILE: creates an empty document, an M3D or an M4D by the
// file's extension, saved by the document object as a host would.
#include <cstdio>
#include <string>

#include "platform/com/utf.h"
#include "tools/automation_objects.h"
#include "tools/arguments.h"
#include "tools/command.h"
#include "tools/document_edit.h"

namespace vantrel::cli {
namespace {

// Saves a new, empty document of the interface's class to path.
template <class Descriptor>
HRESULT SaveEmpty(REFCLSID clsid, REFIID iid, const std::u16string& path) {
  ComPtr<Descriptor> doc;
  HRESULT hr = CreateAutomationObject(clsid, iid, &doc);
  if (FAILED(hr)) return hr;
  BStr name = BStr::Copy(path);
  if (!name.get()) return E_OUTOFMEMORY;
  return doc->SaveFile(name.get());
}

int RunNew(const Args& args) {
  const ParsedArguments given = ParseArguments(args, {{"--force"}});
  const bool force = given.Has("--force");
  const Args& operands = given.Operands();
  if (operands.empty()) throw UsageError{"no FILE given"};
  if (operands.size() > 1) throw UsageError{"more than one FILE given"};
  const std::string& file = operands[0];
  const DocumentKind kind = DocumentKindOf(file);
  if (kind == DocumentKind::kNone)
    throw UsageError{"FILE must end in .m3d or .m4d: '" + file + "'"};
  if (!force && FileIsThere(file)) {
    std::fprintf(stderr, "vantrel: %s already exists; --force replaces it\n", file.c_str());
    return kExitFailed;
  }
  if (kind == DocumentKind::kOneBody)
    return SaveInPlace(
        [](const std::u16string& path) { return SaveEmpty<IM3DDescr>(CLSID_M3DDescr, IID_IM3DDescr, path); }, file);
  return SaveInPlace(
      [](const std::u16string& path) { return SaveEmpty<IM4DDescr>(CLSID_M4DDescr, IID_IM4DDescr, path); }, file);
}

const CommandRegistration kNew({
    "new",
    "new [--force] [--] FILE",
    "Creates an empty document: an M3D file when FILE ends in .m3d, an M4D\n"
    "file when it ends in .m4d (in any case). An existing FILE is refused\n"
    "(exit 1) unless --force is given; then it is replaced whole, so an\n"
    "interrupted save leaves the old file.\n",
    RunNew,
});

}  // namespace
}  // namespace vantrel::cli
