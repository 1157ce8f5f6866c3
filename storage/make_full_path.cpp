#include "storage/make_full_path.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/shell/code_page.h"
#include "platform/shell/last_error.h"
#include "platform/shell/os_path.h"
#include "platform/shell/path_functions.h"

bool MakeFullPath(LPCSTR name, LPCWSTR folder, LPWSTR out) {
  if (!name || !*name || !out) return false;
  const int bytes = int(std::strlen(name));
  const int units = MultiByteToWideChar(CP_THREAD_ACP, 0, name, bytes, nullptr, 0);
  std::vector<WCHAR> wide;
  if (units > 0) wide.assign(size_t(units) + 1, 0);
  if (units <= 0 || MultiByteToWideChar(CP_THREAD_ACP, 0, name, bytes, wide.data(), units) != units) {
    if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY) throw std::bad_alloc();
    return false;
  }

  if (!PathCombineW(out, folder, wide.data())) return false;
  if (!PathFileExistsW(out)) {
    // Like the allocations above, a lack of memory is not a missing file.
    if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY) throw std::bad_alloc();
    return false;
  }

  const std::u16string spelled = ResolvePathSpelling(out);
  if (spelled.size() >= MAX_PATH) return false;
  spelled.copy(out, spelled.size());
  out[spelled.size()] = 0;
  return true;
}
