/*
 * Rewrites XML text in one left-to-right pass that replaces references to internal entities by
 * their text and drops the document type declaration. ExpandEntities runs one Expander, whose Scan
 * copies the document to the output and hands markup and references to their own routines. Doctype
 * fills the table that Reference looks names up in, so a declaration has to come before its use.
 * Reference and the two scanners call each other for nested entities, passing the depth down and
 * sharing one running total of the cost. A fault stops the pass, as false goes up through the
 * callers.
 */
#include "platform/xml/entity_expansion.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace vantrel::xml {

namespace {

struct Entity {
  std::string value;
  bool external = false;  // SYSTEM or PUBLIC: never fetched
  bool unparsed = false;  // NDATA: may not be referred to
  bool active = false;    // being expanded
};

bool StartsWith(std::string_view text, size_t at, std::string_view part) {
  return text.substr(at, part.size()) == part;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes from 0x80 up count as name characters undecoded, so a name in multi-byte UTF-8 is read
// whole without a check of its code points.
bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

// Zero, the surrogates D800 to DFFF, U+FFFE and U+FFFF lie outside the ranges, so &#0; and
// &#xD800; are refused.
bool IsAllowedCharacter(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be negative and
// pass for a control character.
bool IsRawControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// Good for one Run, since the entity table and the cost total are not reset. The text, out and
// fault it refers to must outlive it.
class Expander {
 public:
  // A 2,000-byte document may thus grow by 1,048,576 bytes, and one of 3,000,000 bytes by
  // 3,000,000.
  Expander(std::string_view text, std::string* out, EntityFault* fault)
      : text_(text), out_(*out), fault_(*fault), limit_(std::max(text.size(), kEntityExpansionMinimum)) {}

  bool Run() {
    out_.clear();
    out_.reserve(text_.size());
    return Scan(text_, 0, true);
  }

 private:
  bool Fault(std::string reason, size_t offset) {
    if (fault_.reason.empty()) {
      fault_.reason = std::move(reason);
      fault_.offset = offset;
    }
    return false;
  }

  // Offsets of faults inside replacement text are those of the outermost
  // reference.
  size_t Where(size_t depth, size_t at) const { return depth == 0 ? at : reference_offset_; }

  // Text at depth 0 is the document's own and costs nothing; text out of an entity counts toward
  // limit_ before it is appended.
  bool Emit(std::string_view part, int depth) {
    if (depth > 0) {
      expanded_ += part.size();
      if (expanded_ > limit_) return Fault("entity expansion exceeds its limit", reference_offset_);
    }
    out_.append(part);
    return true;
  }

  // Copies text up to and including `end` (or to the end of src).
  bool CopyThrough(std::string_view src, size_t& i, std::string_view end, int depth) {
    size_t stop = src.find(end, i);
    // Without the closing mark the rest of src is copied, and no fault is raised here.
    stop = stop == std::string_view::npos ? src.size() : stop + end.size();
    for (size_t k = i; k < stop; ++k) {
      if (IsRawControl(src[k])) return Fault("a character XML does not allow", Where(depth, k));
    }
    const bool ok = Emit(src.substr(i, stop - i), depth);
    i = stop;
    return ok;
  }

  // Scans the document itself (top, depth 0) or an entity's value. Each branch moves i past what
  // it handled or returns false, so the loop ends.
  bool Scan(std::string_view src, int depth, bool top) {
    size_t i = 0;
    while (i < src.size()) {
      const char c = src[i];
      if (c == '<') {
        if (StartsWith(src, i, "<!--")) {
          if (!CopyThrough(src, i, "-->", depth)) return false;
        } else if (StartsWith(src, i, "<![CDATA[")) {
          if (!CopyThrough(src, i, "]]>", depth)) return false;
        } else if (StartsWith(src, i, "<?")) {
          if (!CopyThrough(src, i, "?>", depth)) return false;
        } else if (top && StartsWith(src, i, "<!DOCTYPE")) {
          if (seen_element_) return Fault("a document type declaration after the root element", i);
          if (!Doctype(src, i)) return false;
        } else {
          if (top) seen_element_ = true;
          if (!Tag(src, i, depth)) return false;
        }
      } else if (c == '&') {
        if (!Reference(src, i, depth, 0)) return false;
      } else {
        if (IsRawControl(c)) return Fault("a character XML does not allow", Where(depth, i));
        size_t stop = i + 1;
        while (stop < src.size() && src[stop] != '<' && src[stop] != '&' && !IsRawControl(src[stop])) ++stop;
        if (!Emit(src.substr(i, stop - i), depth)) return false;
        i = stop;
      }
    }
    return true;
  }

  // A start or end tag: its quoted attribute values may hold references.
  bool Tag(std::string_view src, size_t& i, int depth) {
    // i marks the first byte not yet copied, k the one being read. With b="x&e;y" the part up to x
    // goes out at the '&', Reference writes the text of e, and y goes out with the rest of the
    // tag.
    size_t k = i;
    char quote = 0;
    for (; k < src.size(); ++k) {
      const char c = src[k];
      if (IsRawControl(c)) return Fault("a character XML does not allow", Where(depth, k));
      if (quote) {
        if (c == quote) {
          quote = 0;
        } else if (c == '&') {
          if (!Emit(src.substr(i, k - i), depth)) return false;
          i = k;
          if (!Reference(src, i, depth, quote)) return false;
          k = i - 1;  // the loop goes on after the reference
          continue;
        }
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        ++k;
        break;
      }
    }
    const bool ok = Emit(src.substr(i, k - i), depth);
    i = k;
    return ok;
  }

  // A reference at src[i] == '&'; `quote` is the delimiter of the attribute
  // value it stands in, 0 in content.
  bool Reference(std::string_view src, size_t& i, int depth, char quote) {
    const size_t at = i;
    size_t k = i + 1;
    if (k < src.size() && src[k] == '#') {
      ++k;
      const bool hex = k < src.size() && src[k] == 'x';
      if (hex) ++k;
      uint32_t code = 0;
      size_t digits = 0;
      for (; k < src.size() && src[k] != ';'; ++k, ++digits) {
        const char d = src[k];
        int value;
        if (d >= '0' && d <= '9')
          value = d - '0';
        else if (hex && d >= 'a' && d <= 'f')
          value = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F')
          value = d - 'A' + 10;
        else
          return Fault("a malformed character reference", Where(depth, at));
        code = code * (hex ? 16 : 10) + uint32_t(value);
        // Testing after each digit also keeps the next step from overflowing: 0x10FFFF * 16 + 15
        // is far below 2^32.
        if (code > 0x10FFFF) return Fault("a character reference XML does not allow", Where(depth, at));
      }
      if (k >= src.size() || digits == 0) return Fault("a malformed character reference", Where(depth, at));
      if (!IsAllowedCharacter(code)) return Fault("a character reference XML does not allow", Where(depth, at));
      // The checked reference is copied as written, not decoded, so &#60; does not turn into a '<'
      // that starts markup.
      i = k + 1;
      return Emit(src.substr(at, i - at), depth);
    }
    if (k >= src.size() || !IsNameStart(src[k])) return Fault("a '&' that starts no reference", Where(depth, at));
    while (k < src.size() && IsNameChar(src[k])) ++k;
    if (k >= src.size() || src[k] != ';') return Fault("a '&' that starts no reference", Where(depth, at));
    const std::string name(src.substr(at + 1, k - at - 1));
    i = k + 1;
    // The five predefined names pass through as written and are not looked up, so a declaration of
    // one of them has no effect.
    if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos") {
      return Emit(src.substr(at, i - at), depth);
    }
    const auto found = entities_.find(name);
    if (found == entities_.end()) return Fault("undefined entity &" + name + ";", Where(depth, at));
    Entity& entity = found->second;
    // Each reference costs at least its own text, so that entities standing
    // for nothing cannot be multiplied without bound either.
    if (depth == 0) reference_offset_ = at;
    // The 2 stands for the '&' and the ';': a reference to e costs 3 before its text is counted,
    // at depth 0 too.
    expanded_ += name.size() + 2;
    if (expanded_ > limit_) return Fault("entity expansion exceeds its limit", reference_offset_);
    // Tested before external, because an unparsed entity has both flags set and would otherwise be
    // skipped in silence.
    if (entity.unparsed) return Fault("a reference to the unparsed entity &" + name + ";", Where(depth, at));
    if (entity.external) {
      if (quote) return Fault("a reference to the external entity &" + name + "; in an attribute", Where(depth, at));
      return true;  // never fetched: stands for nothing
    }
    // A reference in the document's own text is expanded at depth 1, so 32 levels may be open at
    // once and one more is refused.
    if (depth >= kEntityDepthLimit) return Fault("entities nested too deeply", Where(depth, at));
    if (entity.active) return Fault("the entity &" + name + "; refers to itself", Where(depth, at));
    // Set only while this value is being scanned: two uses side by side are fine, while a use
    // within its own expansion is a cycle. Doctype runs from the top scan alone, so the table does
    // not change meanwhile.
    entity.active = true;
    const bool ok = quote ? ScanAttributeText(entity.value, depth + 1, quote) : Scan(entity.value, depth + 1, false);
    entity.active = false;
    return ok;
  }

  // Replacement text inside an attribute value: no markup, and the value's
  // own delimiter written as a reference.
  bool ScanAttributeText(std::string_view src, int depth, char quote) {
    size_t i = 0;
    while (i < src.size()) {
      const char c = src[i];
      if (c == '<') return Fault("a '<' in an attribute value", reference_offset_);
      if (IsRawControl(c)) return Fault("a character XML does not allow", reference_offset_);
      if (c == '&') {
        if (!Reference(src, i, depth, quote)) return false;
        continue;
      }
      if (c == quote) {
        // In a double-quoted value, an entity holding say "hi" comes out as say &quot;hi&quot;,
        // which keeps the value from ending early. Each such reference counts with its 6 bytes.
        if (!Emit(quote == '"' ? "&quot;" : "&apos;", depth)) return false;
      } else if (!Emit(src.substr(i, 1), depth)) {
        return false;
      }
      ++i;
    }
    return true;
  }

  // <!DOCTYPE name [external id] [ '[' internal subset ']' ] '>': the
  // general entities of the internal subset are kept; the declaration is
  // replaced by its line breaks, so that lines after it keep their numbers.
  bool Doctype(std::string_view src, size_t& i) {
    const size_t start = i;
    // Skips the 9 characters of the opener. Quotes are tracked so that a '[' or '>' within an
    // identifier is not taken for the subset or the end.
    size_t k = i + 9;
    char quote = 0;
    for (; k < src.size(); ++k) {
      const char c = src[k];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        if (!InternalSubset(src, ++k)) return false;
        while (k < src.size() && src[k] != '>') ++k;
        break;
      } else if (c == '>') {
        break;
      }
    }
    if (k >= src.size()) return Fault("an unterminated document type declaration", start);
    i = k + 1;
    for (size_t n = start; n < i; ++n) {
      if (src[n] == '\n') out_ += '\n';
    }
    return true;
  }

  static void SkipSpace(std::string_view src, size_t& k) {
    while (k < src.size() && IsSpace(src[k])) ++k;
  }

  // Moves k past the literal; on failure k and value stay as they were. A null value checks the
  // form only.
  static bool Quoted(std::string_view src, size_t& k, std::string* value) {
    if (k >= src.size() || (src[k] != '"' && src[k] != '\'')) return false;
    const size_t end = src.find(src[k], k + 1);
    if (end == std::string_view::npos) return false;
    if (value) *value = std::string(src.substr(k + 1, end - k - 1));
    k = end + 1;
    return true;
  }

  static bool Name(std::string_view src, size_t& k, std::string* name) {
    if (k >= src.size() || !IsNameStart(src[k])) return false;
    const size_t start = k;
    while (k < src.size() && IsNameChar(src[k])) ++k;
    if (name) *name = std::string(src.substr(start, k - start));
    return true;
  }

  // From after '[' to the closing ']' (k is left on it).
  bool InternalSubset(std::string_view src, size_t& k) {
    // Each turn consumes one item. ENTITY is tested before the general case, which skips other
    // declarations up to the first '>' outside quotes.
    for (;;) {
      SkipSpace(src, k);
      if (k >= src.size()) return Fault("an unterminated document type declaration", k);
      if (src[k] == ']') return true;
      if (StartsWith(src, k, "<!--")) {
        const size_t end = src.find("-->", k + 4);
        if (end == std::string_view::npos) return Fault("an unterminated comment", k);
        k = end + 3;
      } else if (StartsWith(src, k, "<?")) {
        const size_t end = src.find("?>", k + 2);
        if (end == std::string_view::npos) return Fault("an unterminated processing instruction", k);
        k = end + 2;
      } else if (StartsWith(src, k, "<!ENTITY")) {
        if (!EntityDeclaration(src, k)) return false;
      } else if (StartsWith(src, k, "<!")) {
        char quote = 0;
        for (k += 2; k < src.size(); ++k) {
          if (quote) {
            if (src[k] == quote) quote = 0;
          } else if (src[k] == '"' || src[k] == '\'') {
            quote = src[k];
          } else if (src[k] == '>') {
            break;
          }
        }
        if (k >= src.size()) return Fault("an unterminated markup declaration", k);
        ++k;
      } else if (src[k] == '%') {
        // A parameter entity reference is checked for form and dropped; it is not expanded, so
        // declarations it stands for do not reach the table.
        ++k;
        if (!Name(src, k, nullptr) || k >= src.size() || src[k] != ';') return Fault("a malformed DTD", k);
        ++k;
      } else {
        return Fault("a malformed DTD", k);
      }
    }
  }

  bool EntityDeclaration(std::string_view src, size_t& k) {
    const size_t start = k;
    k += 8;
    SkipSpace(src, k);
    bool parameter = false;
    if (k < src.size() && src[k] == '%') {
      parameter = true;
      ++k;
      SkipSpace(src, k);
    }
    std::string name;
    if (!Name(src, k, &name)) return Fault("a malformed entity declaration", start);
    SkipSpace(src, k);
    Entity entity;
    if (k < src.size() && (src[k] == '"' || src[k] == '\'')) {
      // Stored as written: references in the value are resolved at each use, so it may name
      // entities declared further down.
      if (!Quoted(src, k, &entity.value)) return Fault("a malformed entity declaration", start);
    } else {
      entity.external = true;
      const bool is_public = StartsWith(src, k, "PUBLIC");
      if (!is_public && !StartsWith(src, k, "SYSTEM")) return Fault("a malformed entity declaration", start);
      // PUBLIC and SYSTEM both have 6 letters. PUBLIC takes two literals and SYSTEM one; neither
      // is kept.
      k += 6;
      SkipSpace(src, k);
      if (!Quoted(src, k, nullptr)) return Fault("a malformed entity declaration", start);
      SkipSpace(src, k);
      if (is_public && !Quoted(src, k, nullptr)) return Fault("a malformed entity declaration", start);
      SkipSpace(src, k);
      if (StartsWith(src, k, "NDATA")) {
        k += 5;
        SkipSpace(src, k);
        if (!Name(src, k, nullptr)) return Fault("a malformed entity declaration", start);
        entity.unparsed = true;
      }
    }
    SkipSpace(src, k);
    if (k >= src.size() || src[k] != '>') return Fault("a malformed entity declaration", start);
    ++k;
    // The first declaration of a name binds it.
    if (!parameter) entities_.emplace(name, std::move(entity));
    return true;
  }

  std::string_view text_;
  std::string& out_;
  EntityFault& fault_;
  std::unordered_map<std::string, Entity> entities_;
  const size_t limit_;
  // Adds up over the whole document, so many small expansions meet the same limit as one large
  // one.
  size_t expanded_ = 0;
  // Written at depth 0 only, so nested references keep reporting the position of the outermost
  // one.
  size_t reference_offset_ = 0;
  bool seen_element_ = false;
};

}  // namespace

// The text must not point into *out, as Run clears out before it reads.
bool ExpandEntities(std::string_view text, std::string* out, EntityFault* fault) {
  *fault = EntityFault{};
  return Expander(text, out, fault).Run();
}

}  // namespace vantrel::xml
