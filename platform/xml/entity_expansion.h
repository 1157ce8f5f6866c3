// The pass over XML text before it is parsed: expands the references to the
// internal entities declared in the document's own DTD (<!ENTITY nm "...">
// used as &nm;), takes the DTD out, and refuses what no well-formed document
// holds: a reference to an undeclared entity, a '&' that starts no
// reference, a character reference or a raw character XML does not allow.
// External entities are never fetched: a reference to one stands for
// nothing. The expansion is bounded, so that nested entities cannot make a
// small document huge.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::xml {

// Bytes that the expansion of entity references may add to a document: as
// many as the document has, and at least this many. Entities may refer to
// entities to this depth.
inline constexpr size_t kEntityExpansionMinimum = size_t{1} << 20;
inline constexpr int kEntityDepthLimit = 32;

struct EntityFault {
  std::string reason;  // empty: no fault
  size_t offset = 0;   // in the text given
};

// `text` is XML in UTF-8 or another encoding that keeps ASCII as ASCII.
// Returns false with `fault` set when the text is refused; `out` then holds
// nothing of use.
bool ExpandEntities(std::string_view text, std::string* out, EntityFault* fault);

}  // namespace vantrel::xml
