#include "tools/document_edit.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "model/element_scan.h"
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

}  // namespace

int LoadForEdit(const std::string& file, bool force, CModel3DDescr* doc) {
  std::u16string path = FromUtf8(file);
  HRESULT hr = doc->LoadFromFile(path.c_str());
  if (FAILED(hr)) return ReportFailure("cannot load " + file, hr);

  std::vector<std::u16string> unkept;
  hr = FindUnkept(path, &unkept);
  if (FAILED(hr)) return ReportFailure("cannot read " + file, hr);
  bool losing = !doc->GetLoadIssues().empty() || !unkept.empty();
  const char* level = force ? "warning" : "error";
  for (const LoadIssue& issue : doc->GetLoadIssues())
    std::fprintf(stderr, "vantrel: %s: %s: %s could not be read and would be lost: %s\n", level, file.c_str(),
                 ToUtf8(issue.element).c_str(), DescribeHResult(issue.hr).c_str());
  for (const std::u16string& element : unkept)
    std::fprintf(stderr, "vantrel: %s: %s: %s is not part of a document and would be lost\n", level, file.c_str(),
                 ToUtf8(element).c_str());
  if (losing && !force) {
    std::fprintf(stderr, "vantrel: %s left unchanged; --force saves it without what is named above\n", file.c_str());
    return kExitFailed;
  }
  return kExitOk;
}

int SaveInPlace(CModel3DDescr& doc, const std::string& file) {
  std::filesystem::path target(file);
  std::filesystem::path temporary = target;
  temporary += ".vantrel-new";
  HRESULT hr = doc.SaveToFile(FromUtf8(temporary.string()).c_str());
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

}  // namespace vantrel::cli
