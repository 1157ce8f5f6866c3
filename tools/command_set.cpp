// vantrel set FILE NAME=VALUE...: sets attributes and saves the file in place.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "model/element_scan.h"
#include "model/model3d_descr.h"
#include "platform/cfb/storage_api.h"
#include "platform/com/utf.h"
#include "tools/command.h"

namespace vantrel::cli {
namespace {

// Elements of the file that a save would not write again.
HRESULT FindUnkept(const std::u16string& path, std::vector<std::u16string>* unkept) {
  IStorage* storage = nullptr;
  HRESULT hr = StgOpenStorageEx(path.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, STGFMT_DOCFILE, 0, nullptr, nullptr,
                                IID_IStorage, reinterpret_cast<void**>(&storage));
  if (FAILED(hr)) return hr;
  *unkept = UnkeptElements(storage);
  storage->Release();
  return S_OK;
}

int RunSet(const Args& args) {
  std::string file;
  bool force = false;
  std::vector<std::pair<std::u16string, std::u16string>> settings;
  for (const std::string& a : args) {
    if (a == "--force") {
      force = true;
    } else if (!a.empty() && a[0] == '-') {
      throw UsageError{"unknown option '" + a + "'"};
    } else if (file.empty()) {
      file = a;
    } else {
      size_t eq = a.find('=');
      if (eq == std::string::npos) throw UsageError{"'" + a + "' is not NAME=VALUE"};
      if (eq == 0) throw UsageError{"empty attribute name in '" + a + "'"};
      settings.emplace_back(FromUtf8(a.substr(0, eq)), FromUtf8(a.substr(eq + 1)));
    }
  }
  if (file.empty()) throw UsageError{"no FILE given"};
  if (settings.empty()) throw UsageError{"no NAME=VALUE given"};

  std::u16string path = FromUtf8(file);
  CModel3DDescr doc;
  HRESULT hr = doc.LoadFromFile(path.c_str());
  if (FAILED(hr)) return ReportFailure("cannot load " + file, hr);

  std::vector<std::u16string> unkept;
  hr = FindUnkept(path, &unkept);
  if (FAILED(hr)) return ReportFailure("cannot read " + file, hr);
  bool losing = !doc.GetLoadIssues().empty() || !unkept.empty();
  for (const LoadIssue& issue : doc.GetLoadIssues())
    std::fprintf(stderr, "vantrel: %s: %s: %s could not be read and would be lost: %s\n",
                 force ? "warning" : "error", file.c_str(), ToUtf8(issue.element).c_str(),
                 DescribeHResult(issue.hr).c_str());
  for (const std::u16string& element : unkept)
    std::fprintf(stderr, "vantrel: %s: %s: %s is not part of a document and would be lost\n",
                 force ? "warning" : "error", file.c_str(), ToUtf8(element).c_str());
  if (losing && !force) {
    std::fprintf(stderr, "vantrel: %s left unchanged; --force saves it without what is named above\n", file.c_str());
    return kExitFailed;
  }

  for (const auto& [name, value] : settings) doc.SetAttribute(name, value);

  // Written beside the file and renamed over it, so that a failed save
  // leaves the old file as it was.
  std::filesystem::path target(file);
  std::filesystem::path temporary = target;
  temporary += ".vantrel-new";
  hr = doc.SaveToFile(FromUtf8(temporary.string()).c_str());
  std::error_code ec;
  if (FAILED(hr)) {
    std::filesystem::remove(temporary, ec);
    return ReportFailure("cannot save " + file, hr);
  }
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    return ReportFailure("cannot replace " + file, E_FAIL);
  }
  return kExitOk;
}

const CommandRegistration kSet({
    "set",
    "set FILE NAME=VALUE... [--force]",
    "Sets attributes of an M3D or M4D file and saves it in place; the file is\n"
    "replaced whole, so an interrupted save leaves the old file.\n"
    "\n"
    "A save writes only what the document keeps. When the file holds members\n"
    "that could not be read, or elements that are no part of a document, set\n"
    "names them and refuses (exit 1), unless --force is given.\n"
    "\n"
    "Loading adds the attribute OriginalFilename (the path given) when the file\n"
    "has none; it is saved with the other attributes.\n",
    RunSet,
});

}  // namespace
}  // namespace vantrel::cli
