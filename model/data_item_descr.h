// One body of a composite: a document with its own placement and, when it
// may be rotated, a rotation-limits block (stream "RotateParams"). Its name is
// the attribute "M3DName".
#pragma once

#include "model/model3d_descr_base.h"

class CDataItemDescr : public CModel3DDescrBase {
 public:
  CDataItemDescr() = default;

  const CLSID& GetClassId() const override { return CLSID_DataItemDescr; }
  HRESULT SaveToStorage(IStorage* storage) override;
  HRESULT SaveToXml(IXMLDOMDocument* document, IXMLDOMNode* parent, IXMLDOMElement** out) override;
  void Clear() override;
  RotateParamsBlock* GetRotateParams() override { return rotate_.get(); }
  const RotateParamsBlock* GetRotateParams() const { return rotate_.get(); }

  // Replaces a present block by a new all-zero one.
  RotateParamsBlock* CreateRotateParams();
  // axis 0, 1 or 2; the block must exist.
  const tagAxisRotateParameters& GetAxisLimits(int axis) const { return rotate_->axes[axis]; }
  void SetAxisLimits(int axis, const tagAxisRotateParameters& limits) { rotate_->axes[axis] = limits; }

  std::u16string GetM3DName() const { return GetAttribute(kM3DNameAttribute); }
  void SetM3DName(const std::u16string& name) { SetAttribute(kM3DNameAttribute, name); }

 protected:
  std::unique_ptr<CModel3DDescrBase> NewEmpty() const override { return std::make_unique<CDataItemDescr>(); }
  HRESULT ReadStorage(IStorage* storage) override;
  HRESULT ReadXml(IXMLDOMElement* element) override;
  void SwapContent(CModel3DDescrBase& other) noexcept override;

 private:
  std::unique_ptr<RotateParamsBlock> rotate_;
};
