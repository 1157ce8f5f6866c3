// The XML DOM: documents, nodes, elements and attributes with the member
// names of the platform's DOM (createElement, appendChild, setAttribute,
// childNodes, selectSingleNode, nodeTypedValue, dataType ...).
//
// The interfaces are this runtime's own subset, deriving from IUnknown; they
// are not dispatch interfaces and their slot layout is not the platform's.
//
// Rules that hold throughout:
// - Element and attribute names must be XML names without a colon (XML 1.0
//   fifth edition Name production, Namespaces NCName); "xmlns" is refused as
//   an attribute name. Refused names answer E_FAIL, so every document this
//   DOM writes is namespace-well-formed XML.
// - Text and attribute values must consist of characters XML 1.0 allows;
//   others (control characters, lone surrogates, U+FFFE, U+FFFF) answer
//   E_INVALIDARG.
// - Input strings are zero-terminated UTF-16 (a BSTR or a plain literal);
//   output strings are BSTRs the caller frees with SysFreeString.
// - Node lists are snapshots taken when the list is obtained.
// - A node created by createElement/createTextNode, or removed with
//   removeChild, stays valid and has no parent until it is inserted again.
//
// Typed values: put_dataType(u"bin.base64") declares
// xmlns:dt="urn:schemas-microsoft-com:datatypes" and dt:dt="bin.base64" on the
// element; its nodeTypedValue is then a byte array (VT_ARRAY | VT_UI1) held as
// base64 text without line breaks. Reading accepts white space in the text
// and any prefix bound to that namespace.
#pragma once

#include "platform/com/oleauto.h"

enum DOMNodeType : int32_t {
  NODE_INVALID = 0,
  NODE_ELEMENT = 1,
  NODE_ATTRIBUTE = 2,
  NODE_TEXT = 3,
  NODE_CDATA_SECTION = 4,
  NODE_ENTITY_REFERENCE = 5,
  NODE_ENTITY = 6,
  NODE_PROCESSING_INSTRUCTION = 7,
  NODE_COMMENT = 8,
  NODE_DOCUMENT = 9,
  NODE_DOCUMENT_TYPE = 10,
  NODE_DOCUMENT_FRAGMENT = 11,
  NODE_NOTATION = 12,
};

inline constexpr IID IID_IXMLDOMNode = {0x5f3c2a01, 0x8e41, 0x4d6b, {0x9a, 0x17, 0x3c, 0x52, 0x7e, 0x10, 0xb4, 0x01}};
inline constexpr IID IID_IXMLDOMNodeList = {0x5f3c2a02, 0x8e41, 0x4d6b, {0x9a, 0x17, 0x3c, 0x52, 0x7e, 0x10, 0xb4, 0x01}};
inline constexpr IID IID_IXMLDOMNamedNodeMap = {
    0x5f3c2a03, 0x8e41, 0x4d6b, {0x9a, 0x17, 0x3c, 0x52, 0x7e, 0x10, 0xb4, 0x01}};
inline constexpr IID IID_IXMLDOMElement = {0x5f3c2a04, 0x8e41, 0x4d6b, {0x9a, 0x17, 0x3c, 0x52, 0x7e, 0x10, 0xb4, 0x01}};
inline constexpr IID IID_IXMLDOMDocument = {0x5f3c2a05, 0x8e41, 0x4d6b, {0x9a, 0x17, 0x3c, 0x52, 0x7e, 0x10, 0xb4, 0x01}};
inline constexpr IID IID_IXMLDOMParseError = {
    0x5f3c2a06, 0x8e41, 0x4d6b, {0x9a, 0x17, 0x3c, 0x52, 0x7e, 0x10, 0xb4, 0x01}};

struct IXMLDOMNodeList;
struct IXMLDOMNamedNodeMap;
struct IXMLDOMDocument;

struct IXMLDOMNode : IUnknown {
  // "#text", "#comment", "#document", ... for nodes without a name.
  virtual HRESULT get_nodeName(BSTR* name) = 0;
  // VT_BSTR for attributes, text, comments; VT_NULL and S_FALSE for elements.
  virtual HRESULT get_nodeValue(VARIANT* value) = 0;
  virtual HRESULT put_nodeValue(VARIANT value) = 0;
  virtual HRESULT get_nodeType(DOMNodeType* type) = 0;
  // S_FALSE and null when the node has no parent (attributes never have one).
  virtual HRESULT get_parentNode(IXMLDOMNode** parent) = 0;
  virtual HRESULT get_childNodes(IXMLDOMNodeList** children) = 0;
  virtual HRESULT get_firstChild(IXMLDOMNode** child) = 0;
  virtual HRESULT get_lastChild(IXMLDOMNode** child) = 0;
  virtual HRESULT get_previousSibling(IXMLDOMNode** sibling) = 0;
  virtual HRESULT get_nextSibling(IXMLDOMNode** sibling) = 0;
  // S_FALSE and null for nodes other than elements.
  virtual HRESULT get_attributes(IXMLDOMNamedNodeMap** attributes) = 0;
  // refChild VT_EMPTY or VT_NULL appends; VT_UNKNOWN names a child of this node.
  virtual HRESULT insertBefore(IXMLDOMNode* newChild, VARIANT refChild, IXMLDOMNode** outNewChild) = 0;
  virtual HRESULT removeChild(IXMLDOMNode* child, IXMLDOMNode** outOldChild) = 0;
  virtual HRESULT appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) = 0;
  // S_OK when there are children, else S_FALSE.
  virtual HRESULT hasChildNodes(VARIANT_BOOL* has) = 0;
  virtual HRESULT get_ownerDocument(IXMLDOMDocument** document) = 0;
  // The text of the node and all its descendants.
  virtual HRESULT get_text(BSTR* text) = 0;
  // Replaces the children of an element by one text node.
  virtual HRESULT put_text(const OLECHAR* text) = 0;
  // The node as XML text, without declaration.
  virtual HRESULT get_xml(BSTR* xml) = 0;
  virtual HRESULT get_nodeTypedValue(VARIANT* value) = 0;
  virtual HRESULT put_nodeTypedValue(VARIANT value) = 0;
  // VT_BSTR "bin.base64", or VT_NULL and S_FALSE for untyped nodes.
  virtual HRESULT get_dataType(VARIANT* type) = 0;
  // "bin.base64" is supported; other type names answer E_NOTIMPL.
  virtual HRESULT put_dataType(const OLECHAR* type) = 0;
  // XPath 1.0, evaluated from this node.
  virtual HRESULT selectNodes(const OLECHAR* query, IXMLDOMNodeList** result) = 0;
  // S_FALSE and null when nothing matches.
  virtual HRESULT selectSingleNode(const OLECHAR* query, IXMLDOMNode** result) = 0;

 protected:
  ~IXMLDOMNode() = default;
};

struct IXMLDOMNodeList : IUnknown {
  // S_FALSE and null for an index outside the list.
  virtual HRESULT get_item(LONG index, IXMLDOMNode** node) = 0;
  virtual HRESULT get_length(LONG* length) = 0;
  // S_FALSE and null after the last node.
  virtual HRESULT nextNode(IXMLDOMNode** node) = 0;
  virtual HRESULT reset() = 0;

 protected:
  ~IXMLDOMNodeList() = default;
};

struct IXMLDOMNamedNodeMap : IUnknown {
  virtual HRESULT getNamedItem(const OLECHAR* name, IXMLDOMNode** node) = 0;
  virtual HRESULT get_item(LONG index, IXMLDOMNode** node) = 0;
  virtual HRESULT get_length(LONG* length) = 0;
  virtual HRESULT nextNode(IXMLDOMNode** node) = 0;
  virtual HRESULT reset() = 0;

 protected:
  ~IXMLDOMNamedNodeMap() = default;
};

struct IXMLDOMElement : IXMLDOMNode {
  virtual HRESULT get_tagName(BSTR* name) = 0;
  // VT_BSTR, or VT_NULL and S_FALSE when the attribute is missing.
  virtual HRESULT getAttribute(const OLECHAR* name, VARIANT* value) = 0;
  // The value is VT_BSTR or an integer type (written as decimal text).
  // Creates the attribute after the present ones, or changes its value.
  virtual HRESULT setAttribute(const OLECHAR* name, VARIANT value) = 0;

 protected:
  ~IXMLDOMElement() = default;
};

struct IXMLDOMParseError : IUnknown {
  // 0 after a successful load.
  virtual HRESULT get_errorCode(LONG* code) = 0;
  virtual HRESULT get_reason(BSTR* reason) = 0;
  // 1-based line and column (in characters) of the error.
  virtual HRESULT get_line(LONG* line) = 0;
  virtual HRESULT get_linepos(LONG* column) = 0;
  // 0-based byte offset of the error in the input.
  virtual HRESULT get_filepos(LONG* offset) = 0;

 protected:
  ~IXMLDOMParseError() = default;
};

struct IXMLDOMDocument : IXMLDOMNode {
  // S_FALSE and null when the document has no element.
  virtual HRESULT get_documentElement(IXMLDOMElement** element) = 0;
  virtual HRESULT createElement(const OLECHAR* tagName, IXMLDOMElement** element) = 0;
  virtual HRESULT createTextNode(const OLECHAR* text, IXMLDOMNode** node) = 0;
  // type: NODE_ELEMENT or NODE_TEXT as an integer VARIANT; namespaceURI must
  // be null or empty.
  virtual HRESULT createNode(VARIANT type, const OLECHAR* name, const OLECHAR* namespaceURI, IXMLDOMNode** node) = 0;
  // source: VT_BSTR file path, or a byte array (VT_ARRAY | VT_UI1) holding
  // the document. Replaces the whole document. A document that is not
  // well-formed (also: not exactly one root element, an attribute given twice)
  // answers S_FALSE with *isSuccessful VARIANT_FALSE, leaves the document
  // empty and describes the fault in parseError.
  virtual HRESULT load(VARIANT source, VARIANT_BOOL* isSuccessful) = 0;
  virtual HRESULT loadXML(const OLECHAR* xml, VARIANT_BOOL* isSuccessful) = 0;
  // destination: VT_BSTR file path. Writes UTF-8 with an XML declaration,
  // indented; the file is replaced atomically.
  virtual HRESULT save(VARIANT destination) = 0;
  virtual HRESULT get_parseError(IXMLDOMParseError** error) = 0;

 protected:
  ~IXMLDOMDocument() = default;
};

// A new, empty document.
PLATFORM_API HRESULT CreateXMLDOMDocument(IXMLDOMDocument** document);
