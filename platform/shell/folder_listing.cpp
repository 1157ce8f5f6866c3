/*
 * Lists a folder through the POSIX directory calls and picks from such a listing the entry that
 * equals a name when case is ignored. Each lookup reads the folder anew.
 */
#include "platform/shell/folder_listing.h"

#include <dirent.h>

#include <cerrno>
#include <memory>
#include <new>

#include "platform/com/utf.h"
#include "platform/shell/text_case.h"

std::vector<std::string> ListOsFolder(const std::string& folder) {
  std::vector<std::string> names;
  // Closed also when a name lacks memory.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.empty() ? "." : folder.c_str()), &closedir);
  // A folder that cannot be read for want of memory is not an empty one.
  if (!dir && errno == ENOMEM) throw std::bad_alloc();
  // Any other failure, such as a missing folder, reads as empty.
  if (!dir) return names;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

std::optional<std::string> FindEntryIgnoringCase(const std::string& folder, std::u16string_view name) {
  std::optional<std::string> best;
  std::u16string best_wide;
  for (std::string& entry : ListOsFolder(folder)) {
    std::u16string wide = FromUtf8(entry);
    if (!EqualsIgnoringCase(wide, name)) continue;
    // Names equal in upper case are settled by their bytes, so the order of readdir does not
    // matter: "Tex.BMP" wins over "tEX.bmp".
    if (!best || LessIgnoringCase(wide, best_wide) ||
        (!LessIgnoringCase(best_wide, wide) && entry < *best)) {
      best = std::move(entry);
      best_wide = std::move(wide);
    }
  }
  return best;
}
