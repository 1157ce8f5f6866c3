#include "automation/geometry_queries.h"

#include <cstring>
#include <new>
#include <set>
#include <string_view>

#include "geometry/geometry_bytes.h"
#include "model/geometry_kind.h"
#include "platform/com/hresult.h"
#include "platform/shell/code_page.h"
#include "platform/shell/last_error.h"

namespace {

constexpr std::string_view kTextureMarker = "TextureParams_Attribute-pvo-attrib";
constexpr std::string_view kLeoMarker = "LES_Attribute-pvo-attrib";
constexpr size_t kGuidTextLength = 38;

struct GuidBytesLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

// The text the scans see: the bytes up to the first zero byte or the end.
std::string_view ScannedText(const uint8_t* data, size_t size) {
  if (!data) return {};
  const void* zero = std::memchr(data, 0, size);
  size_t length = zero ? size_t(static_cast<const uint8_t*>(zero) - data) : size;
  return {reinterpret_cast<const char*>(data), length};
}

bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// sscanf(text + at, "%*s %*s %*s %*s %*s %d"): five words skipped, then a
// decimal integer. Digits beyond 32 bits wrap as a 32-bit accumulator does.
bool ReadSixthWordNumber(std::string_view text, size_t at, LONG* value) {
  size_t i = at;
  for (int word = 0; word < 5; ++word) {
    while (i < text.size() && IsCSpace(text[i])) ++i;
    if (i >= text.size()) return false;
    while (i < text.size() && !IsCSpace(text[i])) ++i;
  }
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  uint32_t accumulated = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) accumulated = accumulated * 10u + uint32_t(text[i] - '0');
  if (negative) accumulated = 0u - accumulated;
  *value = static_cast<LONG>(accumulated);
  return true;
}

// The registry-form GUID of at most 38 characters of ANSI text.
bool ParseGuidText(std::string_view candidate, GUID* id) {
  char16_t wide[kGuidTextLength + 1] = {};
  int units = candidate.empty() ? 0
                                : MultiByteToWideChar(CP_ACP, 0, candidate.data(), int(candidate.size()),
                                                      reinterpret_cast<LPWSTR>(wide), int(kGuidTextLength));
  if (units <= 0) {
    // Text that is no GUID is skipped; memory that ran out fails the query.
    if (!candidate.empty() && GetLastError() == ERROR_NOT_ENOUGH_MEMORY) throw std::bad_alloc();
    return false;
  }
  wide[units] = 0;
  return SUCCEEDED(CLSIDFromString(wide, id));
}

void SatTextureIds(std::string_view text, std::set<GUID, GuidBytesLess>* ids) {
  // The next brace after a position only moves forward, so each search
  // resumes where the last one ended: the scan stays linear.
  size_t openCache = 0, closeCache = 0;
  bool openValid = false, closeValid = false;
  auto next = [&](char brace, size_t from, size_t* cache, bool* valid) {
    if (!*valid || (*cache != std::string_view::npos && *cache < from)) {
      *cache = text.find(brace, from);
      *valid = true;
    }
    return *cache;
  };
  size_t from = 0;
  while (true) {
    size_t marker = text.find(kTextureMarker, from);
    if (marker == std::string_view::npos) return;
    size_t open = next('{', marker, &openCache, &openValid);
    size_t close = next('}', marker, &closeCache, &closeValid);
    if (open == std::string_view::npos || close == std::string_view::npos) return;
    GUID id;
    if (ParseGuidText(text.substr(open, kGuidTextLength), &id) && !(id == GUID_NULL)) ids->insert(id);
    from = close + 1;
  }
}

}  // namespace

LONG GeometryType(const uint8_t* data, size_t size) {
  switch (GetGeometryKind(data, size)) {
    case GeometryKind::kSatVolume: return GT_VOLUME;
    case GeometryKind::kTriangleGeometry: return GT_SURFACE;
    default: return GT_UNDEF;
  }
}

HRESULT UsedTextures(const uint8_t* data, size_t size, std::vector<GUID>* ids) {
  if (!ids) return E_POINTER;
  ids->clear();
  std::set<GUID, GuidBytesLess> found;
  switch (GetGeometryKind(data, size)) {
    case GeometryKind::kSatVolume:
      SatTextureIds(ScannedText(data, size), &found);
      break;
    case GeometryKind::kTriangleGeometry: {
      // Read back whole through a memory archive; its materials name the ids.
      GuidSet materials;
      HRESULT hr = CollectTextureIdsOfGeometryBytes(data, size, &materials);
      if (FAILED(hr)) return hr;
      found.insert(materials.begin(), materials.end());
      break;
    }
    default:
      break;
  }
  ids->assign(found.begin(), found.end());
  return S_OK;
}

HRESULT LeoIDs(const uint8_t* data, size_t size, std::vector<LONG>* ids) {
  if (!ids) return E_POINTER;
  ids->clear();
  if (GetGeometryKind(data, size) != GeometryKind::kSatVolume) return S_OK;
  std::string_view text = ScannedText(data, size);
  std::set<LONG> found;
  for (size_t at = text.find(kLeoMarker); at != std::string_view::npos; at = text.find(kLeoMarker, at + 1)) {
    LONG id;
    if (ReadSixthWordNumber(text, at, &id) && id != -1) found.insert(id);
  }
  ids->assign(found.begin(), found.end());
  return S_OK;
}
