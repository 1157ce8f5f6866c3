// The link of a child automation object (LEO, texture, preview, data item)
// to the record it stands for and to the object that owns it. The link holds
// no reference on either: a child never keeps its parent alive. The owner
// detaches the link when the record goes away (removal, reload) or when the
// owner itself is destroyed; a detached child answers RPC_E_DISCONNECTED
// from every member, Parent included, and never touches the record again.
#pragma once

#include "platform/com/oleauto.h"

namespace Model3DHelper {

template <class Record>
class ObjectLink {
 public:
  // Called once, right after the child is created.
  void Attach(IDispatch* parent, Record* record) {
    parent_ = parent;
    record_ = record;
  }
  // Forgets both pointers; the child stays detached from then on.
  void Detach() {
    parent_ = nullptr;
    record_ = nullptr;
  }
  bool IsAttached() const { return record_ != nullptr; }

  Record* record() const { return record_; }     // null once detached
  IDispatch* parent() const { return parent_; }  // null once detached

 private:
  IDispatch* parent_ = nullptr;
  Record* record_ = nullptr;
};

}  // namespace Model3DHelper
