#include "import/ansi_text.h"

#include <new>

#include "platform/com/hresult.h"
#include "platform/shell/code_page.h"
#include "platform/shell/last_error.h"

namespace {

// The empty text of bytes that do not convert; a conversion that ran out of
// memory fails the import that asked for it instead.
std::u16string Unconverted() {
  if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY) throw std::bad_alloc();
  return {};
}

}  // namespace

std::u16string WideFromAnsi(std::string_view text) {
  if (text.empty() || text.size() > size_t(INT32_MAX)) return {};
  const int bytes = int(text.size());
  const int units = MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, nullptr, 0);
  if (units <= 0) return Unconverted();
  std::u16string wide(size_t(units), u'\0');
  if (MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, wide.data(), units) != units) return Unconverted();
  return wide;
}
