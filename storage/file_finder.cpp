#include "storage/file_finder.h"

#include "platform/shell/os_path.h"

FileFinder::FileFinder(const std::u16string& folder, const std::u16string& pattern) : search_path_(folder) {
  if (search_path_.empty() || !IsPathSeparator(search_path_.back())) search_path_ += u'\\';
  search_path_ += pattern;
}

FileFinder::~FileFinder() {
  if (search_ != INVALID_HANDLE_VALUE) FindClose(search_);
}

bool FileFinder::NextFile(std::u16string& name) {
  for (;;) {
    if (first_step_) {
      first_step_ = false;
      search_ = FindFirstFileW(search_path_.c_str(), &data_);
      if (search_ == INVALID_HANDLE_VALUE) return false;
    } else {
      if (search_ == INVALID_HANDLE_VALUE) return false;  // not started, or already exhausted
      if (!FindNextFileW(search_, &data_)) {
        FindClose(search_);
        search_ = INVALID_HANDLE_VALUE;
        return false;
      }
    }
    if (data_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    name.assign(data_.cFileName);
    return true;
  }
}
