// Implementation classes of the XML DOM over pugixml (internal to the runtime).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/xml/dom_store.h"
#include "platform/xml/xmldom.h"

namespace vantrel::xml {

class DomDocument;

// Lets the DOM find the tree node behind an interface pointer it handed out.
inline constexpr IID IID_DomInternal = {0x5f3c2aff, 0x8e41, 0x4d6b, {0x9a, 0x17, 0x3c, 0x52, 0x7e, 0x10, 0xb4, 0x01}};
struct DomInternal {
  virtual NodeRef Ref() = 0;

 protected:
  ~DomInternal() = default;
};

// The node behind a pointer this DOM handed out; false for foreign objects.
bool UnwrapNode(IUnknown* node, NodeRef* out);

// Wraps a node of the document's store (the document node is the document).
HRESULT WrapNode(DomDocument* document, const NodeRef& ref, IXMLDOMNode** out);

HRESULT MakeNodeList(DomDocument* document, std::vector<NodeRef> nodes, IXMLDOMNodeList** out);
HRESULT MakeAttributeMap(DomDocument* document, const NodeRef& element, IXMLDOMNamedNodeMap** out);

// BSTR from UTF-8 (pugixml) or UTF-16 text.
HRESULT NewBstr(std::string_view utf8, BSTR* out);
HRESULT NewBstr16(std::u16string_view text, BSTR* out);

// The row of the interface table for a node class: its own interface, which
// answers IXMLDOMNode too.
template <class Interface>
struct NodeAnswers;
template <>
struct NodeAnswers<IXMLDOMElement> : Answers<IXMLDOMElement, IID_IXMLDOMNode, IID_IXMLDOMElement> {};
template <>
struct NodeAnswers<IXMLDOMDocument> : Answers<IXMLDOMDocument, IID_IXMLDOMNode, IID_IXMLDOMDocument> {};

// The IXMLDOMNode members, shared by the document and every other node.
template <class Interface>
class NodeImpl : public ComObjectOf<NodeAnswers<Interface>, Answers<DomInternal, IID_DomInternal>> {
 public:
  using DomInternal::Ref;  // the members below read the node through it

  HRESULT get_nodeName(BSTR* name) override;
  HRESULT get_nodeValue(VARIANT* value) override;
  HRESULT put_nodeValue(VARIANT value) override;
  HRESULT get_nodeType(DOMNodeType* type) override;
  HRESULT get_parentNode(IXMLDOMNode** parent) override;
  HRESULT get_childNodes(IXMLDOMNodeList** children) override;
  HRESULT get_firstChild(IXMLDOMNode** child) override;
  HRESULT get_lastChild(IXMLDOMNode** child) override;
  HRESULT get_previousSibling(IXMLDOMNode** sibling) override;
  HRESULT get_nextSibling(IXMLDOMNode** sibling) override;
  HRESULT get_attributes(IXMLDOMNamedNodeMap** attributes) override;
  HRESULT insertBefore(IXMLDOMNode* newChild, VARIANT refChild, IXMLDOMNode** outNewChild) override;
  HRESULT removeChild(IXMLDOMNode* child, IXMLDOMNode** outOldChild) override;
  HRESULT appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) override;
  HRESULT hasChildNodes(VARIANT_BOOL* has) override;
  HRESULT get_ownerDocument(IXMLDOMDocument** document) override;
  HRESULT get_text(BSTR* text) override;
  HRESULT put_text(const OLECHAR* text) override;
  HRESULT get_xml(BSTR* xml) override;
  HRESULT get_nodeTypedValue(VARIANT* value) override;
  HRESULT put_nodeTypedValue(VARIANT value) override;
  HRESULT get_dataType(VARIANT* type) override;
  HRESULT put_dataType(const OLECHAR* type) override;
  HRESULT selectNodes(const OLECHAR* query, IXMLDOMNodeList** result) override;
  HRESULT selectSingleNode(const OLECHAR* query, IXMLDOMNode** result) override;

 protected:
  NodeImpl() = default;
  virtual DomDocument* Owner() = 0;

 private:
  HRESULT Wrap(pugi::xml_node node, IXMLDOMNode** out);
  HRESULT Select(const OLECHAR* query, std::vector<NodeRef>* found);
};

// Every node other than the document: elements, text, attributes.
class DomNode final : public NodeImpl<IXMLDOMElement> {
 public:
  DomNode(DomDocument* owner, NodeRef ref);

  // Text and attribute nodes share this class but are not elements, so only
  // an element node answers IID_IXMLDOMElement.
  HRESULT QueryInterface(REFIID riid, void** object) override;

  NodeRef Ref() override { return ref_; }

  HRESULT get_tagName(BSTR* name) override;
  HRESULT getAttribute(const OLECHAR* name, VARIANT* value) override;
  HRESULT setAttribute(const OLECHAR* name, VARIANT value) override;

 protected:
  ~DomNode() override;
  DomDocument* Owner() override { return owner_.get(); }

 private:
  ComPtr<DomDocument> owner_;
  NodeRef ref_;
};

class DomDocument final : public NodeImpl<IXMLDOMDocument> {
 public:
  DomDocument();

  NodeRef Ref() override { return {store_, store_->doc, {}}; }
  const StorePtr& Store() const { return store_; }

  HRESULT get_documentElement(IXMLDOMElement** element) override;
  HRESULT createElement(const OLECHAR* tagName, IXMLDOMElement** element) override;
  HRESULT createTextNode(const OLECHAR* text, IXMLDOMNode** node) override;
  HRESULT createNode(VARIANT type, const OLECHAR* name, const OLECHAR* namespaceURI, IXMLDOMNode** node) override;
  HRESULT load(VARIANT source, VARIANT_BOOL* isSuccessful) override;
  HRESULT loadXML(const OLECHAR* xml, VARIANT_BOOL* isSuccessful) override;
  HRESULT save(VARIANT destination) override;
  HRESULT get_parseError(IXMLDOMParseError** error) override;

 protected:
  DomDocument* Owner() override { return this; }

 private:
  HRESULT Parse(const void* bytes, size_t size, bool utf8, VARIANT_BOOL* isSuccessful);
  void Fail(HRESULT code, std::string reason, size_t offset, const void* bytes, size_t size);

  StorePtr store_;
  HRESULT errorCode_ = S_OK;
  std::string errorReason_;
  LONG errorLine_ = 0, errorColumn_ = 0, errorOffset_ = 0;
};

// The visible children of a node (the detached-node holder left out).
std::vector<pugi::xml_node> VisibleChildren(const NodeRef& ref);
std::string PrintNode(const NodeRef& ref, bool indent);

}  // namespace vantrel::xml
