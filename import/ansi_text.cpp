#include "import/ansi_text.h"

#include "platform/shell/code_page.h"

std::u16string WideFromAnsi(std::string_view text) {
  if (text.empty() || text.size() > size_t(INT32_MAX)) return {};
  const int bytes = int(text.size());
  const int units = MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, nullptr, 0);
  if (units <= 0) return {};
  std::u16string wide(size_t(units), u'\0');
  if (MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, wide.data(), units) != units) return {};
  return wide;
}
