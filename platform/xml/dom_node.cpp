// The IXMLDOMNode members over pugixml nodes, and the element members.
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/com/guarded_call.h"
#include "platform/xml/base64.h"
#include "platform/xml/dom_impl.h"
#include "platform/xml/typed_value.h"
#include "platform/xml/xml_text.h"

namespace vantrel::xml {

namespace {

// Implements the DOM node interface on pugixml nodes, for the document and for the other nodes
// alike. A call takes the NodeRef behind its object, works on the pugixml node or attribute in it,
// and hands resulting nodes out through WrapNode; nodes passed in are resolved by UnwrapNode.
// Nodes taken out of the tree move below a hidden holder in the same store instead of being freed,
// so wrappers to them stay usable. Navigation, printing and selection therefore have to skip that
// holder, and tree changes stay within one store.
bool IsTextLike(pugi::xml_node_type t) {
  return t == pugi::node_pcdata || t == pugi::node_cdata || t == pugi::node_comment || t == pugi::node_pi;
}

bool CanHaveChildren(const NodeRef& r) {
  return !r.IsAttribute() && (r.node.type() == pugi::node_element || r.node.type() == pugi::node_document);
}

// The parent as the DOM shows it: none for attributes, for nodes outside the
// tree, and for nodes of a tree the document has replaced since.
pugi::xml_node VisibleParent(const NodeRef& r, const StorePtr& current) {
  if (r.IsAttribute()) return {};
  pugi::xml_node p = r.node.parent();
  if (!p || r.store->IsDetachedHolder(p)) return {};
  if (p.type() == pugi::node_document && r.store != current) return {};
  return p;
}

bool IsHidden(const NodeRef& r, pugi::xml_node n) { return n && r.store->IsDetachedHolder(n); }

// Steps on until a visible node or the end is reached. A node directly below the holder has no
// siblings for the DOM, as its neighbours there are only other detached nodes. Nodes deeper in a
// detached part still see theirs.
pugi::xml_node VisibleSibling(const NodeRef& r, pugi::xml_node n, bool next) {
  if (r.IsAttribute() || !n.parent() || r.store->IsDetachedHolder(n.parent())) return {};
  do {
    n = next ? n.next_sibling() : n.previous_sibling();
  } while (IsHidden(r, n));
  return n;
}

// Where a node lives: the tree (the document node) or the top node of its
// detached part. Selections stay within the scope of their context node.
pugi::xml_node Scope(const DomStore& store, pugi::xml_node n) {
  pugi::xml_node top = n;
  // Example: with b inside a, and a directly below the holder, the walk from b sets top to a, then
  // meets the holder and gives a. For a node in the tree the walk runs out of parents, and the
  // document node is the answer.
  for (pugi::xml_node p = n.parent(); p; p = p.parent()) {
    if (p == store.detached) return top;
    top = p;
  }
  return store.doc;
}

struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// Tabs and line breaks become numeric references, since a parser would turn literal ones into
// spaces when it normalizes the attribute value.
std::string EscapeAttribute(const char* value) {
  std::string out;
  for (const char* p = value; *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += *p;
    }
  }
  return out;
}

// Gives the text of a VARIANT that holds a string or an integer, the latter in decimal. Other
// types, among them booleans, floating-point numbers and by-reference values, give
// DISP_E_TYPEMISMATCH, which the setters pass on to their caller.
HRESULT TextOfVariant(const VARIANT& v, std::string* out) {
  char number[32];
  switch (v.vt) {
    case VT_BSTR:
      return ToXmlUtf8(View(v.bstrVal), out) ? S_OK : E_INVALIDARG;
    case VT_I1: std::snprintf(number, sizeof number, "%d", int(v.cVal)); break;
    case VT_I2: std::snprintf(number, sizeof number, "%d", int(v.iVal)); break;
    case VT_I4: std::snprintf(number, sizeof number, "%d", int(v.lVal)); break;
    case VT_INT: std::snprintf(number, sizeof number, "%d", int(v.intVal)); break;
    case VT_I8: std::snprintf(number, sizeof number, "%lld", static_cast<long long>(v.llVal)); break;
    case VT_UI1: std::snprintf(number, sizeof number, "%u", unsigned(v.bVal)); break;
    case VT_UI2: std::snprintf(number, sizeof number, "%u", unsigned(v.uiVal)); break;
    case VT_UI4: std::snprintf(number, sizeof number, "%u", unsigned(v.ulVal)); break;
    case VT_UINT: std::snprintf(number, sizeof number, "%u", unsigned(v.uintVal)); break;
    case VT_UI8: std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(v.ullVal)); break;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  *out = number;
  return S_OK;
}

void SetVariantNull(VARIANT* v) {
  VariantInit(v);
  v->vt = VT_NULL;
}

// The type is set only once the string exists, so on failure the VARIANT stays VT_EMPTY and
// clearing it frees nothing. Earlier content is overwritten, not released.
HRESULT SetVariantText(std::string_view utf8, VARIANT* v) {
  VariantInit(v);
  BSTR text = nullptr;
  HRESULT hr = NewBstr(utf8, &text);
  if (FAILED(hr)) return hr;
  v->vt = VT_BSTR;
  v->bstrVal = text;
  return S_OK;
}

// Moves every child of element into the store's holder.
void DetachChildren(const NodeRef& r) {
  while (pugi::xml_node c = r.node.first_child()) r.store->detached.append_move(c);
}

// Makes utf8 the whole content of the element. The old children go to the holder and are not
// destroyed, because callers may still have wrappers to them. Empty text leaves the element
// without children rather than with an empty text node.
HRESULT ReplaceText(const NodeRef& r, const std::string& utf8) {
  DetachChildren(r);
  if (utf8.empty()) return S_OK;
  pugi::xml_node element = r.node;
  pugi::xml_node text = element.append_child(pugi::node_pcdata);
  return text && text.set_value(utf8.c_str()) ? S_OK : E_OUTOFMEMORY;
}

// The bytes of a one-dimensional byte array (direct or by reference).
bool ByteArrayOf(const VARIANT& v, SAFEARRAY** array) {
  if (v.vt == (VT_ARRAY | VT_UI1))
    *array = v.parray;
  else if (v.vt == (VT_ARRAY | VT_UI1 | VT_BYREF) && v.pparray)
    *array = *v.pparray;
  else
    return false;
  return *array && (*array)->cDims == 1 && (*array)->cbElements == 1;
}

}  // namespace

HRESULT NewBstr16(std::u16string_view text, BSTR* out) {
  if (text.size() > 0x7FFFFFF0u) return E_OUTOFMEMORY;
  *out = SysAllocStringLen(text.data(), UINT(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT NewBstr(std::string_view utf8, BSTR* out) { return NewBstr16(FromUtf8(utf8), out); }

bool UnwrapNode(IUnknown* node, NodeRef* out) {
  if (!node) return false;
  void* internal = nullptr;
  if (FAILED(node->QueryInterface(IID_DomInternal, &internal)) || !internal) return false;
  *out = static_cast<DomInternal*>(internal)->Ref();
  // DomInternal has no Release of its own, so the reference taken by QueryInterface is given back
  // through node. This comes after the call to Ref, which needs the object alive.
  node->Release();
  return true;
}

std::vector<pugi::xml_node> VisibleChildren(const NodeRef& r) {
  std::vector<pugi::xml_node> children;
  if (r.IsAttribute()) return children;
  for (pugi::xml_node c = r.node.first_child(); c; c = c.next_sibling())
    if (!r.store->IsDetachedHolder(c)) children.push_back(c);
  return children;
}

std::string PrintNode(const NodeRef& r, bool indent) {
  if (r.IsAttribute()) return std::string(r.attribute.name()) + "=\"" + EscapeAttribute(r.attribute.value()) + "\"";
  StringWriter writer;
  unsigned flags = indent ? pugi::format_indent : pugi::format_raw;
  if (r.node.type() == pugi::node_document) {
    // Printing the document node itself could write the holder and the detached nodes too, so its
    // visible children are printed one after another.
    for (pugi::xml_node c : VisibleChildren(r)) c.print(writer, "  ", flags, pugi::encoding_utf8);
  } else {
    r.node.print(writer, "  ", flags, pugi::encoding_utf8);
  }
  return writer.text;
}

// An empty pugixml node becomes S_FALSE with a null pointer, which is how the navigation members
// report that there is no such parent, child or sibling. The node must belong to the same store as
// this one, whose store goes into the new reference.
template <class I>
HRESULT NodeImpl<I>::Wrap(pugi::xml_node node, IXMLDOMNode** out) {
  *out = nullptr;
  if (!node) return S_FALSE;
  return WrapNode(Owner(), NodeRef{Ref().store, node, {}}, out);
}

// ---- names, types, values ----

template <class I>
HRESULT NodeImpl<I>::get_nodeName(BSTR* name) {
  if (!name) return E_POINTER;
  NodeRef r = Ref();
  if (r.IsAttribute()) return NewBstr(r.attribute.name(), name);
  switch (r.node.type()) {
    case pugi::node_document: return NewBstr("#document", name);
    case pugi::node_pcdata: return NewBstr("#text", name);
    case pugi::node_cdata: return NewBstr("#cdata-section", name);
    case pugi::node_comment: return NewBstr("#comment", name);
    case pugi::node_declaration: return NewBstr("xml", name);
    default: return NewBstr(r.node.name(), name);
  }
}

template <class I>
HRESULT NodeImpl<I>::get_nodeValue(VARIANT* value) {
  if (!value) return E_POINTER;
  NodeRef r = Ref();
  if (r.IsAttribute()) return SetVariantText(r.attribute.value(), value);
  if (IsTextLike(r.node.type())) return SetVariantText(r.node.value(), value);
  SetVariantNull(value);
  return S_FALSE;
}

template <class I>
HRESULT NodeImpl<I>::put_nodeValue(VARIANT value) {
  return GuardAllocation([&]() -> HRESULT {
    NodeRef r = Ref();
    if (!r.IsAttribute() && !IsTextLike(r.node.type())) return E_FAIL;
    std::string text;
    HRESULT hr = TextOfVariant(value, &text);
    if (FAILED(hr)) return hr;
    bool ok = r.IsAttribute() ? r.attribute.set_value(text.c_str()) : r.node.set_value(text.c_str());
    return ok ? S_OK : E_OUTOFMEMORY;
  });
}

template <class I>
HRESULT NodeImpl<I>::get_nodeType(DOMNodeType* type) {
  if (!type) return E_POINTER;
  NodeRef r = Ref();
  if (r.IsAttribute()) {
    *type = NODE_ATTRIBUTE;
    return S_OK;
  }
  switch (r.node.type()) {
    case pugi::node_document: *type = NODE_DOCUMENT; break;
    case pugi::node_element: *type = NODE_ELEMENT; break;
    case pugi::node_pcdata: *type = NODE_TEXT; break;
    case pugi::node_cdata: *type = NODE_CDATA_SECTION; break;
    case pugi::node_comment: *type = NODE_COMMENT; break;
    case pugi::node_pi:
    case pugi::node_declaration: *type = NODE_PROCESSING_INSTRUCTION; break;
    case pugi::node_doctype: *type = NODE_DOCUMENT_TYPE; break;
    default: *type = NODE_INVALID; break;
  }
  return S_OK;
}

// ---- navigation ----

template <class I>
HRESULT NodeImpl<I>::get_parentNode(IXMLDOMNode** parent) {
  if (!parent) return E_POINTER;
  return GuardAllocation([&] { return Wrap(VisibleParent(Ref(), Owner()->Store()), parent); });
}

template <class I>
HRESULT NodeImpl<I>::get_childNodes(IXMLDOMNodeList** children) {
  if (!children) return E_POINTER;
  return GuardAllocation([&] {
    NodeRef r = Ref();
    std::vector<NodeRef> nodes;
    for (pugi::xml_node c : VisibleChildren(r)) nodes.push_back(NodeRef{r.store, c, {}});
    return MakeNodeList(Owner(), std::move(nodes), children);
  });
}

template <class I>
HRESULT NodeImpl<I>::get_firstChild(IXMLDOMNode** child) {
  if (!child) return E_POINTER;
  return GuardAllocation([&] {
    NodeRef r = Ref();
    // For an attribute, r.node is the element that carries it, so without this test the element's
    // children would be shown as the attribute's.
    pugi::xml_node c = r.IsAttribute() ? pugi::xml_node() : r.node.first_child();
    while (IsHidden(r, c)) c = c.next_sibling();
    return Wrap(c, child);
  });
}

template <class I>
HRESULT NodeImpl<I>::get_lastChild(IXMLDOMNode** child) {
  if (!child) return E_POINTER;
  return GuardAllocation([&] {
    NodeRef r = Ref();
    pugi::xml_node c = r.IsAttribute() ? pugi::xml_node() : r.node.last_child();
    while (IsHidden(r, c)) c = c.previous_sibling();
    return Wrap(c, child);
  });
}

template <class I>
HRESULT NodeImpl<I>::get_previousSibling(IXMLDOMNode** sibling) {
  if (!sibling) return E_POINTER;
  return GuardAllocation([&] {
    NodeRef r = Ref();
    return Wrap(VisibleSibling(r, r.node, false), sibling);
  });
}

template <class I>
HRESULT NodeImpl<I>::get_nextSibling(IXMLDOMNode** sibling) {
  if (!sibling) return E_POINTER;
  return GuardAllocation([&] {
    NodeRef r = Ref();
    return Wrap(VisibleSibling(r, r.node, true), sibling);
  });
}

template <class I>
HRESULT NodeImpl<I>::get_attributes(IXMLDOMNamedNodeMap** attributes) {
  if (!attributes) return E_POINTER;
  *attributes = nullptr;
  NodeRef r = Ref();
  if (r.IsAttribute() || r.node.type() != pugi::node_element) return S_FALSE;
  return GuardAllocation([&] { return MakeAttributeMap(Owner(), r, attributes); });
}

// ---- changing the tree ----

template <class I>
HRESULT NodeImpl<I>::insertBefore(IXMLDOMNode* newChild, VARIANT refChild, IXMLDOMNode** outNewChild) {
  if (outNewChild) *outNewChild = nullptr;
  return GuardAllocation([&]() -> HRESULT {
    NodeRef parent = Ref();
    NodeRef child;
    // pugixml moves nodes only within one document, so both must share a store. A node of another
    // document, or of a tree this document has since replaced, is refused.
    if (!UnwrapNode(newChild, &child) || child.store != parent.store) return E_INVALIDARG;
    if (child.IsAttribute() || child.node.type() == pugi::node_document) return E_FAIL;
    if (!CanHaveChildren(parent)) return E_FAIL;
    if (parent.store != Owner()->Store() && parent.node.type() == pugi::node_document) return E_FAIL;

    pugi::xml_node before;
    if (refChild.vt == VT_UNKNOWN || refChild.vt == VT_DISPATCH) {
      NodeRef ref;
      if (!UnwrapNode(refChild.punkVal, &ref) || ref.IsAttribute() || ref.store != parent.store ||
          ref.node.parent() != parent.node)
        return E_INVALIDARG;
      before = ref.node;
    } else if (refChild.vt != VT_EMPTY && refChild.vt != VT_NULL && refChild.vt != VT_ERROR) {
      // VT_EMPTY, VT_NULL and VT_ERROR, the form of an omitted argument, leave before empty, which
      // means append. Other types are refused.
      return E_INVALIDARG;
    }

    // A node cannot go below itself.
    for (pugi::xml_node n = parent.node; n; n = n.parent())
      if (n == child.node) return E_FAIL;

    // Directly below the document, text is refused and only one element may stand. Leaving
    // child.node out of the comparison lets the present root itself be moved, for example in front
    // of a comment.
    if (parent.node.type() == pugi::node_document) {
      pugi::xml_node_type t = child.node.type();
      if (t == pugi::node_pcdata || t == pugi::node_cdata) return E_FAIL;
      if (t == pugi::node_element) {
        for (pugi::xml_node c : VisibleChildren(parent))
          if (c.type() == pugi::node_element && c != child.node) return E_FAIL;  // one root element only
      }
    }

    // Inserting a node before itself changes nothing and counts as success; pugixml would refuse
    // such a move.
    if (before != child.node) {
      // A move unlinks the node from its old place, be it in the tree or below the holder, and
      // keeps the same underlying node, so existing wrappers follow it.
      pugi::xml_node moved = before ? parent.node.insert_move_before(child.node, before)
                                    : parent.node.append_move(child.node);
      if (!moved) return E_FAIL;
    }
    if (outNewChild) return WrapNode(Owner(), child, outNewChild);
    return S_OK;
  });
}

template <class I>
HRESULT NodeImpl<I>::appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) {
  VARIANT none;
  VariantInit(&none);
  return insertBefore(newChild, none, outNewChild);
}

template <class I>
HRESULT NodeImpl<I>::removeChild(IXMLDOMNode* child, IXMLDOMNode** outOldChild) {
  if (outOldChild) *outOldChild = nullptr;
  return GuardAllocation([&]() -> HRESULT {
    NodeRef parent = Ref();
    NodeRef old;
    // The parent comparison refuses deeper descendants, and also a node that was already removed,
    // whose parent is now the holder.
    if (!UnwrapNode(child, &old) || old.IsAttribute() || old.store != parent.store || parent.IsAttribute() ||
        old.node.parent() != parent.node)
      return E_INVALIDARG;
    // The node is parked below the holder, not deleted, so its wrappers stay valid and it can be
    // put back with insertBefore.
    if (!parent.store->detached.append_move(old.node)) return E_FAIL;
    if (outOldChild) return WrapNode(Owner(), old, outOldChild);
    return S_OK;
  });
}

template <class I>
HRESULT NodeImpl<I>::hasChildNodes(VARIANT_BOOL* has) {
  if (!has) return E_POINTER;
  bool any = !VisibleChildren(Ref()).empty();
  *has = any ? VARIANT_TRUE : VARIANT_FALSE;
  return any ? S_OK : S_FALSE;
}

template <class I>
HRESULT NodeImpl<I>::get_ownerDocument(IXMLDOMDocument** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  if (Ref().node.type() == pugi::node_document && !Ref().IsAttribute()) return S_FALSE;
  DomDocument* owner = Owner();
  owner->AddRef();
  *document = owner;
  return S_OK;
}

// ---- text ----

template <class I>
HRESULT NodeImpl<I>::get_text(BSTR* text) {
  if (!text) return E_POINTER;
  return GuardAllocation([&] {
    NodeRef r = Ref();
    if (r.IsAttribute()) return NewBstr(r.attribute.value(), text);
    if (IsTextLike(r.node.type())) return NewBstr(r.node.value(), text);
    return NewBstr(DescendantText(r.node), text);
  });
}

// Sets an attribute or text-like node in place; an element has its whole content replaced, child
// elements included. The conversion comes first, so text that cannot be converted leaves the node
// as it was. The document gives E_FAIL.
template <class I>
HRESULT NodeImpl<I>::put_text(const OLECHAR* text) {
  return GuardAllocation([&]() -> HRESULT {
    std::string utf8;
    if (!ToXmlUtf8(View(text), &utf8)) return E_INVALIDARG;
    NodeRef r = Ref();
    if (r.IsAttribute()) return r.attribute.set_value(utf8.c_str()) ? S_OK : E_OUTOFMEMORY;
    if (IsTextLike(r.node.type())) return r.node.set_value(utf8.c_str()) ? S_OK : E_OUTOFMEMORY;
    if (r.node.type() != pugi::node_element) return E_FAIL;
    return ReplaceText(r, utf8);
  });
}

template <class I>
HRESULT NodeImpl<I>::get_xml(BSTR* xml) {
  if (!xml) return E_POINTER;
  return GuardAllocation([&] { return NewBstr(PrintNode(Ref(), false), xml); });
}

// ---- typed values ----

template <class I>
HRESULT NodeImpl<I>::get_nodeTypedValue(VARIANT* value) {
  if (!value) return E_POINTER;
  // Attributes, text-like nodes and elements without a declared type give a string. An element
  // declared with a binary type gives a byte array decoded from its text. A declared type that is
  // not binary gives E_NOTIMPL, and text that does not decode gives E_FAIL.
  return GuardAllocation([&]() -> HRESULT {
    NodeRef r = Ref();
    if (r.IsAttribute()) return SetVariantText(r.attribute.value(), value);
    if (IsTextLike(r.node.type())) return SetVariantText(r.node.value(), value);
    std::string type = DeclaredDataType(r.node);
    if (type.empty()) return SetVariantText(DescendantText(r.node), value);
    const BinaryType binary = BinaryTypeOf(FromUtf8(type));
    if (binary == BinaryType::kNone) return E_NOTIMPL;
    std::vector<uint8_t> bytes;
    if (!DecodeBinary(binary, DescendantText(r.node), &bytes)) return E_FAIL;
    // SafeArrayCreateVector takes a 32-bit count, which a larger size would wrap: 0x100000001
    // bytes would give an array of one element.
    if (bytes.size() > 0xFFFFFFFFu) return E_OUTOFMEMORY;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, ULONG(bytes.size()));
    if (!array) return E_OUTOFMEMORY;
    // Empty content still gives an array, with zero elements; there is nothing to copy then, and
    // bytes.data() may be null.
    if (!bytes.empty()) {
      void* data = nullptr;
      if (FAILED(SafeArrayAccessData(array, &data))) {
        SafeArrayDestroy(array);
        return E_FAIL;
      }
      std::memcpy(data, bytes.data(), bytes.size());
      SafeArrayUnaccessData(array);
    }
    VariantInit(value);
    value->vt = VT_ARRAY | VT_UI1;
    value->parray = array;
    return S_OK;
  });
}

template <class I>
HRESULT NodeImpl<I>::put_nodeTypedValue(VARIANT value) {
  // The counterpart of get_nodeTypedValue: an element without a type takes text, and one with a
  // binary type takes a byte array, stored as encoded text. Other nodes go to put_nodeValue, which
  // refuses the document.
  return GuardAllocation([&]() -> HRESULT {
    NodeRef r = Ref();
    if (r.IsAttribute() || r.node.type() != pugi::node_element) return put_nodeValue(value);
    std::string type = DeclaredDataType(r.node);
    if (type.empty()) {
      std::string text;
      HRESULT hr = TextOfVariant(value, &text);
      return FAILED(hr) ? hr : ReplaceText(r, text);
    }
    const BinaryType binary = BinaryTypeOf(FromUtf8(type));
    if (binary == BinaryType::kNone) return E_NOTIMPL;
    SAFEARRAY* array = nullptr;
    if (!ByteArrayOf(value, &array)) return DISP_E_TYPEMISMATCH;
    size_t count = array->rgsabound[0].cElements;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return E_FAIL;
    // The caller's array is unlocked also when the text lacks memory.
    std::string text;
    const HRESULT encoded =
        GuardAllocation([&] { text = EncodeBinary(binary, static_cast<const uint8_t*>(data), count); });
    SafeArrayUnaccessData(array);
    // The children are replaced only once the encoding has succeeded, so a failure there keeps the
    // old content.
    return FAILED(encoded) ? encoded : ReplaceText(r, text);
  });
}

template <class I>
HRESULT NodeImpl<I>::get_dataType(VARIANT* type) {
  if (!type) return E_POINTER;
  return GuardAllocation([&]() -> HRESULT {
    NodeRef r = Ref();
    // An attribute is reported as having no type: r.node is its element, whose declaration must
    // not be taken for the attribute's.
    std::string declared = r.IsAttribute() ? std::string() : DeclaredDataType(r.node);
    if (declared.empty()) {
      SetVariantNull(type);
      return S_FALSE;
    }
    return SetVariantText(declared, type);
  });
}

template <class I>
HRESULT NodeImpl<I>::put_dataType(const OLECHAR* type) {
  return GuardAllocation([&]() -> HRESULT {
    NodeRef r = Ref();
    if (r.IsAttribute() || r.node.type() != pugi::node_element) return E_FAIL;
    const BinaryType binary = BinaryTypeOf(View(type));
    if (binary == BinaryType::kNone) return E_NOTIMPL;
    return DeclareBinaryType(r.node, binary) ? S_OK : E_FAIL;
  });
}

// ---- selection ----

template <class I>
HRESULT NodeImpl<I>::Select(const OLECHAR* query, std::vector<NodeRef>* found) {
  std::string utf8;
  if (!ToXmlUtf8(View(query), &utf8)) return E_INVALIDARG;
  NodeRef r = Ref();
  // An attribute is passed together with its element, as that is where XPath finds the parent of
  // an attribute context.
  pugi::xpath_node context = r.IsAttribute() ? pugi::xpath_node(r.attribute, r.node) : pugi::xpath_node(r.node);
  pugi::xml_node scope = Scope(*r.store, r.node);
  // A query that does not parse, or does not give nodes, is refused.
  pugi::xpath_node_set set;
  // pugixml throws xpath_exception for bad syntax and for a query whose result is not a node set,
  // such as count(a). Running out of memory raises a different exception, which passes on to the
  // guard in the calling member.
  try {
    pugi::xpath_query compiled(utf8.c_str());
    if (!compiled) return E_FAIL;
    set = compiled.evaluate_node_set(context);
  } catch (const pugi::xpath_exception&) {
    return E_FAIL;
  }
  set.sort();
  for (const pugi::xpath_node& n : set) {
    pugi::xml_node owner = n.attribute() ? n.parent() : n.node();
    // Scope looks only at parents, so for the holder itself it would give the document node and
    // the check below would let it through. It needs its own test.
    if (!n.attribute() && r.store->IsDetachedHolder(owner)) continue;
    // An absolute query such as //a starts at the top of the store and can reach detached parts
    // too. From a node in the tree, matches in detached parts are dropped; from a detached node,
    // only matches in its own detached part are kept.
    if (Scope(*r.store, owner) != scope) continue;
    found->push_back(NodeRef{r.store, owner, n.attribute()});
  }
  return S_OK;
}

template <class I>
HRESULT NodeImpl<I>::selectNodes(const OLECHAR* query, IXMLDOMNodeList** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return GuardAllocation([&]() -> HRESULT {
    std::vector<NodeRef> found;
    HRESULT hr = Select(query, &found);
    return FAILED(hr) ? hr : MakeNodeList(Owner(), std::move(found), result);
  });
}

template <class I>
HRESULT NodeImpl<I>::selectSingleNode(const OLECHAR* query, IXMLDOMNode** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return GuardAllocation([&]() -> HRESULT {
    std::vector<NodeRef> found;
    HRESULT hr = Select(query, &found);
    if (FAILED(hr)) return hr;
    if (found.empty()) return S_FALSE;
    return WrapNode(Owner(), found.front(), result);
  });
}

template class NodeImpl<IXMLDOMElement>;
template class NodeImpl<IXMLDOMDocument>;

// ---- DomNode ----

DomNode::DomNode(DomDocument* owner, NodeRef ref) : owner_(owner), ref_(std::move(ref)) {}

// Defined here because the header declares DomDocument in full only after DomNode, while
// destroying owner_ needs the complete type.
DomNode::~DomNode() = default;

HRESULT DomNode::QueryInterface(REFIID riid, void** object) {
  if (object && riid == IID_IXMLDOMElement && (ref_.IsAttribute() || ref_.node.type() != pugi::node_element)) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  return NodeImpl::QueryInterface(riid, object);
}

HRESULT DomNode::get_tagName(BSTR* name) {
  if (!name) return E_POINTER;
  return NewBstr(ref_.node.name(), name);
}

HRESULT DomNode::getAttribute(const OLECHAR* name, VARIANT* value) {
  if (!value) return E_POINTER;
  return GuardAllocation([&]() -> HRESULT {
    std::string utf8;
    pugi::xml_attribute a;
    if (ToXmlUtf8(View(name), &utf8)) a = ref_.node.attribute(utf8.c_str());
    if (!a) {
      SetVariantNull(value);
      return S_FALSE;
    }
    return SetVariantText(a.value(), value);
  });
}

HRESULT DomNode::setAttribute(const OLECHAR* name, VARIANT value) {
  return GuardAllocation([&]() -> HRESULT {
    std::u16string_view view = View(name);
    // An NCName has no colon, so prefixed names such as a:b are refused. The name xmlns is kept
    // out because it declares a namespace and is not an ordinary attribute.
    if (!IsNcName(view) || view == u"xmlns") return E_FAIL;
    std::string utf8Name, text;
    ToXmlUtf8(view, &utf8Name);
    // The value is converted before the attribute is looked up or added, so a failed conversion
    // leaves no new, empty attribute behind.
    HRESULT hr = TextOfVariant(value, &text);
    if (FAILED(hr)) return hr;
    pugi::xml_attribute a = ref_.node.attribute(utf8Name.c_str());
    if (!a) a = ref_.node.append_attribute(utf8Name.c_str());
    return a && a.set_value(text.c_str()) ? S_OK : E_OUTOFMEMORY;
  });
}

// A node other than the document gets a new DomNode on each call, so two different pointers can
// stand for the same node; compare what UnwrapNode gives for them instead. The document node is
// the document object itself, with a reference added for the caller. The document node of a
// replaced tree no longer has an object and gives S_FALSE with a null pointer.
HRESULT WrapNode(DomDocument* document, const NodeRef& ref, IXMLDOMNode** out) {
  *out = nullptr;
  if (!ref.IsAttribute() && ref.node.type() == pugi::node_document) {
    if (ref.store != document->Store()) return S_FALSE;
    document->AddRef();
    *out = document;
    return S_OK;
  }
  DomNode* node = new (std::nothrow) DomNode(document, ref);
  if (!node) return E_OUTOFMEMORY;
  *out = static_cast<IXMLDOMElement*>(node);
  return S_OK;
}

}  // namespace vantrel::xml
