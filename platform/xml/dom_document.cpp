// The DOM document: creating nodes, loading and saving XML text.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <new>
#include <unordered_set>
#include <vector>

#include "platform/com/guarded_call.h"
#include "platform/com/utf.h"
#include "platform/shell/regular_file.h"
#include "platform/xml/dom_impl.h"
#include "platform/xml/entity_expansion.h"
#include "platform/xml/xml_text.h"

namespace vantrel::xml {

namespace {

// Fragment mode keeps text beside the root element, so that it can be refused.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_fragment;

// A snapshot of a document's error fields. It holds copies, so an error object already handed out
// does not change when the document loads again.
class ParseError final : public ComObject<IXMLDOMParseError, IID_IXMLDOMParseError> {
 public:
  ParseError(HRESULT code, std::string reason, LONG line, LONG column, LONG offset)
      : code_(code), reason_(std::move(reason)), line_(line), column_(column), offset_(offset) {}

  HRESULT get_errorCode(LONG* code) override { return Give(code, code_); }
  HRESULT get_reason(BSTR* reason) override {
    if (!reason) return E_POINTER;
    return NewBstr(reason_, reason);
  }
  HRESULT get_line(LONG* line) override { return Give(line, line_); }
  HRESULT get_linepos(LONG* column) override { return Give(column, column_); }
  HRESULT get_filepos(LONG* offset) override { return Give(offset, offset_); }

 private:
  ~ParseError() override = default;
  static HRESULT Give(LONG* out, LONG value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }

  HRESULT code_;
  std::string reason_;
  LONG line_, column_, offset_;
};

// A fault pugixml lets pass: a second root element, text beside the root,
// an attribute given twice.
std::string StructureFault(const pugi::xml_document& doc) {
  int roots = 0;
  for (pugi::xml_node c : doc.children()) {
    if (c.type() == pugi::node_element) ++roots;
    // White space between top-level nodes does not count as text here, because parse_default drops
    // text nodes made of nothing else.
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) return "text outside the root element";
  }
  if (roots == 0) return "no root element";
  if (roots > 1) return "more than one root element";

  // The views point at names inside doc, which is not changed during the walk. The set is emptied
  // for each element that has attributes, since two elements may use the same name.
  std::unordered_set<std::string_view> names;
  pugi::xml_node n = doc.first_child();
  // Walks the tree depth first without recursion, so deep nesting cannot exhaust the stack. From a
  // leaf it climbs until an ancestor has a next sibling; climbing past the document node gives a
  // null node and ends the loop.
  while (n) {
    if (n.type() == pugi::node_element && n.first_attribute()) {
      names.clear();
      for (pugi::xml_attribute a : n.attributes())
        if (!names.insert(a.name()).second) return std::string("attribute given twice: ") + a.name();
    }
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling()) n = n.parent();
    if (n) n = n.next_sibling();
  }
  return "";
}

// A regular file only: a folder, a device or a FIFO cannot be read.
bool ReadWholeFile(const std::string& path, std::string* bytes) {
  std::vector<uint8_t> data;
  if (ReadRegularFile(path, &data) != ERROR_SUCCESS) return false;
  bytes->assign(data.begin(), data.end());
  return true;
}

// Writes the bytes beside the target and renames them into place, so that an
// existing file is never left half-written.
HRESULT WriteFileAtomically(const std::string& path, const std::string& bytes) {
  static std::atomic<unsigned> counter{0};
  // The process id and the counter keep concurrent saves to one path apart, between processes and
  // between threads. The name stays in the target's folder, because rename does not work across
  // file systems.
  std::string temporary =
      path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  // O_EXCL makes the open fail if the name is already taken, rather than write into another file.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  // ENOENT here means that a folder on the path is missing, since O_CREAT would make the file
  // itself.
  if (fd < 0) return errno == ENOENT ? HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) : E_ACCESSDENIED;
  size_t done = 0;
  bool ok = true;
  // write may take less than it was given, so done moves on by what was accepted. An interrupted
  // call is repeated; a result of zero counts as failure, which keeps the loop from spinning.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += size_t(n);
  }
  // The data is flushed before the rename, so that the final name does not come to point at
  // contents that never reached the disk. close runs even after an earlier failure, and its own
  // error counts, since a write error may first show there.
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(temporary.c_str());
    return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  }
  return S_OK;
}

}  // namespace

DomDocument::DomDocument() : store_(std::make_shared<DomStore>()) {}

// Returns S_FALSE with a null element when the document has no root. The new node shares store_,
// so its tree stays alive when a later load gives the document another store.
HRESULT DomDocument::get_documentElement(IXMLDOMElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  return GuardAllocation([&] {
    for (pugi::xml_node c : VisibleChildren(Ref())) {
      if (c.type() != pugi::node_element) continue;
      DomNode* node = new (std::nothrow) DomNode(this, NodeRef{store_, c, {}});
      if (!node) return E_OUTOFMEMORY;
      *element = node;
      return S_OK;
    }
    return S_FALSE;
  });
}

HRESULT DomDocument::createElement(const OLECHAR* tagName, IXMLDOMElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  return GuardAllocation([&] {
    std::u16string_view name = View(tagName);
    if (!IsNcName(name)) return E_FAIL;
    std::string utf8;
    ToXmlUtf8(name, &utf8);
    // The new element goes under the store's detached node, which owns it while it has no place in
    // the document.
    pugi::xml_node created = store_->detached.append_child(utf8.c_str());
    if (!created) return E_OUTOFMEMORY;
    DomNode* node = new (std::nothrow) DomNode(this, NodeRef{store_, created, {}});
    if (!node) return E_OUTOFMEMORY;
    *element = node;
    return S_OK;
  });
}

HRESULT DomDocument::createTextNode(const OLECHAR* text, IXMLDOMNode** node) {
  if (!node) return E_POINTER;
  *node = nullptr;
  return GuardAllocation([&] {
    std::string utf8;
    // The text is checked before a node is appended, so refused text leaves nothing behind in the
    // store.
    if (!ToXmlUtf8(View(text), &utf8)) return E_INVALIDARG;
    pugi::xml_node created = store_->detached.append_child(pugi::node_pcdata);
    if (!created || !created.set_value(utf8.c_str())) return E_OUTOFMEMORY;
    return WrapNode(this, NodeRef{store_, created, {}}, node);
  });
}

HRESULT DomDocument::createNode(VARIANT type, const OLECHAR* name, const OLECHAR* namespaceURI,
                                IXMLDOMNode** node) {
  if (!node) return E_POINTER;
  *node = nullptr;
  LONG kind;
  // Accepts the node type as one of four integer variants; a type given as a string is refused.
  switch (type.vt) {
    case VT_I2: kind = type.iVal; break;
    case VT_I4: kind = type.lVal; break;
    case VT_INT: kind = type.intVal; break;
    case VT_UI4: kind = LONG(type.ulVal); break;
    default: return E_INVALIDARG;
  }
  if (TerminatedLength(namespaceURI) != 0) return E_NOTIMPL;
  if (kind == NODE_TEXT) return createTextNode(name, node);
  if (kind != NODE_ELEMENT) return E_NOTIMPL;
  // An IXMLDOMElement** cannot be passed as an IXMLDOMNode**, so the result goes through a local.
  // createElement sets it to null first, so a failure leaves *node null.
  IXMLDOMElement* element = nullptr;
  HRESULT hr = createElement(name, &element);
  *node = element;
  return hr;
}

// Records the error that get_parseError later hands out. Line and column stay 0, meaning unknown,
// when bytes is null or the offset lies beyond the text; the offset itself is kept, capped at the
// largest LONG.
void DomDocument::Fail(HRESULT code, std::string reason, size_t offset, const void* bytes, size_t size) {
  errorCode_ = code;
  errorReason_ = std::move(reason);
  errorOffset_ = offset > 0x7FFFFFFF ? 0x7FFFFFFF : LONG(offset);
  errorLine_ = errorColumn_ = 0;
  if (bytes && offset <= size) {
    // Lines and columns count characters of UTF-8 text.
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    errorLine_ = 1;
    errorColumn_ = 1;
    for (size_t i = 0; i < offset; ++i) {
      if (p[i] == '\n') {
        ++errorLine_;
        errorColumn_ = 1;
      } else if ((p[i] & 0xC0) != 0x80) {
        ++errorColumn_;
      }
    }
  }
}

// Converts UTF-16, expands entities, parses into a fresh store and checks its structure, and puts
// that store in place once all of this has succeeded. Faulty XML gives S_FALSE with the details in
// the error fields, not a failing HRESULT. bytes may be redirected to converted or expanded, so
// both must outlive load_buffer.
HRESULT DomDocument::Parse(const void* bytes, size_t size, bool utf8, VARIANT_BOOL* isSuccessful) {
  if (isSuccessful) *isSuccessful = VARIANT_FALSE;
  // A failed load leaves an empty document; nodes handed out before keep
  // the tree they belong to.
  auto fresh = std::make_shared<DomStore>();
  // UTF-16 is read as UTF-8, so that entities are expanded in one encoding;
  // the pass needs ASCII kept as ASCII and so leaves UTF-32 to the parser.
  std::string converted;
  const auto* raw = static_cast<const unsigned char*>(bytes);
  if (!utf8 && size >= 2) {
    // Recognises UTF-16 by its byte order mark or, without one, by an opening '<' with a zero byte
    // beside it: 3C 00 is little-endian, 00 3C big-endian.
    const bool big = (raw[0] == 0xFE && raw[1] == 0xFF) || (raw[0] == 0 && raw[1] == '<');
    const bool little = (raw[0] == 0xFF && raw[1] == 0xFE) || (raw[0] == '<' && raw[1] == 0);
    // FF FE 00 00, the little-endian UTF-32 mark, begins like the UTF-16 one, so the next two
    // bytes must be looked at before converting.
    const bool utf32 = size >= 4 && ((raw[0] == 0 && raw[1] == 0) || (little && raw[2] == 0 && raw[3] == 0));
    if ((big || little) && !utf32) {
      std::u16string wide;
      wide.reserve(size / 2);
      for (size_t i = 0; i + 1 < size; i += 2) {
        wide += char16_t(big ? (raw[i] << 8 | raw[i + 1]) : (raw[i + 1] << 8 | raw[i]));
      }
      // The byte order mark has become an ordinary character by now and is not part of the XML.
      if (!wide.empty() && wide[0] == 0xFEFF) wide.erase(0, 1);
      converted = ::ToUtf8(wide);
      bytes = converted.data();
      size = converted.size();
      utf8 = true;
    }
  }
  // raw still points at the original input. Converted text has set utf8, which settles this test
  // before raw is looked at.
  const bool utf32 = !utf8 && size >= 4 && ((raw[0] == 0 && raw[1] == 0) || (raw[2] == 0 && raw[3] == 0));
  std::string expanded;
  if (!utf32) {
    EntityFault fault;
    if (!ExpandEntities(std::string_view(static_cast<const char*>(bytes), size), &expanded, &fault)) {
      // The fault offset counts bytes of the text handed to ExpandEntities. Line and column are
      // worked out from it when that text is known to be UTF-8, and otherwise stay 0.
      Fail(E_FAIL, fault.reason, fault.offset, utf8 ? bytes : nullptr, size);
      store_ = std::make_shared<DomStore>();
      return S_FALSE;
    }
    bytes = expanded.data();
    size = expanded.size();
  }
  pugi::xml_parse_result result =
      fresh->doc.load_buffer(bytes, size, kParseOptions, utf8 ? pugi::encoding_utf8 : pugi::encoding_auto);
  // Tested ahead of the general failure, so that running out of memory reaches the caller as a
  // failing HRESULT and not as a fault in the XML.
  if (result.status == pugi::status_out_of_memory) {
    store_ = std::make_shared<DomStore>();
    Fail(E_OUTOFMEMORY, "out of memory", 0, nullptr, 0);
    return E_OUTOFMEMORY;
  }
  if (!result) {
    // Fail counts characters by UTF-8 rules, so a position in another encoding is given as an
    // offset alone.
    bool measurable = result.encoding == pugi::encoding_utf8;
    Fail(E_FAIL, result.description(), size_t(result.offset), measurable ? bytes : nullptr, size);
    store_ = std::make_shared<DomStore>();
    return S_FALSE;
  }
  std::string fault = StructureFault(fresh->doc);
  if (!fault.empty()) {
    Fail(E_FAIL, fault, 0, nullptr, 0);
    store_ = std::make_shared<DomStore>();
    return S_FALSE;
  }
  // load_buffer clears the document and StructureFault counts its top-level nodes, so the holder
  // is added after both.
  fresh->AddDetachedHolder();
  store_ = std::move(fresh);
  errorCode_ = S_OK;
  errorReason_.clear();
  errorLine_ = errorColumn_ = errorOffset_ = 0;
  if (isSuccessful) *isSuccessful = VARIANT_TRUE;
  return S_OK;
}

// A BSTR is taken as a file path, a one-dimensional byte array as the XML itself. Other sources
// give E_INVALIDARG and leave the current document as it was.
HRESULT DomDocument::load(VARIANT source, VARIANT_BOOL* isSuccessful) {
  return GuardAllocation([&] {
    if (source.vt == VT_BSTR) {
      std::string path, bytes;
      if (!ToXmlUtf8(View(source.bstrVal), &path) || path.empty()) return E_INVALIDARG;
      // An unreadable file is treated like faulty XML: the document becomes empty, the error
      // fields say why, and the call returns S_FALSE.
      if (!ReadWholeFile(path, &bytes)) {
        if (isSuccessful) *isSuccessful = VARIANT_FALSE;
        store_ = std::make_shared<DomStore>();
        Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "the file cannot be read: " + path, 0, nullptr, 0);
        return S_FALSE;
      }
      return Parse(bytes.data(), bytes.size(), false, isSuccessful);
    }
    if (source.vt == (VT_ARRAY | VT_UI1) && source.parray && source.parray->cDims == 1) {
      void* data = nullptr;
      if (FAILED(SafeArrayAccessData(source.parray, &data))) return E_FAIL;
      // The array stays locked while Parse reads from it, so the result is kept until the lock has
      // been released.
      HRESULT hr = Parse(data, source.parray->rgsabound[0].cElements, false, isSuccessful);
      SafeArrayUnaccessData(source.parray);
      return hr;
    }
    return E_INVALIDARG;
  });
}

HRESULT DomDocument::loadXML(const OLECHAR* xml, VARIANT_BOOL* isSuccessful) {
  return GuardAllocation([&] {
    std::string utf8;
    if (!ToXmlUtf8(View(xml), &utf8)) {
      if (isSuccessful) *isSuccessful = VARIANT_FALSE;
      store_ = std::make_shared<DomStore>();
      Fail(E_FAIL, "a character XML does not allow", 0, nullptr, 0);
      return S_FALSE;
    }
    // Passing true fixes the encoding as UTF-8, whatever an XML declaration in the string names,
    // because the text has just been converted.
    return Parse(utf8.data(), utf8.size(), true, isSuccessful);
  });
}

HRESULT DomDocument::save(VARIANT destination) {
  return GuardAllocation([&] {
    if (destination.vt != VT_BSTR) return E_INVALIDARG;
    std::string path;
    if (!ToXmlUtf8(View(destination.bstrVal), &path) || path.empty()) return E_INVALIDARG;
    // parse_default drops the XML declaration on loading, so one is written here, naming the
    // encoding in which the text is saved.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + PrintNode(Ref(), true);
    return WriteFileAtomically(path, text);
  });
}

HRESULT DomDocument::get_parseError(IXMLDOMParseError** error) {
  if (!error) return E_POINTER;
  *error = nullptr;
  // This new throws when memory runs out, unlike the nothrow form used for nodes. The assignment
  // then does not happen and *error stays null.
  return GuardAllocation(
      [&] { *error = new ParseError(errorCode_, errorReason_, errorLine_, errorColumn_, errorOffset_); });
}

}  // namespace vantrel::xml

// The new document starts with an empty store of its own. *document is set to null first, so a
// failed allocation does not leave the caller with a stale pointer.
PLATFORM_API HRESULT CreateXMLDOMDocument(IXMLDOMDocument** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  return GuardAllocation([&] { *document = new vantrel::xml::DomDocument(); });
}
