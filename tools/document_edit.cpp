#include "tools/document_edit.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "model/element_scan.h"
#include "platform/cfb/storage_api.h"
#include "platform/com/utf.h"
#include "platform/shell/os_path.h"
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

// The file a save to path writes: path with every symbolic link along the
// chain at its end followed. False for a loop.
bool FollowLinks(std::filesystem::path path, std::filesystem::path* target) {
  constexpr int kMostLinks = 40;  // as the kernel allows
  for (int i = 0; i < kMostLinks; ++i) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec)) {
      *target = path;
      return true;
    }
    std::filesystem::path next = std::filesystem::read_symlink(path, ec);
    if (ec) return false;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return false;
}

}  // namespace

bool FileIsThere(const std::string& file) {
  struct stat info;
  return ::lstat(ResolvePathForOs(FromUtf8(file)).c_str(), &info) == 0;
}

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
  std::filesystem::path target;
  if (!FollowLinks(ResolvePathForOs(FromUtf8(file)), &target))
    return ReportFailure("cannot follow the links of " + file, HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME));
  // The document's save writes a new file beside the old one and renames it
  // into place, keeping the old file's mode.
  HRESULT hr = doc.SaveToFile(FromUtf8(target.string()).c_str());
  if (FAILED(hr)) return ReportFailure("cannot save " + file, hr);
  return kExitOk;
}

}  // namespace vantrel::cli
