#include "tools/document_edit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "model/element_scan.h"
#include "platform/cfb/storage_api.h"
#include "platform/com/utf.h"
#include "platform/shell/os_path.h"
#include "tools/command.h"

namespace vantrel::cli {
namespace {

// How long an edit waits for another one of the same file to end.
constexpr auto kLongestWait = std::chrono::seconds(5);

// Files this process holds for an edit, by the path of the file itself: an
// open file with an exclusive flock, which other editors wait for. Share
// modes are kept with other locks, so the edit's own load and save pass.
std::map<std::string, int>& Holds() {
  static std::map<std::string, int> holds;
  return holds;
}

// Holds the file at target for an edit, waiting for another editor's turn
// to end. Once the lock is taken the path must still name the file locked:
// an edit that went before replaced it with a new file, which is held then.
// S_OK also when there is no file to hold yet (a new one is created).
HRESULT HoldForEdit(const std::string& target) {
  if (Holds().count(target)) return S_OK;
  const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
  for (;;) {
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return S_OK;  // nothing to hold; the load or save reports why
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? STG_E_SHAREVIOLATION : S_OK;  // a file system without these locks: no hold
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && ::stat(target.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      Holds()[target] = fd;
      return S_OK;
    }
    ::close(fd);  // replaced meanwhile: hold the file now there
    if (std::chrono::steady_clock::now() >= deadline) return STG_E_SHAREVIOLATION;
  }
}

void ReleaseHold(const std::string& target) {
  auto it = Holds().find(target);
  if (it == Holds().end()) return;
  ::close(it->second);
  Holds().erase(it);
}

// The key of an edit's hold. Opening it follows its links, so every
// spelling of a file holds the same file.
std::string EditTarget(const std::string& file) { return ResolvePathForOs(FromUtf8(file)); }

int ReportBusy(const std::string& file, HRESULT hr) {
  return ReportFailure(file + " is being edited by another process; try again", hr);
}

}  // namespace

bool FileIsThere(const std::string& file) {
  struct stat info;
  return ::lstat(ResolvePathForOs(FromUtf8(file)).c_str(), &info) == 0;
}

int LoadForEdit(const std::string& file, bool force, CModel3DDescr* doc) {
  std::u16string path = FromUtf8(file);
  HRESULT hr = HoldForEdit(EditTarget(file));
  if (FAILED(hr)) return ReportBusy(file, hr);
  // One open of the file serves the load and the look for elements that a
  // save would not write again.
  ComPtr<IStorage> storage;
  hr = CModel3DDescr::OpenFile(path.c_str(), storage.put());
  if (SUCCEEDED(hr)) hr = doc->LoadFromOpenFile(storage.get(), path.c_str());
  if (FAILED(hr)) return ReportFailure("cannot load " + file, hr);
  const std::vector<std::u16string> unkept = UnkeptElements(storage.get());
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

int LoadForReading(const std::string& file, CModel3DDescr* doc) {
  HRESULT hr = doc->LoadFromFile(FromUtf8(file).c_str());
  if (FAILED(hr)) return ReportFailure("cannot load " + file, hr);
  WarnOfLeftOut(file, *doc);
  return kExitOk;
}

void WarnOfLeftOut(const std::string& file, const CModel3DDescr& doc) {
  for (const LoadIssue& issue : doc.GetLoadIssues())
    std::fprintf(stderr, "vantrel: warning: %s: %s could not be read and is left out: %s\n", file.c_str(),
                 ToUtf8(issue.element).c_str(), DescribeHResult(issue.hr).c_str());
}

int SaveInPlace(CModel3DDescr& doc, const std::string& file) {
  return SaveInPlace([&doc](const std::u16string& path) { return doc.SaveToFile(path.c_str()); }, file);
}

int SaveInPlace(const std::function<HRESULT(const std::u16string& path)>& save, const std::string& file) {
  const std::string target = EditTarget(file);
  HRESULT hr = HoldForEdit(target);
  if (FAILED(hr)) return ReportBusy(file, hr);
  // The document's save writes a new file beside the old one (beside the
  // target of a symbolic link) and renames it into place, keeping the old
  // file's mode and owner.
  hr = save(FromUtf8(file));
  // The file in place is a new one: the next editor takes its turn on it.
  ReleaseHold(target);
  if (FAILED(hr)) return ReportFailure("cannot save " + file, hr);
  return kExitOk;
}

}  // namespace vantrel::cli
