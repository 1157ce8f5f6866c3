// The attribute store: named text values of a document, ordered by the
// UTF-16 code units of their names (case-sensitive, unsigned), and its stream
// form "Attributes" (u32 count, then name and value strings per entry). The
// same form serves the directory of a composite's data items.
#pragma once

#include <map>
#include <string>

#include "model/stream_transfer.h"

// std::u16string compares char16_t units as unsigned numbers, shorter first
// on a common prefix: exactly the store's order.
using AttributeStore = std::map<std::u16string, std::u16string>;

// Store: count and entries in map order. Load: empties the map, then reads the
// entries; a name given twice keeps the later value. When the stream ends
// early the entries read so far stay and the error is thrown on.
void SerializeAttributes(CArchiveBase& archive, AttributeStore& store);

inline constexpr char16_t kAttributesStream[] = u"Attributes";
inline constexpr char16_t kVersionAttribute[] = u"Version";
inline constexpr char16_t kOriginalFilenameAttribute[] = u"OriginalFilename";
inline constexpr char16_t kM3DNameAttribute[] = u"M3DName";
