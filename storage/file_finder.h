// Listing the files of a folder that match a wildcard pattern, one name at a
// time, in the order the folder search delivers them. Folders are passed
// over. One object serves one search and is not restartable.
#pragma once

#include <string>

#include "platform/shell/find_file.h"

class FileFinder {
 public:
  // Builds the search path: the folder, a separator when the folder does not
  // end with one (`\` or `/`), then the pattern. Nothing is looked up yet.
  FileFinder(const std::u16string& folder, const std::u16string& pattern);
  // Ends the search.
  ~FileFinder();
  FileFinder(const FileFinder&) = delete;
  FileFinder& operator=(const FileFinder&) = delete;

  // The next file's name (without its folder): the first call starts the
  // search, later calls continue it. False once the search is exhausted, or
  // at once when it could not start.
  bool NextFile(std::u16string& name);

  const std::u16string& SearchPath() const { return search_path_; }

 private:
  std::u16string search_path_;
  WIN32_FIND_DATAW data_{};
  HANDLE search_ = INVALID_HANDLE_VALUE;
  bool first_step_ = true;
};
