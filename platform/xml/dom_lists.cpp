// Node lists and attribute maps: snapshots of nodes taken when obtained.
#include <new>

#include "platform/com/guarded_call.h"
#include "platform/xml/dom_impl.h"
#include "platform/xml/xml_text.h"

namespace vantrel::xml {

namespace {

// Serves node lists and attribute maps from a vector of node references filled when the list is
// made, so later changes to the tree do not alter its length or order. Both kinds share one base,
// which turns an entry into an interface pointer only when it is asked for. The base holds the
// owning document because that wrapping needs it. Indexed access and the nextNode cursor are
// independent, and reset rewinds the cursor alone.
template <class Interface, const IID& kIid>
class ListBase : public ComObject<Interface, kIid> {
 public:
  ListBase(DomDocument* owner, std::vector<NodeRef> nodes) : owner_(owner), nodes_(std::move(nodes)) {}

  HRESULT get_item(LONG index, IXMLDOMNode** node) override {
    if (!node) return E_POINTER;
    *node = nullptr;
    // Out of range is not an error: with three nodes, index 2 is served, while -1 and 3 give
    // S_FALSE and a null node.
    if (index < 0 || size_t(index) >= nodes_.size()) return S_FALSE;
    return WrapNode(owner_.get(), nodes_[size_t(index)], node);
  }
  HRESULT get_length(LONG* length) override {
    if (!length) return E_POINTER;
    *length = LONG(nodes_.size());
    return S_OK;
  }
  HRESULT nextNode(IXMLDOMNode** node) override {
    if (!node) return E_POINTER;
    *node = nullptr;
    if (cursor_ >= nodes_.size()) return S_FALSE;
    return WrapNode(owner_.get(), nodes_[cursor_++], node);
  }
  HRESULT reset() override {
    cursor_ = 0;
    return S_OK;
  }

 protected:
  ComPtr<DomDocument> owner_;
  std::vector<NodeRef> nodes_;
  size_t cursor_ = 0;
};

class NodeList final : public ListBase<IXMLDOMNodeList, IID_IXMLDOMNodeList> {
 public:
  using ListBase::ListBase;
};

class AttributeMap final : public ListBase<IXMLDOMNamedNodeMap, IID_IXMLDOMNamedNodeMap> {
 public:
  AttributeMap(DomDocument* owner, std::vector<NodeRef> nodes, NodeRef element)
      : ListBase(owner, std::move(nodes)), element_(std::move(element)) {}

  HRESULT getNamedItem(const OLECHAR* name, IXMLDOMNode** node) override {
    if (!node) return E_POINTER;
    *node = nullptr;
    return GuardAllocation([&] {
      std::string utf8;
      if (!ToXmlUtf8(View(name), &utf8)) return S_FALSE;
      // Looks in the element itself, not in the snapshot: an attribute added after the map was
      // made is found here, though get_length does not count it.
      pugi::xml_attribute a = element_.node.attribute(utf8.c_str());
      if (!a) return S_FALSE;
      return WrapNode(owner_.get(), NodeRef{element_.store, element_.node, a}, node);
    });
  }

 private:
  NodeRef element_;
};

}  // namespace

HRESULT MakeNodeList(DomDocument* document, std::vector<NodeRef> nodes, IXMLDOMNodeList** out) {
  *out = new (std::nothrow) NodeList(document, std::move(nodes));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT MakeAttributeMap(DomDocument* document, const NodeRef& element, IXMLDOMNamedNodeMap** out) {
  std::vector<NodeRef> nodes;
  for (pugi::xml_attribute a : element.node.attributes()) nodes.push_back(NodeRef{element.store, element.node, a});
  *out = new (std::nothrow) AttributeMap(document, std::move(nodes), element);
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace vantrel::xml
