#include "import/parse_3ds.h"

// Not yet implemented.
HRESULT Parse3ds(const uint8_t*, size_t, Scene3ds* scene) {
  *scene = Scene3ds{};
  return E_NOTIMPL;
}

void Free3ds(Scene3ds* scene) { *scene = Scene3ds{}; }
