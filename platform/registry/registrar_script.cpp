/*
 * Turns the text of a registration script into a tree of roots and entries, without touching the
 * registry. ScriptParser works in two passes that must run in this order: Expand substitutes the
 * `%NAME%` replacements and remembers where each character came from, then Parse reads tokens from
 * the expanded text by recursive descent, with ParseBlock and ParseEntry calling each other for
 * nested braces. Value data is already encoded here as the bytes the registry stores. Errors and
 * entry positions are mapped back to the script as written, so an inserted replacement does not
 * shift them.
 */
#include "platform/registry/registrar_script.h"

#include <algorithm>

#include "platform/com/utf.h"
#include "platform/registry/key_tree.h"

namespace vantrel::registry {

namespace {

// Outside quotes only these characters end a token, so `{`, `}` and `=` need white space around
// them: `HKCR{` is read as one word.
bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v'; }

// The script with replacements substituted; origin[i] is the offset in the
// original text that character i comes from.
struct ExpandedText {
  std::u16string text;
  // Same length as text, since Append extends both. With X defined as `12`, `a%X%b` becomes `a12b`
  // with origins 0, 1, 1, 4.
  std::vector<size_t> origin;
};

// The quoted flag keeps a quoted `{` or `Delete` an ordinary name or value instead of syntax.
struct Token {
  std::u16string text;
  bool quoted = false;
  size_t offset = 0;  // in the expanded text
};

// Serves one script: the read position and the expanded text are not reset. It holds only a view
// of the script, which must outlive it.
class ScriptParser {
 public:
  ScriptParser(std::u16string_view script, RegistrarError* error) : script_(script), error_(error) {}

  bool Expand(const RegistrarReplacements& replacements) {
    for (size_t i = 0; i < script_.size(); ++i) {
      if (script_[i] != u'%') {
        Append(script_[i], i);
        continue;
      }
      size_t close = script_.find(u'%', i + 1);
      if (close == std::u16string_view::npos) return FailAtOriginal(i, "a '%' without its closing '%'");
      std::u16string_view name = script_.substr(i + 1, close - i - 1);
      // `%%` closes at once with an empty name and yields one percent sign.
      if (name.empty()) {
        Append(u'%', i);
      } else {
        const RegistrarReplacement* found = nullptr;
        std::u16string folded = FoldName(name);
        // The loop does not stop at a match, so among duplicate names the last one wins.
        for (const auto& replacement : replacements)
          if (FoldName(replacement.name) == folded) found = &replacement;
        if (!found) return FailAtOriginal(i, "no replacement is defined for %" + ToUtf8(name) + "%");
        for (char16_t c : found->value) Append(c, i);
      }
      // Continues after the closing `%`. The inserted value went straight to the output, so a `%`
      // inside it stays as it is.
      i = close;
    }
    return true;
  }

  // An empty script succeeds with no roots. After a failure the roots read before it remain in the
  // vector, so only the return value tells whether they may be used.
  bool Parse(std::vector<ScriptRoot>* roots) {
    Token token;
    while (Next(&token)) {
      ScriptRoot root;
      if (token.quoted || !RootKey(token.text, &root)) return Fail(token, "expected a root key such as HKCR");
      Token open;
      // Next returns false both at the end and on an unclosed quote. In the second case it has
      // already reported the error, and failed_ keeps this message from replacing it; the same
      // test recurs below.
      if (!Next(&open)) return failed_ ? false : Fail(open, "expected '{' after the root key");
      if (!IsPunctuation(open, u"{")) return Fail(open, "expected '{' after the root key");
      if (!ParseBlock(&root.entries, 0)) return false;
      roots->push_back(std::move(root));
    }
    return !failed_;
  }

 private:
  void Append(char16_t c, size_t origin) {
    expanded_.text.push_back(c);
    expanded_.origin.push_back(origin);
  }

  // Line and column of an offset in the script as written. Every entry asks
  // for its position, so the line starts are found once.
  void Position(size_t originalOffset, size_t* line, size_t* column) {
    if (lineStarts_.empty()) {
      lineStarts_.push_back(0);
      for (size_t i = 0; i < script_.size(); ++i)
        if (script_[i] == u'\n') lineStarts_.push_back(i + 1);
    }
    // Original answers the script's size for offsets past the expanded text; that end position is
    // valid here too.
    originalOffset = std::min(originalOffset, script_.size());
    auto next = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), originalOffset);
    size_t index = static_cast<size_t>(next - lineStarts_.begin()) - 1;
    *line = index + 1;
    *column = originalOffset - lineStarts_[index] + 1;
  }

  size_t Original(size_t expandedOffset) const {
    return expandedOffset < expanded_.origin.size() ? expanded_.origin[expandedOffset] : script_.size();
  }

  // Returns false in every case so that callers can return it directly; a null error_ only drops
  // the message.
  bool FailAtOriginal(size_t offset, std::string message) {
    if (error_) {
      Position(offset, &error_->line, &error_->column);
      error_->message = std::move(message);
    }
    return false;
  }

  // A missing token (the end of the script) is reported just after the
  // script's last character that is not white space.
  bool Fail(const Token& token, const std::string& message) {
    if (token.offset != kEnd) return FailAtOriginal(Original(token.offset), message + ", found '" + ToUtf8(token.text) + "'");
    // Scans the script as written, so this offset needs no mapping through Original.
    size_t end = script_.size();
    while (end > 0 && IsSpace(script_[end - 1])) --end;
    return FailAtOriginal(end, message + ", found the end of the script");
  }

  // Reads the next token; false at the end of the text (or on an unterminated
  // quote, which sets failed_).
  bool Next(Token* token) {
    token->text.clear();
    token->quoted = false;
    token->offset = kEnd;
    const std::u16string& text = expanded_.text;
    while (pos_ < text.size() && IsSpace(text[pos_])) ++pos_;
    if (pos_ >= text.size()) return false;
    token->offset = pos_;
    if (text[pos_] == u'\'') {
      token->quoted = true;
      ++pos_;
      while (true) {
        if (pos_ >= text.size()) {
          failed_ = true;
          FailAtOriginal(Original(token->offset), "a quoted text without its closing quote");
          // Cleared only after the message has used the offset; kEnd then marks that no token was
          // read.
          token->offset = kEnd;
          return false;
        }
        if (text[pos_] == u'\'') {
          // A doubled quote stands for one and the text goes on: `'it''s'` reads as `it's`, while
          // `''` alone is an empty quoted token.
          if (pos_ + 1 < text.size() && text[pos_ + 1] == u'\'') {
            token->text.push_back(u'\'');
            pos_ += 2;
            continue;
          }
          ++pos_;
          return true;
        }
        token->text.push_back(text[pos_++]);
      }
    }
    while (pos_ < text.size() && !IsSpace(text[pos_])) token->text.push_back(text[pos_++]);
    return true;
  }

  static bool IsPunctuation(const Token& token, std::u16string_view what) {
    return !token.quoted && token.offset != kEnd && token.text == what;
  }
  // The word to compare with must be given in upper case, as FoldName leaves it.
  static bool IsKeyword(const Token& token, std::u16string_view upper) {
    return !token.quoted && token.offset != kEnd && FoldName(token.text) == upper;
  }
  static bool IsAnyPunctuation(const Token& token) {
    return IsPunctuation(token, u"{") || IsPunctuation(token, u"}") || IsPunctuation(token, u"=");
  }

  static bool RootKey(const std::u16string& name, ScriptRoot* root) {
    std::u16string folded = FoldName(name);
    struct Root {
      const char16_t* shortName;
      const char16_t* longName;
      HKEY key;
    } const roots[] = {{u"HKCR", u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                       {u"HKCU", u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                       {u"HKLM", u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                       {u"HKU", u"HKEY_USERS", HKEY_USERS}};
    for (const auto& r : roots) {
      if (folded == r.shortName || folded == r.longName) {
        root->key = r.key;
        // The long name is stored even when the script wrote the short one; the runner starts the
        // key paths in its messages with it.
        root->name = r.longName;
        return true;
      }
    }
    return false;
  }

  // Entries up to and including the closing '}'.
  bool ParseBlock(std::vector<ScriptEntry>* entries, int depth) {
    // The block of a root has depth 0, so 65 nested blocks pass and the next one fails. The limit
    // bounds the recursion here and in ScriptRunner, which walks the same tree.
    if (depth > 64) return FailAtOriginal(Original(pos_), "keys nested too deeply");
    Token token;
    while (true) {
      if (!Next(&token)) return failed_ ? false : Fail(token, "expected '}'");
      if (IsPunctuation(token, u"}")) return true;
      ScriptEntry entry;
      if (!ParseEntry(token, &entry, depth)) return false;
      entries->push_back(std::move(entry));
    }
  }

  // Keywords are accepted as names here, so `Delete val` names a key called val; unquoted
  // punctuation is not.
  bool ParseName(Token* token, std::u16string* name) {
    if (!Next(token)) return failed_ ? false : Fail(*token, "expected a key name");
    if (IsAnyPunctuation(*token)) return Fail(*token, "expected a key name");
    if (!CheckKeyName(*token)) return false;
    *name = token->text;
    return true;
  }

  // A key is named one level at a time, as the original registrar demands.
  bool CheckKeyName(const Token& token) {
    if (token.text.empty()) return Fail(token, "a key name cannot be empty");
    if (token.text.find(u'\\') != std::u16string::npos)
      return Fail(token, "a key name cannot contain '\\': nest the keys in braces instead");
    return true;
  }

  bool ParseEntry(Token token, ScriptEntry* entry, int depth) {
    // The position stays with the entry because a registry call that fails later reports it.
    size_t start = Original(token.offset);
    Position(start, &entry->line, &entry->column);
    if (IsAnyPunctuation(token)) return Fail(token, "expected a key name");
    if (IsKeyword(token, u"NOREMOVE")) {
      // "NoRemove val": a value that unregistering keeps.
      size_t save = pos_;
      Token next;
      if (Next(&next) && IsKeyword(next, u"VAL")) {
        entry->flag = ScriptEntry::Flag::kNoRemove;
        token = next;
      } else {
        if (failed_) return false;
        // Not a value, so the token is given back: the NoRemove branch further down reads it again
        // as the key name, or reports that it is missing.
        pos_ = save;
      }
    }
    if (IsKeyword(token, u"VAL")) {
      entry->kind = ScriptEntry::Kind::kNamedValue;
      Token name;
      if (!Next(&name)) return failed_ ? false : Fail(name, "expected a value name after 'val'");
      if (IsAnyPunctuation(name)) return Fail(name, "expected a value name after 'val'");
      // Value names do not go through CheckKeyName, so they may contain `\` and, when quoted, be
      // empty.
      entry->name = name.text;
      Token equals;
      if (!Next(&equals)) return failed_ ? false : Fail(equals, "expected '=' after the value name");
      if (!IsPunctuation(equals, u"=")) return Fail(equals, "expected '=' after the value name");
      // ScriptRunner dereferences the data of a named value without testing it, so such an entry
      // must not succeed without data.
      entry->data.emplace();
      return ParseData(&*entry->data);
    }
    if (IsKeyword(token, u"DELETE")) {
      entry->kind = ScriptEntry::Kind::kDelete;
      Token name;
      return ParseName(&name, &entry->name);
    }
    Token nameToken = token;
    if (IsKeyword(token, u"FORCEREMOVE") || IsKeyword(token, u"NOREMOVE")) {
      entry->flag = IsKeyword(token, u"NOREMOVE") ? ScriptEntry::Flag::kNoRemove : ScriptEntry::Flag::kForceRemove;
      if (!ParseName(&nameToken, &entry->name)) return false;
    } else {
      if (!CheckKeyName(token)) return false;
      entry->name = token.text;
    }
    // Optional "= type value", then an optional block. Peek without consuming.
    size_t save = pos_;
    Token next;
    if (!Next(&next)) {
      pos_ = save;
      // The end of the text is no error at this point; the enclosing ParseBlock meets it again and
      // reports the missing `}`.
      return !failed_;
    }
    if (IsPunctuation(next, u"=")) {
      entry->data.emplace();
      if (!ParseData(&*entry->data)) return false;
      // Moves the return point past the data, so that giving back the next token does not bring
      // the `=` back with it.
      save = pos_;
      if (!Next(&next)) {
        pos_ = save;
        return !failed_;
      }
    }
    if (IsPunctuation(next, u"{")) return ParseBlock(&entry->children, depth + 1);
    // The token read ahead is the next entry or the closing `}`, which ParseBlock has to see.
    pos_ = save;
    return true;
  }

  // "type value" after '='.
  bool ParseData(ScriptData* data) {
    Token type;
    if (!Next(&type)) return failed_ ? false : Fail(type, "expected a value type (s, e, d, b or m)");
    Token value;
    // A quoted type folds to an empty text and is refused below.
    std::u16string folded = type.quoted ? u"" : FoldName(type.text);
    if (folded != u"S" && folded != u"E" && folded != u"D" && folded != u"B" && folded != u"M")
      return Fail(type, "expected a value type (s, e, d, b or m)");
    if (!Next(&value)) return failed_ ? false : Fail(value, "expected a value after the type");
    if (IsAnyPunctuation(value)) return Fail(value, "expected a value after the type");
    const std::u16string& text = value.text;
    if (folded == u"S" || folded == u"E") {
      data->type = folded == u"S" ? REG_SZ : REG_EXPAND_SZ;
      AppendUtf16(text, &data->bytes);
      // The terminator is part of the stored data: `s 'A'` becomes 41 00 00 00, and an empty
      // string becomes 00 00.
      AppendUtf16(std::u16string(1, u'\0'), &data->bytes);
      return true;
    }
    if (folded == u"M") {
      data->type = REG_MULTI_SZ;
      std::u16string units;
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\' && i + 1 < text.size() && text[i + 1] == u'0') {
          units.push_back(0);
          ++i;
        } else {
          units.push_back(text[i]);
        }
      }
      // Each string needs its terminator and the list one more. `a\0b` and `a\0b\0` both end up as
      // a, 0, b, 0, 0, and an empty text as two zeros.
      if (units.empty() || units.back() != 0) units.push_back(0);
      units.push_back(0);
      AppendUtf16(units, &data->bytes);
      return true;
    }
    if (folded == u"D") {
      data->type = REG_DWORD;
      uint32_t number;
      if (!ParseNumber(text, &number)) return Fail(value, "expected a 32-bit number for a d value");
      // Little-endian: 258 is stored as 02 01 00 00.
      data->bytes = {uint8_t(number), uint8_t(number >> 8), uint8_t(number >> 16), uint8_t(number >> 24)};
      return true;
    }
    data->type = REG_BINARY;
    // An odd length would make the loop read past the last digit. An empty quoted text passes and
    // gives a value of no bytes.
    if (text.size() % 2 != 0) return Fail(value, "a b value needs pairs of hexadecimal digits");
    for (size_t i = 0; i < text.size(); i += 2) {
      int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
      if (hi < 0 || lo < 0) return Fail(value, "a b value needs pairs of hexadecimal digits");
      data->bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
  }

  static void AppendUtf16(std::u16string_view text, std::vector<uint8_t>* bytes) {
    for (char16_t c : text) {
      bytes->push_back(static_cast<uint8_t>(c & 0xFF));
      bytes->push_back(static_cast<uint8_t>(c >> 8));
    }
  }

  static int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  }

  // Decimal (a leading '-' gives the two's complement) or 0x hexadecimal.
  static bool ParseNumber(std::u16string_view text, uint32_t* out) {
    bool negative = false;
    uint64_t value = 0;
    // A bare `0x` is too short for this branch and fails below as a decimal.
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
      text.remove_prefix(2);
      // Eight digits fill 32 bits exactly, so no range check is needed afterwards.
      if (text.size() > 8) return false;
      for (char16_t c : text) {
        int d = HexDigit(c);
        if (d < 0) return false;
        value = value * 16 + static_cast<uint64_t>(d);
      }
      *out = static_cast<uint32_t>(value);
      return true;
    }
    if (!text.empty() && text[0] == u'-') {
      negative = true;
      text.remove_prefix(1);
    }
    // Ten digits cannot overflow the 64-bit sum; the limit also counts leading zeros.
    if (text.empty() || text.size() > 10) return false;
    for (char16_t c : text) {
      if (c < u'0' || c > u'9') return false;
      value = value * 10 + static_cast<uint64_t>(c - u'0');
    }
    // The range runs from -2147483648 to 4294967295. Negative input wraps, so -1 becomes
    // 0xFFFFFFFF.
    if (negative ? value > 0x80000000ull : value > 0xFFFFFFFFull) return false;
    *out = static_cast<uint32_t>(negative ? (0ull - value) : value);
    return true;
  }

  static constexpr size_t kEnd = static_cast<size_t>(-1);

  std::u16string_view script_;
  std::vector<size_t> lineStarts_;
  RegistrarError* error_;
  ExpandedText expanded_;
  size_t pos_ = 0;
  // Set only for an unclosed quote; other errors show in the return value alone.
  bool failed_ = false;
};

}  // namespace

// The parse runs only if the expansion succeeded, so it does not see half-expanded text. error may
// be null, roots may not.
bool ParseRegistrationScript(std::u16string_view script, const RegistrarReplacements& replacements,
                             std::vector<ScriptRoot>* roots, RegistrarError* error) {
  roots->clear();
  ScriptParser parser(script, error);
  return parser.Expand(replacements) && parser.Parse(roots);
}

}  // namespace vantrel::registry
