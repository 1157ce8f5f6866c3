#include "platform/typelib/typelib_file.h"

#include <cstring>
#include <limits>

namespace vantrel::typelib {

namespace {

constexpr size_t kHeaderSize = 12;
constexpr int kMaxTypeDepth = 32;

// ---- writing --------------------------------------------------------------

class Writer {
 public:
  void U16(uint16_t v) { Bytes(&v, 2); }
  void I16(int16_t v) { Bytes(&v, 2); }
  void U32(uint32_t v) { Bytes(&v, 4); }
  void I32(int32_t v) { Bytes(&v, 4); }
  void I64(int64_t v) { Bytes(&v, 8); }
  void F64(double v) { Bytes(&v, 8); }
  void Guid(const GUID& g) {
    U32(g.Data1);
    U16(g.Data2);
    U16(g.Data3);
    Bytes(g.Data4, 8);
  }
  void Str(const std::string& s) {
    U32(static_cast<uint32_t>(s.size()));
    Bytes(s.data(), s.size());
  }
  void Count(size_t n) { U32(static_cast<uint32_t>(n)); }

  void Type(const TypeDesc& t) {
    U16(t.vt);
    switch (t.vt) {
      case VT_PTR:
      case VT_SAFEARRAY:
        Type(t.Target());
        break;
      case VT_CARRAY:
        U16(static_cast<uint16_t>(t.bounds.size()));
        for (const ArrayBound& b : t.bounds) {
          U32(b.count);
          I32(b.lowerBound);
        }
        Type(t.Target());
        break;
      case VT_USERDEFINED:
        U32(t.ref);
        break;
      default:
        break;
    }
  }

  void Value(const Constant& c) {
    U16(c.vt);
    switch (c.vt) {
      case VT_EMPTY:
      case VT_NULL:
        break;
      case VT_R4:
      case VT_R8:
      case VT_DATE:
        F64(c.real);
        break;
      case VT_BSTR:
        Str(c.text);
        break;
      default:
        I64(c.integer);
        break;
    }
  }

  std::vector<uint8_t> bytes;

 private:
  // The format is little-endian; so is every platform this runs on.
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
};

// ---- reading --------------------------------------------------------------

struct Damaged {
  std::string what;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  size_t Remaining() const { return static_cast<size_t>(end_ - p_); }

  uint16_t U16() { return Fixed<uint16_t>(); }
  int16_t I16() { return Fixed<int16_t>(); }
  uint32_t U32() { return Fixed<uint32_t>(); }
  int32_t I32() { return Fixed<int32_t>(); }
  int64_t I64() { return Fixed<int64_t>(); }
  double F64() { return Fixed<double>(); }

  GUID Guid() {
    GUID g;
    g.Data1 = U32();
    g.Data2 = U16();
    g.Data3 = U16();
    Need(8, "GUID");
    std::memcpy(g.Data4, p_, 8);
    p_ += 8;
    return g;
  }

  std::string Str() {
    uint32_t n = U32();
    Need(n, "string");
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }

  // A count of elements each at least `minimumSize` bytes long, checked
  // against what is left before anything is allocated for them.
  size_t Count(size_t minimumSize, size_t limit, const char* what) {
    uint32_t n = U32();
    if (n > limit) throw Damaged{std::string("too many ") + what};
    if (minimumSize && n > Remaining() / minimumSize) throw Damaged{std::string(what) + " count runs past the end"};
    return n;
  }

  TypeDesc Type(int depth = 0) {
    if (depth > kMaxTypeDepth) throw Damaged{"type description nested too deeply"};
    TypeDesc t;
    t.vt = U16();
    switch (t.vt) {
      case VT_PTR:
      case VT_SAFEARRAY:
        t.inner.push_back(Type(depth + 1));
        break;
      case VT_CARRAY: {
        uint16_t dims = U16();
        if (dims == 0) throw Damaged{"array type without dimensions"};
        if (dims > Remaining() / 8) throw Damaged{"array bounds run past the end"};
        for (uint16_t i = 0; i < dims; ++i) {
          ArrayBound b;
          b.count = U32();
          b.lowerBound = I32();
          t.bounds.push_back(b);
        }
        t.inner.push_back(Type(depth + 1));
        break;
      }
      case VT_USERDEFINED:
        t.ref = U32();
        break;
      default:
        if ((t.vt & ~VT_TYPEMASK) != 0 || (t.vt & VT_TYPEMASK) > VT_UINT_PTR)
          throw Damaged{"unknown variant type in a type description"};
        break;
    }
    return t;
  }

  Constant Value() {
    Constant c;
    c.vt = U16();
    switch (c.vt) {
      case VT_EMPTY:
      case VT_NULL:
        break;
      case VT_R4:
      case VT_R8:
      case VT_DATE:
        c.real = F64();
        break;
      case VT_BSTR:
        c.text = Str();
        break;
      case VT_I1:
      case VT_UI1:
      case VT_I2:
      case VT_UI2:
      case VT_I4:
      case VT_UI4:
      case VT_I8:
      case VT_UI8:
      case VT_INT:
      case VT_UINT:
      case VT_BOOL:
      case VT_ERROR:
      case VT_CY:
        c.integer = I64();
        break;
      default:
        throw Damaged{"unknown variant type of a constant"};
    }
    return c;
  }

 private:
  void Need(size_t n, const char* what) {
    if (n > Remaining()) throw Damaged{std::string(what) + " runs past the end"};
  }
  template <class T>
  T Fixed() {
    Need(sizeof(T), "value");
    T v;
    std::memcpy(&v, p_, sizeof(T));
    p_ += sizeof(T);
    return v;
  }

  const uint8_t* p_;
  const uint8_t* end_;
};

constexpr size_t kWordLimit = std::numeric_limits<uint16_t>::max();
constexpr size_t kParamLimit = std::numeric_limits<int16_t>::max();

void CheckType(const TypeDesc& t, const Library& lib) {
  if (t.vt == VT_USERDEFINED && t.ref >= lib.refs.size()) throw Damaged{"type reference out of range"};
  for (const TypeDesc& inner : t.inner) CheckType(inner, lib);
}

// Indices between the tables are checked once everything is read.
void CheckReferences(const Library& lib) {
  for (const TypeRef& r : lib.refs) {
    if (r.IsLocal() ? static_cast<size_t>(r.local) >= lib.types.size() : r.import >= lib.imports.size())
      throw Damaged{"type reference names a type that is not there"};
    if (!r.IsLocal() && r.local != TypeRef::kImported) throw Damaged{"bad type reference"};
  }
  for (const TypeInfoData& type : lib.types) {
    if (type.kind < TKIND_ENUM || type.kind >= TKIND_MAX) throw Damaged{"unknown type kind"};
    CheckType(type.alias, lib);
    for (const ImplType& impl : type.impls)
      if (impl.ref >= lib.refs.size()) throw Damaged{"implemented type out of range"};
    for (const Function& f : type.functions) {
      CheckType(f.result, lib);
      for (const Param& p : f.params) CheckType(p.type, lib);
    }
    for (const Variable& v : type.variables) CheckType(v.type, lib);
  }
}

}  // namespace

std::vector<uint8_t> WriteTypeLibFile(const Library& lib) {
  Writer w;
  w.Guid(lib.libid);
  w.U16(lib.major);
  w.U16(lib.minor);
  w.U32(lib.lcid);
  w.U32(static_cast<uint32_t>(lib.syskind));
  w.U16(lib.flags);
  w.Str(lib.name);
  w.Str(lib.doc);
  w.Str(lib.helpFile);
  w.U32(lib.helpContext);

  w.Count(lib.imports.size());
  for (const ImportedLibrary& imp : lib.imports) {
    w.Guid(imp.libid);
    w.U16(imp.major);
    w.U16(imp.minor);
    w.Str(imp.name);
  }
  w.Count(lib.refs.size());
  for (const TypeRef& r : lib.refs) {
    w.I32(r.local);
    w.U32(r.import);
    w.Guid(r.guid);
    w.Str(r.name);
  }
  w.Count(lib.types.size());
  for (const TypeInfoData& t : lib.types) {
    w.U32(static_cast<uint32_t>(t.kind));
    w.Guid(t.guid);
    w.Str(t.name);
    w.Str(t.doc);
    w.U32(t.helpContext);
    w.U16(t.flags);
    w.U16(t.major);
    w.U16(t.minor);
    w.U32(t.size);
    w.U16(t.alignment);
    w.U16(t.vtableSize);
    w.Type(t.alias);
    w.Count(t.impls.size());
    for (const ImplType& impl : t.impls) {
      w.U32(impl.ref);
      w.I32(impl.flags);
    }
    w.Count(t.functions.size());
    for (const Function& f : t.functions) {
      w.I32(f.memid);
      w.U32(static_cast<uint32_t>(f.invkind));
      w.U32(static_cast<uint32_t>(f.funckind));
      w.U32(static_cast<uint32_t>(f.callconv));
      w.I16(f.vtableOffset);
      w.I16(f.optionalCount);
      w.U16(f.flags);
      w.Type(f.result);
      w.Str(f.name);
      w.Str(f.doc);
      w.U32(f.helpContext);
      w.Count(f.params.size());
      for (const Param& p : f.params) {
        w.Str(p.name);
        w.Type(p.type);
        w.U16(p.flags);
        w.Value(p.defaultValue);
      }
    }
    w.Count(t.variables.size());
    for (const Variable& v : t.variables) {
      w.I32(v.memid);
      w.U32(static_cast<uint32_t>(v.varkind));
      w.U16(v.flags);
      w.Type(v.type);
      w.U32(v.offset);
      w.Value(v.value);
      w.Str(v.name);
      w.Str(v.doc);
      w.U32(v.helpContext);
    }
  }

  uint16_t major = kFormatMajor, minor = kFormatMinor;
  uint32_t payload = static_cast<uint32_t>(w.bytes.size());
  std::vector<uint8_t> file(kHeaderSize + w.bytes.size());
  std::memcpy(file.data(), kFileMagic, 4);
  std::memcpy(file.data() + 4, &major, 2);
  std::memcpy(file.data() + 6, &minor, 2);
  std::memcpy(file.data() + 8, &payload, 4);
  std::memcpy(file.data() + kHeaderSize, w.bytes.data(), w.bytes.size());
  return file;
}

bool LooksLikeTypeLibFile(const uint8_t* data, size_t size) {
  return size >= kHeaderSize && std::memcmp(data, kFileMagic, 4) == 0;
}

HRESULT ReadTypeLibFile(const uint8_t* data, size_t size, Library* out, std::string* error) {
  auto fail = [&](HRESULT hr, std::string what) {
    if (error) *error = std::move(what);
    return hr;
  };
  if (!out) return E_POINTER;
  if (!data || !LooksLikeTypeLibFile(data, size)) return fail(TYPE_E_UNSUPFORMAT, "not a type-library file");
  uint16_t major, minor;
  uint32_t payload;
  std::memcpy(&major, data + 4, 2);
  std::memcpy(&minor, data + 6, 2);
  std::memcpy(&payload, data + 8, 4);
  if (major != kFormatMajor) return fail(TYPE_E_UNSUPFORMAT, "unknown format version");
  if (payload != size - kHeaderSize) return fail(TYPE_E_INVDATAREAD, "length does not match the header");

  Library lib;
  try {
    Reader r(data + kHeaderSize, payload);
    lib.libid = r.Guid();
    lib.major = r.U16();
    lib.minor = r.U16();
    lib.lcid = r.U32();
    lib.syskind = static_cast<SYSKIND>(r.U32());
    lib.flags = r.U16();
    lib.name = r.Str();
    lib.doc = r.Str();
    lib.helpFile = r.Str();
    lib.helpContext = r.U32();

    size_t n = r.Count(24, kWordLimit, "imported libraries");
    for (size_t i = 0; i < n; ++i) {
      ImportedLibrary imp;
      imp.libid = r.Guid();
      imp.major = r.U16();
      imp.minor = r.U16();
      imp.name = r.Str();
      lib.imports.push_back(std::move(imp));
    }
    n = r.Count(28, std::numeric_limits<uint32_t>::max(), "type references");
    for (size_t i = 0; i < n; ++i) {
      TypeRef ref;
      ref.local = r.I32();
      ref.import = r.U32();
      ref.guid = r.Guid();
      ref.name = r.Str();
      lib.refs.push_back(std::move(ref));
    }
    n = r.Count(60, kWordLimit, "types");
    for (size_t i = 0; i < n; ++i) {
      TypeInfoData t;
      t.kind = static_cast<TYPEKIND>(r.U32());
      t.guid = r.Guid();
      t.name = r.Str();
      t.doc = r.Str();
      t.helpContext = r.U32();
      t.flags = r.U16();
      t.major = r.U16();
      t.minor = r.U16();
      t.size = r.U32();
      t.alignment = r.U16();
      t.vtableSize = r.U16();
      t.alias = r.Type();
      size_t m = r.Count(8, kWordLimit, "implemented types");
      for (size_t k = 0; k < m; ++k) {
        ImplType impl;
        impl.ref = r.U32();
        impl.flags = r.I32();
        t.impls.push_back(impl);
      }
      m = r.Count(40, kWordLimit, "functions");
      for (size_t k = 0; k < m; ++k) {
        Function f;
        f.memid = r.I32();
        f.invkind = static_cast<INVOKEKIND>(r.U32());
        f.funckind = static_cast<FUNCKIND>(r.U32());
        f.callconv = static_cast<CALLCONV>(r.U32());
        f.vtableOffset = r.I16();
        f.optionalCount = r.I16();
        f.flags = r.U16();
        f.result = r.Type();
        f.name = r.Str();
        f.doc = r.Str();
        f.helpContext = r.U32();
        size_t params = r.Count(10, kParamLimit, "parameters");
        for (size_t j = 0; j < params; ++j) {
          Param p;
          p.name = r.Str();
          p.type = r.Type();
          p.flags = r.U16();
          p.defaultValue = r.Value();
          f.params.push_back(std::move(p));
        }
        if (f.invkind != INVOKE_FUNC && f.invkind != INVOKE_PROPERTYGET && f.invkind != INVOKE_PROPERTYPUT &&
            f.invkind != INVOKE_PROPERTYPUTREF)
          throw Damaged{"unknown invocation kind"};
        if (f.optionalCount < -1 || f.optionalCount > static_cast<int16_t>(f.params.size()))
          throw Damaged{"optional parameter count out of range"};
        t.functions.push_back(std::move(f));
      }
      m = r.Count(30, kWordLimit, "variables");
      for (size_t k = 0; k < m; ++k) {
        Variable v;
        v.memid = r.I32();
        v.varkind = static_cast<VARKIND>(r.U32());
        v.flags = r.U16();
        v.type = r.Type();
        v.offset = r.U32();
        v.value = r.Value();
        v.name = r.Str();
        v.doc = r.Str();
        v.helpContext = r.U32();
        if (v.varkind < VAR_PERINSTANCE || v.varkind > VAR_DISPATCH) throw Damaged{"unknown variable kind"};
        t.variables.push_back(std::move(v));
      }
      lib.types.push_back(std::move(t));
    }
    if (r.Remaining() != 0) throw Damaged{"bytes after the last type"};
    CheckReferences(lib);
  } catch (const Damaged& d) {
    return fail(TYPE_E_INVDATAREAD, d.what);
  }
  *out = std::move(lib);
  return S_OK;
}

}  // namespace vantrel::typelib
