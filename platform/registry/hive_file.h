// One hive kept in its text file. Readers never block: writers replace the
// file by renaming a fully written and synced temporary file over it. Writers
// take an exclusive flock on a lock file beside the hive and re-read the hive
// first when another process has replaced it since, so concurrent writers
// never lose each other's changes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/registry/key_tree.h"

namespace vantrel::registry {

class HiveFile {
 public:
  // The hive file is <folder>/<rootName>.reg, its lock <folder>/<rootName>.reg.lock.
  HiveFile(std::string folder, std::u16string rootName);
  ~HiveFile();
  HiveFile(const HiveFile&) = delete;
  HiveFile& operator=(const HiveFile&) = delete;

  // Brings root() up to date with the file (a missing file is an empty hive).
  // ERROR_BADDB when the file is not a readable hive; message() says why.
  DWORD Refresh();

  // Under the inter-process lock, refreshes the tree and runs change on it.
  // When change succeeds and reports a modification, the new hive is on disk
  // before Modify returns. change must leave the tree untouched when it fails.
  // If writing fails, the tree is read again from the file.
  DWORD Modify(const std::function<DWORD(Key& root, bool* changed)>& change);

  Key& root() { return *root_; }
  const std::string& path() const { return path_; }
  // Describes the last failure of Refresh or Modify.
  const std::string& message() const { return message_; }
  // Modification time of the hive file (zero when there is none).
  FILETIME LastWriteTime() const;

 private:
  struct Identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long mtimeSeconds = 0;
    long mtimeNanoseconds = 0;
  };

  DWORD Load();
  DWORD ModifyLocked(const std::function<DWORD(Key& root, bool* changed)>& change);
  DWORD Write();
  DWORD Fail(DWORD error, const std::string& what, int errnoValue);
  void RemoveStaleTemporaries();
  void HoldOpen(int fd);

  std::string folder_;
  std::u16string rootName_;
  std::string path_;
  std::unique_ptr<Key> root_;
  Identity identity_;
  // The loaded file stays open so its inode number cannot be reused by a later
  // file while we compare against it.
  int heldFd_ = -1;
  bool loaded_ = false;
  bool broken_ = false;
  std::string brokenMessage_;
  std::string message_;
};

// The folder of the hive files: $VANTREL_REGISTRY, else
// $XDG_CONFIG_HOME/vantrel/registry, else ~/.config/vantrel/registry; empty
// when none can be found.
std::string RegistryFolder();

// Creates the folder and its parents as needed.
bool MakeFolders(const std::string& folder);

// Called after the temporary file of a write is complete and synced, just
// before it is renamed over the hive. Tests use it to stop a process there.
void SetHiveWriteHookForTesting(void (*hook)());

}  // namespace vantrel::registry
