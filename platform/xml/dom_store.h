// The tree behind a DOM document: a pugixml document plus a hidden element
// that holds the nodes not placed in the tree (created and not yet inserted,
// or removed). pugixml moves nodes only within one document, and a node that
// sits in the holder stays valid for every wrapper that refers to it.
#pragma once

#include <memory>
#include <pugixml.hpp>

namespace vantrel::xml {

struct DomStore {
  pugi::xml_document doc;
  pugi::xml_node detached;

  DomStore() { AddDetachedHolder(); }

  // After the pugixml document was (re)loaded, which drops all its nodes.
  void AddDetachedHolder() { detached = doc.append_child(pugi::node_element); }

  bool IsDetachedHolder(pugi::xml_node n) const { return n == detached; }
  // True when n is in the holder or below a node that is.
  bool IsOutsideTree(pugi::xml_node n) const {
    for (; n; n = n.parent())
      if (n == detached) return true;
    return false;
  }
};

using StorePtr = std::shared_ptr<DomStore>;

// One node of a store: a tree node, or an attribute of element `node`.
struct NodeRef {
  StorePtr store;
  pugi::xml_node node;
  pugi::xml_attribute attribute;

  bool IsAttribute() const { return bool(attribute); }
};

}  // namespace vantrel::xml
