/*
 * Converts between the in-memory Library model and the binary type-library layout that starts with
 * "MSFT". FileWriter grows fifteen segments plus one member block per type, handing out segment
 * offsets as it goes, and joins them only once their sizes are final. FileReader goes the other
 * way: it checks each offset and length against the file before using it and throws Damaged on a
 * mismatch, which ReadTypeLibFile turns into an HRESULT. Both copy integers in host byte order,
 * and the magic number spells "MSFT" on a little-endian host. Record sizes, bit positions and the
 * order of member records must be changed on both sides together.
 */
#include "platform/typelib/typelib_file.h"

#include <cstring>
#include <map>
#include <tuple>

namespace vantrel::typelib {

namespace {

// ---- layout ---------------------------------------------------------------

constexpr uint32_t kMagic = 0x5446534D;  // "MSFT"
constexpr uint32_t kFormatVersion = 0x00010002;
constexpr size_t kHeaderSize = 0x54;
constexpr size_t kTypeInfoSize = 0x64;
constexpr size_t kGuidEntrySize = 24;
constexpr size_t kGuidHashBuckets = 32;
constexpr size_t kNameHashBuckets = 128;
constexpr size_t kFuncFixedSize = 24;
constexpr size_t kVarFixedSize = 20;
constexpr size_t kParamSize = 12;
constexpr uint32_t kHelpDllFlag = 0x100;
constexpr uint32_t kHelpFileFlag = 0x10;
constexpr uint32_t kImpInfoByGuid = 0x00010000;
constexpr uint32_t kTypeKindDual = 0x10;
// Type descriptions refer to one another by offset, so one in a file can point back at itself.
// This limit ends the reader's recursion in that case.
constexpr int kMaxTypeDepth = 32;
constexpr uint8_t kPad = 'W';

// The order is the order of the segment table in the file, and both classes index by it. Inserting
// or moving an entry changes the format.
enum Segment {
  kSegTypeInfo,
  kSegImpInfo,
  kSegImpFiles,
  kSegRefTab,
  kSegGuidHash,
  kSegGuid,
  kSegNameHash,
  kSegName,
  kSegString,
  kSegTypeDesc,
  kSegArrayDesc,
  kSegCustData,
  kSegCustDataGuids,
  kSegReserved1,
  kSegReserved2,
  kSegmentCount
};

// Strings are stored in the library's ANSI code page; Latin-1 covers the
// text our libraries carry, and a character outside it is stored as '?'.
std::string ToLatin1(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    auto c = static_cast<uint8_t>(utf8[i]);
    uint32_t cp = c;
    size_t len = 1;
    if (c >= 0xC0 && c < 0xE0 && i + 1 < utf8.size()) {
      cp = ((c & 0x1Fu) << 6) | (static_cast<uint8_t>(utf8[i + 1]) & 0x3Fu);
      len = 2;
    } else if (c >= 0xE0 && c < 0xF0) {
      cp = 0x100, len = 3;
    } else if (c >= 0xF0) {
      cp = 0x100, len = 4;
    } else if (c >= 0x80) {
      cp = 0x100;
    }
    out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
    i += len;
  }
  return out;
}

// Latin-1 values are code points, so each byte from 0x80 up becomes exactly two UTF-8 bytes: 0xE9
// gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
std::string FromLatin1(const uint8_t* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < 0x80) {
      out.push_back(static_cast<char>(p[i]));
    } else {
      out.push_back(static_cast<char>(0xC0 | (p[i] >> 6)));
      out.push_back(static_cast<char>(0x80 | (p[i] & 0x3F)));
    }
  }
  return out;
}

// A hash of a name for the name table's buckets. Readers find names by
// walking the table, so the value only spreads names over the buckets.
uint32_t NameHash(const std::string& name) {
  // ASCII letters are folded to upper case, so spellings that differ only in case share a hash and
  // a bucket. The result is cut to 16 bits because a name entry keeps it in the upper half of its
  // length word.
  uint32_t h = 0x0DEADBEE;
  for (unsigned char c : name) h = 31 * h + static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return (h % 65599) & 0xFFFF;
}

// XORs the GUID's eight 16-bit words and keeps the low five bits. The mask works as a modulo only
// while the bucket count is a power of two.
uint32_t GuidHash(const GUID& g) {
  uint16_t words[8];
  std::memcpy(words, &g, 16);
  uint16_t h = 0;
  for (uint16_t w : words) h ^= w;
  return h & (kGuidHashBuckets - 1);
}

// These are the types whose constants fit the inline form or a 32-bit value. The writer uses this
// to choose the encoding and the reader to accept it, so adding a type here affects both.
bool IsIntegral(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
    case VT_INT: case VT_UINT: case VT_BOOL: case VT_ERROR: case VT_HRESULT:
      return true;
    default:
      return false;
  }
}

bool IsEightByte(VARTYPE vt) { return vt == VT_I8 || vt == VT_UI8 || vt == VT_CY; }

// ---- writing --------------------------------------------------------------

class Buffer {
 public:
  size_t size() const { return bytes.size(); }
  void I32(int32_t v) { Raw(&v, 4); }
  void U16(uint16_t v) { Raw(&v, 2); }
  void Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  void Pad() {
    while (bytes.size() % 4) bytes.push_back(kPad);
  }
  // Patches a word already in the buffer. There is no bounds check: the caller must have appended
  // at least at + 4 bytes. Get32 has the same requirement.
  void Put32(size_t at, int32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
  int32_t Get32(size_t at) const {
    int32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  }
  std::vector<uint8_t> bytes;
};

// Holds a reference to the library, which must outlive the writer. Write appends to segments that
// the constructor has primed, so one instance serves one call.
class FileWriter {
 public:
  // Both hash tables begin with every bucket at -1, the end-of-chain mark. Guid and Name read a
  // bucket before replacing it, so the slots must exist before the first insertion.
  explicit FileWriter(const Library& lib) : lib_(lib) {
    for (size_t i = 0; i < kGuidHashBuckets; ++i) seg_[kSegGuidHash].I32(-1);
    for (size_t i = 0; i < kNameHashBuckets; ++i) seg_[kSegNameHash].I32(-1);
  }

  std::vector<uint8_t> Write() {
    int32_t libGuid = Guid(lib_.libid, -2);
    int32_t libName = Name(lib_.name, -1);
    int32_t libDoc = String(lib_.doc);
    int32_t helpFile = lib_.helpFile.empty() ? -1 : String(lib_.helpFile);
    // Imported libraries go first because Ref looks up their record offsets while the types are
    // being written.
    for (const ImportedLibrary& imp : lib_.imports) ImportFile(imp);
    for (size_t i = 0; i < lib_.types.size(); ++i) TypeInfo(i);

    // Member records follow the segments; each type's record points at its own.
    size_t offset = kHeaderSize + lib_.types.size() * 4 + kSegmentCount * 16;
    // Member blocks are located by absolute file position, so this sum needs the final size of
    // every segment and has to come after the last TypeInfo call. With one type the segments start
    // at 84 + 4 + 15 * 16 = 328.
    for (const Buffer& s : seg_) offset += s.size();
    for (size_t i = 0; i < members_.size(); ++i) {
      // A type without members keeps the -1 written in its record. The reader sees a member count
      // of zero there and does not follow the offset.
      if (members_[i].size() == 0) continue;
      seg_[kSegTypeInfo].Put32(i * kTypeInfoSize + 4, static_cast<int32_t>(offset));
      offset += members_[i].size();
    }

    Buffer out;
    // The low four bits carry the system kind, which is where the reader takes it from. The
    // help-DLL flag is not set, so the header stays at 0x54 bytes; a header with that flag is four
    // bytes longer.
    const uint32_t varflags = (lib_.syskind & 0xF) | 0x40 | (lib_.helpFile.empty() ? 0 : kHelpFileFlag);
    // These 21 words make up the 0x54-byte header, and the reader fetches them by fixed position,
    // for example the type count at 0x20 and the library name at 0x38. The name counters and the
    // dispatch reference are complete only after all types have been written.
    for (int32_t v : {static_cast<int32_t>(kMagic), static_cast<int32_t>(kFormatVersion), libGuid,
                      static_cast<int32_t>(lib_.lcid), static_cast<int32_t>(lib_.lcid), static_cast<int32_t>(varflags),
                      Version(lib_.major, lib_.minor), static_cast<int32_t>(lib_.flags),
                      static_cast<int32_t>(lib_.types.size()), libDoc, 0, static_cast<int32_t>(lib_.helpContext),
                      nameCount_, nameChars_, libName, helpFile, -1, 0x20, 0x80, dispatchRef_,
                      static_cast<int32_t>(seg_[kSegImpInfo].size() / 12)})
      out.I32(v);
    for (size_t i = 0; i < lib_.types.size(); ++i) out.I32(static_cast<int32_t>(i * kTypeInfoSize));
    offset = out.size() + kSegmentCount * 16;
    for (const Buffer& s : seg_) {
      // An empty segment is marked by offset -1. The running offset must advance by the same
      // sizes, in the same order, as the loop that copies the segments out.
      out.I32(s.size() == 0 ? -1 : static_cast<int32_t>(offset));
      out.I32(static_cast<int32_t>(s.size()));
      out.I32(-1);
      out.I32(0x0F);
      offset += s.size();
    }
    for (const Buffer& s : seg_) out.Raw(s.bytes.data(), s.size());
    for (const Buffer& m : members_) out.Raw(m.bytes.data(), m.size());
    return std::move(out.bytes);
  }

 private:
  // Major goes in the low half and minor in the high half: 2.1 is stored as 0x00010002.
  // SplitVersion undoes this.
  static int32_t Version(uint16_t major, uint16_t minor) {
    return static_cast<int32_t>(major | (static_cast<uint32_t>(minor) << 16));
  }

  // Appends a 24-byte entry (GUID, reference, next in chain) and makes it the head of its bucket.
  // A null GUID gets no entry and is represented by -1, which GuidAt turns back into GUID_NULL.
  // Equal GUIDs are not merged; each call adds its own entry.
  int32_t Guid(const GUID& g, int32_t hreftype) {
    if (IsEqualGUID(g, GUID_NULL)) return -1;
    Buffer& s = seg_[kSegGuid];
    auto offset = static_cast<int32_t>(s.size());
    uint32_t bucket = GuidHash(g);
    s.Raw(&g, 16);
    s.I32(hreftype);
    s.I32(seg_[kSegGuidHash].Get32(bucket * 4));
    seg_[kSegGuidHash].Put32(bucket * 4, offset);
    return offset;
  }

  int32_t Name(const std::string& utf8, int32_t hreftype) {
    // The length has one byte in the entry, hence 255. Cutting after the conversion means one byte
    // per character, so no character is split.
    std::string name = ToLatin1(utf8).substr(0, 255);
    auto found = names_.find(name);
    if (found != names_.end()) {
      // Names are shared, and one first seen as a parameter or member may later turn out to name a
      // type. Its entry is then updated with the type's reference, while a later use passing -1
      // leaves an existing reference alone.
      if (hreftype != -1) seg_[kSegName].Put32(found->second, hreftype);
      return found->second;
    }
    Buffer& s = seg_[kSegName];
    auto offset = static_cast<int32_t>(s.size());
    uint32_t hash = NameHash(name);
    uint32_t bucket = hash % kNameHashBuckets;
    s.I32(hreftype);
    // The old bucket head becomes this entry's successor, so it must be read before the bucket is
    // overwritten below.
    s.I32(seg_[kSegNameHash].Get32(bucket * 4));
    s.I32(static_cast<int32_t>(name.size() | (hash << 16)));
    s.Raw(name.data(), name.size());
    s.Pad();
    seg_[kSegNameHash].Put32(bucket * 4, offset);
    names_[name] = offset;
    ++nameCount_;
    nameChars_ += static_cast<int32_t>(name.size());
    return offset;
  }

  // Identical texts share one entry, and empty text is -1 rather than an entry. An entry is a
  // 16-bit length and the characters, padded to four bytes: "abc" takes 2 + 3 = 5, padded to 8.
  int32_t String(const std::string& utf8) {
    if (utf8.empty()) return -1;
    std::string text = ToLatin1(utf8).substr(0, 0x7FFF);
    auto found = strings_.find(text);
    if (found != strings_.end()) return found->second;
    Buffer& s = seg_[kSegString];
    auto offset = static_cast<int32_t>(s.size());
    s.U16(static_cast<uint16_t>(text.size()));
    s.Raw(text.data(), text.size());
    s.Pad();
    strings_[text] = offset;
    return offset;
  }

  void ImportFile(const ImportedLibrary& imp) {
    Buffer& s = seg_[kSegImpFiles];
    // Import records refer to a library by its record's byte offset, not its index, so the offset
    // is remembered here in the order of lib_.imports.
    importOffsets_.push_back(static_cast<int32_t>(s.size()));
    std::string name = ToLatin1(imp.name).substr(0, 0x3FFF);
    int32_t guid = Guid(imp.libid, 2);
    s.I32(guid);
    s.I32(static_cast<int32_t>(lib_.lcid));
    s.I32(Version(imp.major, imp.minor));
    // The length sits above two low bits, which leaves 14 bits for it and explains the cut at
    // 0x3FFF. ReadImportFiles shifts it back down.
    s.U16(static_cast<uint16_t>((name.size() << 2) | 1));
    s.Raw(name.data(), name.size());
    s.Pad();
  }

  // The HREFTYPE of a reference: a local type's typeinfo offset, or an
  // import-table offset with the low bit set. Import entries are made on
  // first use, so reading back meets them in the same order.
  int32_t Ref(uint32_t index) {
    const TypeRef& r = lib_.refs.at(index);
    // Depends on the index alone, so a type can refer to one that has not been written yet. The
    // third type has reference 2 * 100 = 200.
    if (r.IsLocal()) return static_cast<int32_t>(r.local * kTypeInfoSize);
    auto found = importRefs_.find(index);
    if (found != importRefs_.end()) return found->second;
    Buffer& s = seg_[kSegImpInfo];
    auto offset = static_cast<int32_t>(s.size());
    bool byGuid = !IsEqualGUID(r.guid, GUID_NULL);
    s.I32(static_cast<int32_t>((byGuid ? kImpInfoByGuid : 0) | (importRefs_.size() & 0xFFFF)));
    s.I32(importOffsets_.at(r.import));
    s.I32(byGuid ? Guid(r.guid, -1) : r.importedIndex);
    // Import records are 12 bytes long, so their offsets have the two low bits free and bit 0 can
    // tell them from local references. The second record, at offset 12, becomes 13.
    int32_t href = offset | 1;
    importRefs_[index] = href;
    if (r.name == "IDispatch" || IsEqualGUID(r.guid, IID_IDispatch)) dispatchRef_ = href;
    return href;
  }

  // Descriptions are pairs of words, shared when both words match. The scan is linear, so the cost
  // grows with the number of distinct descriptions.
  int32_t AddTypeDesc(int32_t first, int32_t second) {
    Buffer& s = seg_[kSegTypeDesc];
    for (size_t at = 0; at + 8 <= s.size(); at += 8)
      if (s.Get32(at) == first && s.Get32(at + 4) == second) return static_cast<int32_t>(at);
    auto offset = static_cast<int32_t>(s.size());
    s.I32(first);
    s.I32(second);
    return offset;
  }

  // A simple type inline (high bit set, the VARTYPE twice), anything else
  // as an offset into the type-description table.
  int32_t Type(const TypeDesc& t) {
    switch (t.vt) {
      case VT_PTR:
      case VT_SAFEARRAY: {
        // The target is encoded first because its offset or inline value becomes the second word
        // here.
        int32_t target = Type(t.Target());
        int32_t mix;
        // Negative means the target was encoded inline. A pointer to VT_I4 has target 0x80030003,
        // so the upper half becomes 3 | VT_BYREF = 0x4003 and the pair is 0x4003001A, 0x80030003.
        // Otherwise 0x7FFF is passed up from a user-defined type through any number of pointers,
        // and other targets give 0x7FFE.
        if (target < 0) {
          mix = ((target >> 16) & 0x3FFF) | VT_BYREF;
        } else {
          mix = (static_cast<uint32_t>(seg_[kSegTypeDesc].Get32(static_cast<size_t>(target))) >> 16) == 0x7FFF ? 0x7FFF
                                                                                                                 : 0x7FFE;
        }
        return AddTypeDesc(static_cast<int32_t>((static_cast<uint32_t>(mix) << 16) | t.vt), target);
      }
      case VT_CARRAY: {
        // The element must be encoded before the offset is taken: a nested array appends its own
        // description to the same segment, and the offset would then point at that one.
        int32_t element = Type(t.Target());
        Buffer& a = seg_[kSegArrayDesc];
        auto offset = static_cast<int32_t>(a.size());
        auto dims = static_cast<uint32_t>(t.bounds.size());
        a.I32(element);
        a.I32(static_cast<int32_t>((dims & 0xFFFF) | ((dims * 8) << 16)));
        for (const ArrayBound& b : t.bounds) {
          a.I32(static_cast<int32_t>(b.count));
          a.I32(b.lowerBound);
        }
        return AddTypeDesc(static_cast<int32_t>(0x7FFE0000u | VT_CARRAY), offset);
      }
      case VT_USERDEFINED:
        return AddTypeDesc(static_cast<int32_t>(0x7FFF0000u | VT_USERDEFINED), Ref(t.ref));
      default:
        // VT_I4 (3) gives 0x80030003. The sign bit is what tells an inline type from a table
        // offset, both here and in the reader.
        return static_cast<int32_t>(0x80000000u | (static_cast<uint32_t>(t.vt) << 16) | t.vt);
    }
  }

  // A constant inline when it is a small non-negative integer, else in the
  // custom-data segment as its VARTYPE and value.
  int32_t Value(const Constant& c) {
    if (c.vt == VT_EMPTY) return -1;
    // The value has 26 bits and the type the five above them: VT_I2 with value 5 is 0x80000000 |
    // (2 << 26) | 5 = 0x88000005. Negative values, such as a VT_BOOL held as -1, go to the
    // segment. The "no value" mark -1 cannot clash, since it would need type 31, which IsIntegral
    // does not accept.
    if (IsIntegral(c.vt) && c.integer >= 0 && c.integer < 0x4000000)
      return static_cast<int32_t>(0x80000000u | (static_cast<uint32_t>(c.vt) << 26) | static_cast<uint32_t>(c.integer));
    Buffer& s = seg_[kSegCustData];
    auto offset = static_cast<int32_t>(s.size());
    s.U16(c.vt);
    if (c.vt == VT_BSTR) {
      // The length is taken after conversion because it counts stored bytes, not UTF-8 bytes.
      std::string text = ToLatin1(c.text);
      s.I32(static_cast<int32_t>(text.size()));
      s.Raw(text.data(), text.size());
    } else if (c.vt == VT_R4) {
      auto f = static_cast<float>(c.real);
      s.Raw(&f, 4);
    } else if (c.vt == VT_R8 || c.vt == VT_DATE) {
      s.Raw(&c.real, 8);
    } else if (IsEightByte(c.vt)) {
      s.Raw(&c.integer, 8);
    } else if (c.vt != VT_NULL) {
      auto v = static_cast<int32_t>(c.integer);
      s.I32(v);
    }
    s.Pad();
    return offset;
  }

  // Number of optional fields a record needs to hold help context and text.
  static int OptionalFields(uint32_t helpContext, int32_t doc) { return doc != -1 ? 2 : helpContext != 0 ? 1 : 0; }

  // Appends one function record to `records` and its id, name and position to the parallel lists.
  // The `struct` in the parameter type is needed because this method's own name hides the type
  // inside the class.
  void Function(const struct Function& f, size_t index, Buffer& records, std::vector<int32_t>& ids,
                std::vector<int32_t>& names, std::vector<int32_t>& offsets) {
    // Result first, then parameters in order, is also how ReadFunction decodes them. Import
    // references are created on first use, so changing this order would renumber them.
    int32_t result = Type(f.result);
    std::vector<int32_t> paramTypes, paramNames, defaults;
    bool hasDefaults = false, hasRetval = false;
    for (const Param& p : f.params) {
      paramTypes.push_back(Type(p.type));
      paramNames.push_back(Name(p.name, -1));
      defaults.push_back(Value(p.defaultValue));
      hasDefaults = hasDefaults || p.defaultValue.vt != VT_EMPTY;
      hasRetval = hasRetval || (p.flags & PARAMFLAG_FRETVAL);
    }
    int32_t doc = String(f.doc);
    int optional = OptionalFields(f.helpContext, doc);
    // Without defaults, a function with two parameters and a help text takes 24 + 2 * 4 + 2 * 12 =
    // 56 bytes. The reader works out which optional fields exist from this size alone, so it must
    // match exactly what is appended below.
    size_t size = kFuncFixedSize + optional * 4 + (hasDefaults ? f.params.size() * 4 : 0) + f.params.size() * kParamSize;
    offsets.push_back(static_cast<int32_t>(records.size()));
    ids.push_back(f.memid);
    names.push_back(Name(f.name, -1));
    records.I32(static_cast<int32_t>(size | (index << 16)));
    records.I32(result);
    records.I32(f.flags);
    records.I32(static_cast<int32_t>(static_cast<uint16_t>(f.vtableOffset) | ((0x34 + f.params.size() * 0x1C) << 16)));
    // Function kind is in bits 0-2, invocation kind in 3-6, calling convention in 8-11, and 0x1000
    // announces the default values. A dispatch (4) property get (2) with calling convention 4
    // gives 4 | 0x10 | 0x400 = 0x414. The return-value bit 0x4000 is not read back, as the
    // parameter flags already carry it.
    records.I32(static_cast<int32_t>((f.funckind & 7) | ((f.invkind & 0xF) << 3) | ((f.callconv & 0xF) << 8) |
                                     (hasDefaults ? 0x1000 : 0) | (hasRetval ? 0x4000 : 0) | (index << 16)));
    records.I32(static_cast<int32_t>((f.params.size() & 0xFFFF) | (static_cast<uint32_t>(static_cast<uint16_t>(f.optionalCount)) << 16)));
    // The optional fields are positional. A text without a help context still writes the context,
    // as zero, so that the text stays in the second slot.
    if (optional >= 1) records.I32(static_cast<int32_t>(f.helpContext));
    if (optional >= 2) records.I32(doc);
    if (hasDefaults)
      for (int32_t d : defaults) records.I32(d);
    for (size_t i = 0; i < f.params.size(); ++i) {
      records.I32(paramTypes[i]);
      records.I32(paramNames[i]);
      records.I32(f.params[i].flags);
    }
  }

  void Variable(const struct Variable& v, size_t index, Buffer& records, std::vector<int32_t>& ids,
                std::vector<int32_t>& names, std::vector<int32_t>& offsets) {
    int32_t type = Type(v.type);
    // One word serves two purposes, and the variable kind decides which: an encoded constant for
    // VAR_CONST, otherwise the plain offset.
    int32_t value = v.varkind == VAR_CONST ? Value(v.value) : static_cast<int32_t>(v.offset);
    int32_t doc = String(v.doc);
    int optional = OptionalFields(v.helpContext, doc);
    offsets.push_back(static_cast<int32_t>(records.size()));
    ids.push_back(v.memid);
    names.push_back(Name(v.name, -1));
    records.I32(static_cast<int32_t>((kVarFixedSize + optional * 4) | (index << 16)));
    records.I32(type);
    records.I32(v.flags);
    records.I32(static_cast<int32_t>((v.varkind & 0xFFFF) | (0x24u << 16)));
    records.I32(value);
    if (optional >= 1) records.I32(static_cast<int32_t>(v.helpContext));
    if (optional >= 2) records.I32(doc);
  }

  // Inheritance depth (IUnknown 1) of an interface, for the record's
  // second data-type field.
  int Depth(const TypeInfoData& t, int guard = 0) const {
    // The guard ends the recursion when local types name each other as base in a loop.
    if (t.impls.empty() || guard > 64) return 0;
    const TypeRef& r = lib_.refs.at(t.impls[0].ref);
    // The depth of an imported base cannot be followed, so it is assumed: 2 on top of IUnknown, 3
    // on top of anything else. An interface on an imported IDispatch gets 3, and a local one
    // derived from that gets 4.
    if (!r.IsLocal()) return r.name == "IUnknown" ? 2 : 3;
    return 1 + Depth(lib_.types.at(static_cast<size_t>(r.local)), guard + 1);
  }

  // Collects everything the type refers to in the other segments, builds its member block, and
  // appends its 100-byte record last. Calls must come in index order, because a reference is the
  // index times the record size.
  void TypeInfo(size_t index) {
    const TypeInfoData& t = lib_.types[index];
    const auto href = static_cast<int32_t>(index * kTypeInfoSize);
    // A dual interface is stored as a dispatch type with an extra bit. TYPEFLAG_FDUAL stays in the
    // flags word, and that is what ReadTypeInfo uses to restore the interface kind.
    bool dual = t.kind == TKIND_INTERFACE && (t.flags & TYPEFLAG_FDUAL);
    TYPEKIND kind = dual ? TKIND_DISPATCH : t.kind;
    int32_t guid = Guid(t.guid, href);
    int32_t name = Name(t.name, href);
    int32_t doc = String(t.doc);

    int32_t datatype1 = -1, datatype2 = 0;
    if (t.kind == TKIND_ALIAS) {
      datatype1 = Type(t.alias);
    } else if (t.kind == TKIND_COCLASS) {
      Buffer& refs = seg_[kSegRefTab];
      datatype1 = t.impls.empty() ? -1 : static_cast<int32_t>(refs.size());
      for (size_t i = 0; i < t.impls.size(); ++i) {
        refs.I32(Ref(t.impls[i].ref));
        refs.I32(t.impls[i].flags);
        refs.I32(-1);
        // Three of the record's four words are already in the buffer, so size + 4 is where the
        // next record starts: 12 + 4 = 16 for the first. The last record ends the chain with -1.
        refs.I32(i + 1 < t.impls.size() ? static_cast<int32_t>(refs.size() + 4) : -1);
      }
    } else if (!t.impls.empty()) {
      datatype1 = Ref(t.impls[0].ref);
      if (t.kind == TKIND_INTERFACE) {
        const int pointerSize = lib_.syskind == SYS_WIN64 ? 8 : 4;
        // Slots that come from base interfaces: a 72-byte table with 8-byte pointers has 9 slots,
        // and 2 own functions leave 7 inherited. A table size too small for the functions gives a
        // negative number, which is stored as 0.
        int inherited = t.vtableSize / pointerSize - static_cast<int>(t.functions.size());
        datatype2 = static_cast<int32_t>((static_cast<uint32_t>(inherited < 0 ? 0 : inherited) << 16) | Depth(t));
      }
    }

    Buffer records;
    std::vector<int32_t> ids, names, offsets;
    for (size_t i = 0; i < t.functions.size(); ++i) Function(t.functions[i], i, records, ids, names, offsets);
    for (size_t i = 0; i < t.variables.size(); ++i) Variable(t.variables[i], i, records, ids, names, offsets);
    Buffer members;
    if (!ids.empty()) {
      // The block is the length of the records, the records, then the ids, names and record
      // positions as three parallel arrays. The length covers the records only, and the positions
      // count from the first record.
      members.I32(static_cast<int32_t>(records.size()));
      members.Raw(records.bytes.data(), records.size());
      for (const auto* list : {&ids, &names, &offsets})
        for (int32_t v : *list) members.I32(v);
    }
    // Pushed even when empty, so that members_ stays parallel to the type records and Write can
    // match them by index.
    members_.push_back(std::move(members));

    Buffer& s = seg_[kSegTypeInfo];
    uint32_t align = t.alignment & 0x1F;
    // Alignment is stored twice, in bits 6-10 and 11-15; the reader takes the upper copy. An
    // alignment of 8 gives 0x200 and 0x4000.
    s.I32(static_cast<int32_t>((kind & 0xF) | (dual ? kTypeKindDual : 0) | 0x20 | (align << 11) | (align << 6) |
                               (index << 16)));
    s.I32(-1);  // member data offset, filled in when the file is put together
    s.I32(0);
    s.I32(-1);
    s.I32(3);
    s.I32(0);
    // Variables are counted in the high half and functions in the low half: three functions and
    // two variables give 0x00020003.
    s.I32(static_cast<int32_t>((t.variables.size() << 16) | (t.functions.size() & 0xFFFF)));
    for (int i = 0; i < 4; ++i) s.I32(0);
    s.I32(guid);
    s.I32(t.flags);
    s.I32(name);
    s.I32(Version(t.major, t.minor));
    s.I32(doc);
    s.I32(0);
    s.I32(static_cast<int32_t>(t.helpContext));
    s.I32(-1);
    s.U16(static_cast<uint16_t>(t.impls.size()));
    s.U16(t.vtableSize);
    s.I32(static_cast<int32_t>(t.size));
    s.I32(datatype1);
    s.I32(datatype2);
    s.I32(0);
    s.I32(-1);
  }

  const Library& lib_;
  Buffer seg_[kSegmentCount];
  std::vector<Buffer> members_;
  std::vector<int32_t> importOffsets_;
  std::map<uint32_t, int32_t> importRefs_;
  std::map<std::string, int32_t> names_;
  std::map<std::string, int32_t> strings_;
  int32_t nameCount_ = 0;
  int32_t nameChars_ = 0;
  int32_t dispatchRef_ = -1;
};

// ---- reading --------------------------------------------------------------

struct Damaged {
  // Reaches the caller of ReadTypeLibFile as its error text.
  std::string what;
};

// A segment that is absent stays at length zero, so asking In for one or more bytes of it throws
// instead of reading from the start of the file.
struct SegmentRange {
  size_t offset = 0;
  size_t length = 0;
};

// Borrows the bytes without copying them, so they must stay valid until Read returns. The Library
// it yields holds its own converted strings.
class FileReader {
 public:
  FileReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  Library Read() {
    Library lib;
    if (U32(0) != kMagic) throw Damaged{"not a type-library file"};
    const uint32_t varflags = U32(0x14);
    const uint32_t typeCount = U32(0x20);
    size_t pos = kHeaderSize + ((varflags & kHelpDllFlag) ? 4 : 0);
    // Checked before the multiplication below, so the product stays within the file size. The
    // table of per-type offsets is itself skipped, since records are found by index times record
    // size.
    if (typeCount > size_ / 4) throw Damaged{"type count runs past the end"};
    pos += typeCount * 4;
    for (int i = 0; i < kSegmentCount; ++i) {
      auto offset = static_cast<int32_t>(U32(pos + i * 16));
      uint32_t length = U32(pos + i * 16 + 4);
      if (offset == -1 || length == 0) continue;
      // Comparing against the remaining space avoids adding offset and length, a sum that could
      // wrap around. Need and In test in the same way.
      if (offset < 0 || static_cast<size_t>(offset) > size_ || length > size_ - static_cast<size_t>(offset))
        throw Damaged{"segment runs past the end"};
      seg_[i] = {static_cast<size_t>(offset), length};
    }
    if (typeCount > seg_[kSegTypeInfo].length / kTypeInfoSize) throw Damaged{"type records run past their table"};

    lib.syskind = static_cast<SYSKIND>(varflags & 0xF);
    if (lib.syskind > SYS_WIN64) throw Damaged{"unknown system kind"};
    lib.lcid = U32(0x0C);
    lib.libid = GuidAt(static_cast<int32_t>(U32(0x08)));
    SplitVersion(U32(0x18), &lib.major, &lib.minor);
    lib.flags = static_cast<uint16_t>(U32(0x1C));
    lib.doc = StringAt(static_cast<int32_t>(U32(0x24)));
    lib.helpContext = U32(0x2C);
    lib.name = NameAt(static_cast<int32_t>(U32(0x38)));
    lib.helpFile = StringAt(static_cast<int32_t>(U32(0x3C)));
    ReadImportFiles(lib);
    // Ref appends to the library and checks local references against the type count, so both must
    // be set, and the import files read, before the first type is decoded.
    lib_ = &lib;
    typeCount_ = typeCount;
    for (uint32_t i = 0; i < typeCount; ++i) lib.types.push_back(ReadTypeInfo(i));
    return lib;
  }

 private:
  void Need(size_t offset, size_t n, const char* what) const {
    if (offset > size_ || n > size_ - offset) throw Damaged{std::string(what) + " runs past the end"};
  }
  uint32_t U32(size_t offset) const {
    Need(offset, 4, "record");
    uint32_t v;
    std::memcpy(&v, data_ + offset, 4);
    return v;
  }
  int32_t I32(size_t offset) const { return static_cast<int32_t>(U32(offset)); }
  uint16_t U16(size_t offset) const {
    Need(offset, 2, "record");
    uint16_t v;
    std::memcpy(&v, data_ + offset, 2);
    return v;
  }

  // The file position of `n` bytes at `offset` inside a segment.
  size_t In(Segment s, int32_t offset, size_t n, const char* what) const {
    if (offset < 0 || static_cast<size_t>(offset) > seg_[s].length || n > seg_[s].length - static_cast<size_t>(offset))
      throw Damaged{std::string(what) + " outside its table"};
    return seg_[s].offset + static_cast<size_t>(offset);
  }

  static void SplitVersion(uint32_t v, uint16_t* major, uint16_t* minor) {
    *major = static_cast<uint16_t>(v & 0xFFFF);
    *minor = static_cast<uint16_t>(v >> 16);
  }

  GUID GuidAt(int32_t offset) const {
    GUID g = GUID_NULL;
    if (offset == -1) return g;
    std::memcpy(&g, data_ + In(kSegGuid, offset, kGuidEntrySize, "GUID"), 16);
    return g;
  }

  std::string NameAt(int32_t offset) const {
    if (offset == -1) return {};
    size_t at = In(kSegName, offset, 12, "name");
    size_t length = U32(at + 8) & 0xFF;
    // The first check covers only the fixed 12 bytes. The length comes out of them, so the
    // characters need a second check before they are copied.
    In(kSegName, offset + 12, length, "name");
    return FromLatin1(data_ + at + 12, length);
  }

  std::string StringAt(int32_t offset) const {
    if (offset == -1) return {};
    size_t at = In(kSegString, offset, 2, "string");
    size_t length = U16(at);
    In(kSegString, offset + 2, length, "string");
    return FromLatin1(data_ + at + 2, length);
  }

  // The records vary in length and are walked in sequence. Each one's starting offset is kept as a
  // key, because import records name their library by that offset.
  void ReadImportFiles(Library& lib) {
    const SegmentRange& s = seg_[kSegImpFiles];
    size_t offset = 0;
    while (offset + 14 <= s.length) {
      size_t at = s.offset + offset;
      ImportedLibrary imp;
      imp.libid = GuidAt(I32(at));
      SplitVersion(U32(at + 8), &imp.major, &imp.minor);
      size_t length = U16(at + 12) >> 2;
      In(kSegImpFiles, static_cast<int32_t>(offset + 14), length, "import file name");
      imp.name = FromLatin1(data_ + at + 14, length);
      importIndex_[static_cast<int32_t>(offset)] = static_cast<uint32_t>(lib.imports.size());
      lib.imports.push_back(std::move(imp));
      // Steps over the padding: an 11-character name ends at 14 + 11 = 25, so the next record
      // starts at 28.
      offset = (offset + 14 + length + 3) & ~size_t{3};
    }
  }

  // The reference-table index for a HREFTYPE, made on first sight.
  uint32_t Ref(int32_t href) {
    auto found = refs_.find(href);
    if (found != refs_.end()) return found->second;
    TypeRef r;
    // Clear low bits mean a local type, whose offset must be an exact multiple of the record size
    // and below the type count. Thus 200 is type 2, while 13 is the import record at offset 12.
    if ((href & 3) == 0) {
      if (href < 0 || href % kTypeInfoSize != 0 || static_cast<uint32_t>(href / kTypeInfoSize) >= typeCount_)
        throw Damaged{"type reference names a type that is not there"};
      r.local = href / static_cast<int32_t>(kTypeInfoSize);
    } else {
      size_t at = In(kSegImpInfo, href & ~3, 12, "import record");
      uint32_t flags = U32(at);
      auto file = importIndex_.find(I32(at + 4));
      if (file == importIndex_.end()) throw Damaged{"import record names no imported library"};
      r.import = file->second;
      if (flags & kImpInfoByGuid) {
        r.guid = GuidAt(I32(at + 8));
        if (IsEqualGUID(r.guid, GUID_NULL)) throw Damaged{"import record without a GUID"};
      } else {
        r.importedIndex = I32(at + 8);
        if (r.importedIndex < 0) throw Damaged{"bad imported type index"};
      }
    }
    // References are numbered in the order they are first met, and refs_ maps repeats of the same
    // value to the same entry.
    lib_->refs.push_back(r);
    auto index = static_cast<uint32_t>(lib_->refs.size() - 1);
    refs_[href] = index;
    return index;
  }

  TypeDesc Type(int32_t encoded, int depth = 0) {
    if (depth > kMaxTypeDepth) throw Damaged{"type description nested too deeply"};
    // The sign bit marks an inline type. Only its low half is used; the copy in the upper half is
    // not compared.
    if (encoded < 0) return TypeDesc::Base(CheckedVt(static_cast<uint32_t>(encoded) & 0xFFFF));
    if (encoded % 8) throw Damaged{"misaligned type description"};
    size_t at = In(kSegTypeDesc, encoded, 8, "type description");
    TypeDesc t;
    t.vt = static_cast<VARTYPE>(U16(at));
    // What this word means depends on the type: an encoded target for pointers and safe arrays, an
    // offset into the array segment for arrays, and a type reference for user-defined types.
    int32_t second = I32(at + 4);
    switch (t.vt) {
      case VT_PTR:
      case VT_SAFEARRAY:
        t.inner.push_back(Type(second, depth + 1));
        break;
      case VT_CARRAY: {
        size_t a = In(kSegArrayDesc, second, 8, "array description");
        uint32_t dims = U32(a + 4) & 0xFFFF;
        if (dims == 0) throw Damaged{"array type without dimensions"};
        // The bounds follow the 8-byte head at 8 bytes per dimension, so their extent can be
        // checked only once the dimension count is known.
        In(kSegArrayDesc, second + 8, dims * size_t{8}, "array bounds");
        for (uint32_t i = 0; i < dims; ++i) t.bounds.push_back({U32(a + 8 + i * 8), I32(a + 12 + i * 8)});
        t.inner.push_back(Type(I32(a), depth + 1));
        break;
      }
      case VT_USERDEFINED:
        t.ref = Ref(second);
        break;
      default:
        throw Damaged{"unknown type description"};
    }
    return t;
  }

  static VARTYPE CheckedVt(uint32_t vt) {
    // Pointers, arrays and user-defined types are refused inline because they need a second word
    // for their target. Bits outside the type mask, such as VT_BYREF, are refused as well.
    if ((vt & ~VT_TYPEMASK) != 0 || vt > VT_UINT_PTR || vt == VT_PTR || vt == VT_CARRAY || vt == VT_USERDEFINED ||
        vt == VT_SAFEARRAY)
      throw Damaged{"unknown variant type in a type description"};
    return static_cast<VARTYPE>(vt);
  }

  Constant Value(int32_t encoded) {
    Constant c;
    // Tested before the sign, because -1 is negative too. It leaves the constant at its default,
    // which stands for "no value", as with a parameter without a default.
    if (encoded == -1) return c;
    if (encoded < 0) {
      c.vt = static_cast<VARTYPE>((static_cast<uint32_t>(encoded) & 0x7C000000) >> 26);
      if (!IsIntegral(c.vt)) throw Damaged{"unknown variant type of a constant"};
      c.integer = static_cast<uint32_t>(encoded) & 0x3FFFFFF;
      return c;
    }
    size_t at = In(kSegCustData, encoded, 2, "constant");
    c.vt = static_cast<VARTYPE>(U16(at));
    if (c.vt == VT_BSTR) {
      int32_t length = I32(In(kSegCustData, encoded + 2, 4, "constant"));
      if (length < 0) throw Damaged{"bad string constant"};
      size_t text = In(kSegCustData, encoded + 6, static_cast<size_t>(length), "constant");
      c.text = FromLatin1(data_ + text, static_cast<size_t>(length));
    } else if (c.vt == VT_R4) {
      float f;
      // The value follows a 16-bit type, so it is not aligned to its own size; copying the bytes
      // avoids a misaligned access.
      std::memcpy(&f, data_ + In(kSegCustData, encoded + 2, 4, "constant"), 4);
      c.real = f;
    } else if (c.vt == VT_R8 || c.vt == VT_DATE) {
      std::memcpy(&c.real, data_ + In(kSegCustData, encoded + 2, 8, "constant"), 8);
    } else if (IsEightByte(c.vt)) {
      std::memcpy(&c.integer, data_ + In(kSegCustData, encoded + 2, 8, "constant"), 8);
    } else if (IsIntegral(c.vt)) {
      int32_t v = I32(In(kSegCustData, encoded + 2, 4, "constant"));
      // Narrow types occupy 32 bits in the file. Casting first drops the unused upper bits and
      // gives the right sign: 0x0000FFFF is -1 as VT_BOOL but 65535 as VT_UI2.
      switch (c.vt) {
        case VT_I1: c.integer = static_cast<int8_t>(v); break;
        case VT_UI1: c.integer = static_cast<uint8_t>(v); break;
        case VT_I2: case VT_BOOL: c.integer = static_cast<int16_t>(v); break;
        case VT_UI2: c.integer = static_cast<uint16_t>(v); break;
        case VT_UI4: case VT_UINT: c.integer = static_cast<uint32_t>(v); break;
        default: c.integer = v; break;
      }
    } else if (c.vt != VT_NULL) {
      throw Damaged{"unknown variant type of a constant"};
    }
    return c;
  }

  // Optional fields present in a record of `size` bytes beyond `fixed`.
  static int Optional(size_t size, size_t fixed) { return static_cast<int>((size - fixed) / 4); }

  void ReadMembers(TypeInfoData& t, size_t info, uint32_t funcs, uint32_t vars) {
    uint32_t count = funcs + vars;
    // Must come before the offset is read, because the writer leaves it at -1 for a type without
    // members.
    if (count == 0) return;
    auto memoffset = static_cast<size_t>(U32(info + 4));
    uint32_t length = U32(memoffset);
    size_t records = memoffset + 4;
    Need(records, length, "member records");
    // Each member has one 4-byte entry in each of the three tables, hence 12. Need has just shown
    // that the subtraction cannot go below zero.
    if (count > (size_ - records - length) / 12) throw Damaged{"member tables run past the end"};
    size_t ids = records + length, names = ids + count * 4, offsets = names + count * 4;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t rel = U32(offsets + i * 4);
      // At least four bytes must remain in the block so that the record's size word can be read.
      // The size found there is then checked against the rest of the block.
      if (rel > length || length - rel < 4) throw Damaged{"member record outside its block"};
      size_t at = records + rel;
      size_t size = U32(at) & 0xFFFF;
      // The tables list all functions before the variables, so the position alone tells which kind
      // of record follows.
      bool isFunc = i < funcs;
      if (size > length - rel || size < (isFunc ? kFuncFixedSize : kVarFixedSize) || size % 4)
        throw Damaged{"bad member record size"};
      if (isFunc) {
        t.functions.push_back(ReadFunction(at, size));
        t.functions.back().memid = I32(ids + i * 4);
        t.functions.back().name = NameAt(I32(names + i * 4));
      } else {
        t.variables.push_back(ReadVariable(at, size));
        t.variables.back().memid = I32(ids + i * 4);
        t.variables.back().name = NameAt(I32(names + i * 4));
      }
    }
  }

  struct Function ReadFunction(size_t at, size_t size) {
    struct Function f;
    uint32_t fkccic = U32(at + 16);
    uint32_t counts = U32(at + 20);
    size_t params = counts & 0xFFFF;
    f.optionalCount = static_cast<int16_t>(counts >> 16);
    bool hasDefaults = fkccic & 0x1000;
    // Defaults and parameters sit at the end of the record, so the optional fields are whatever
    // lies between the fixed part and this tail. For 56 bytes and two parameters without defaults
    // the tail is 24, leaving 32 - 24 = 8 bytes, or two fields.
    size_t tail = params * kParamSize + (hasDefaults ? params * 4 : 0);
    // Has to precede the use of Optional, whose unsigned subtraction would wrap around if the tail
    // were larger than the room after the fixed part.
    if (tail > size - kFuncFixedSize) throw Damaged{"parameters run past their record"};
    f.result = Type(I32(at + 4));
    f.flags = static_cast<uint16_t>(U32(at + 8));
    f.vtableOffset = static_cast<int16_t>(U16(at + 12));
    f.funckind = static_cast<FUNCKIND>(fkccic & 7);
    f.invkind = static_cast<INVOKEKIND>((fkccic >> 3) & 0xF);
    f.callconv = static_cast<CALLCONV>((fkccic >> 8) & 0xF);
    if (f.funckind > FUNC_DISPATCH) throw Damaged{"unknown function kind"};
    if (f.invkind != INVOKE_FUNC && f.invkind != INVOKE_PROPERTYGET && f.invkind != INVOKE_PROPERTYPUT &&
        f.invkind != INVOKE_PROPERTYPUTREF)
      throw Damaged{"unknown invocation kind"};
    if (f.optionalCount < -1 || f.optionalCount > static_cast<int>(params))
      throw Damaged{"optional parameter count out of range"};
    int optional = Optional(size - tail, kFuncFixedSize);
    if (optional >= 1) f.helpContext = U32(at + 24);
    if (optional >= 2) f.doc = StringAt(I32(at + 28));
    // Both arrays are located from the end of the record, so the number of optional fields in
    // front of them does not matter.
    size_t defaults = at + size - tail;
    size_t records = at + size - params * kParamSize;
    for (size_t i = 0; i < params; ++i) {
      Param p;
      size_t r = records + i * kParamSize;
      p.type = Type(I32(r));
      p.name = NameAt(I32(r + 4));
      p.flags = static_cast<uint16_t>(U32(r + 8));
      if (hasDefaults) p.defaultValue = Value(I32(defaults + i * 4));
      f.params.push_back(std::move(p));
    }
    return f;
  }

  struct Variable ReadVariable(size_t at, size_t size) {
    struct Variable v;
    v.type = Type(I32(at + 4));
    v.flags = static_cast<uint16_t>(U32(at + 8));
    v.varkind = static_cast<VARKIND>(U16(at + 12));
    if (v.varkind > VAR_DISPATCH) throw Damaged{"unknown variable kind"};
    if (v.varkind == VAR_CONST) {
      v.value = Value(I32(at + 16));
      // A missing value is fine for a parameter's default but not here, since a constant consists
      // of nothing else.
      if (v.value.vt == VT_EMPTY) throw Damaged{"constant without a value"};
    } else {
      v.offset = U32(at + 16);
    }
    int optional = Optional(size, kVarFixedSize);
    if (optional >= 1) v.helpContext = U32(at + 20);
    if (optional >= 2) v.doc = StringAt(I32(at + 24));
    return v;
  }

  TypeInfoData ReadTypeInfo(uint32_t index) {
    size_t info = seg_[kSegTypeInfo].offset + index * kTypeInfoSize;
    TypeInfoData t;
    uint32_t typekind = U32(info);
    t.kind = static_cast<TYPEKIND>(typekind & 0xF);
    if (t.kind >= TKIND_MAX) throw Damaged{"unknown type kind"};
    t.alignment = static_cast<uint16_t>((typekind >> 11) & 0x1F);
    t.guid = GuidAt(I32(info + 0x2C));
    t.flags = static_cast<uint16_t>(U32(info + 0x30));
    t.name = NameAt(I32(info + 0x34));
    SplitVersion(U32(info + 0x38), &t.major, &t.minor);
    t.doc = StringAt(I32(info + 0x3C));
    t.helpContext = U32(info + 0x44);
    uint16_t implCount = U16(info + 0x4C);
    t.vtableSize = U16(info + 0x4E);
    t.size = U32(info + 0x50);
    int32_t datatype1 = I32(info + 0x54);
    // A dual interface is stored once, in its dispatch form; the model
    // keeps it as the interface it is declared as.
    if (t.kind == TKIND_DISPATCH && (t.flags & TYPEFLAG_FDUAL)) t.kind = TKIND_INTERFACE;

    if (t.kind == TKIND_ALIAS) {
      t.alias = Type(datatype1);
    } else if (t.kind == TKIND_COCLASS) {
      int32_t offset = datatype1;
      // The count limits the walk, so a chain that loops back on itself still ends; a chain that
      // ends early simply yields fewer interfaces.
      for (uint16_t i = 0; i < implCount && offset != -1; ++i) {
        size_t at = In(kSegRefTab, offset, 16, "implemented interface");
        ImplType impl;
        impl.ref = Ref(I32(at));
        impl.flags = I32(at + 4);
        t.impls.push_back(impl);
        offset = I32(at + 12);
      }
    } else if (implCount > 0 && datatype1 != -1) {
      // Outside coclasses the record has room for a single reference, so a larger count cannot be
      // satisfied.
      if (implCount > 1) throw Damaged{"interface with more than one base"};
      t.impls.push_back({Ref(datatype1), 0});
    }
    uint32_t elements = U32(info + 0x18);
    ReadMembers(t, info, elements & 0xFFFF, elements >> 16);
    return t;
  }

  const uint8_t* data_;
  size_t size_;
  SegmentRange seg_[kSegmentCount];
  std::map<int32_t, uint32_t> importIndex_;
  std::map<int32_t, uint32_t> refs_;
  Library* lib_ = nullptr;
  uint32_t typeCount_ = 0;
};

}  // namespace

std::vector<uint8_t> WriteTypeLibFile(const Library& library) { return FileWriter(library).Write(); }

// A quick test of the length and the first four bytes. It says nothing about the rest of the
// contents, which Read checks as it goes.
bool LooksLikeTypeLibFile(const uint8_t* data, size_t size) {
  return data && size >= kHeaderSize && std::memcmp(data, "MSFT", 4) == 0;
}

// Fills `error`, when given, on each failure except a null `out`, which returns E_POINTER at once.
// Reading finishes before the result is assigned, so a damaged file leaves *out as it was.
HRESULT ReadTypeLibFile(const uint8_t* data, size_t size, Library* out, std::string* error) {
  auto fail = [&](HRESULT hr, const std::string& what) {
    if (error) *error = what;
    return hr;
  };
  if (!out) return E_POINTER;
  if (!LooksLikeTypeLibFile(data, size)) return fail(TYPE_E_UNSUPFORMAT, "not a type-library file");
  try {
    *out = FileReader(data, size).Read();
  } catch (const Damaged& d) {
    return fail(TYPE_E_INVDATAREAD, d.what);
  } catch (const std::bad_alloc&) {
    return fail(E_OUTOFMEMORY, "out of memory");
  }
  return S_OK;
}

}  // namespace vantrel::typelib
