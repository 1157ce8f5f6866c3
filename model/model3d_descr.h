// The document of a whole file: a body with previews and, for a composite
// (M4D), data items. One-body files (M3D) have no data items; the file
// format is the same.
#pragma once

#include <cassert>

#include "model/data_item_descr.h"
#include "model/model3d_descr_base.h"
#include "model/preview_data.h"

class CModel3DDescr : public CModel3DDescrBase, public CPreviewDataHolder {
 public:
  CModel3DDescr() = default;
  ~CModel3DDescr() override;

  const CLSID& GetClassId() const override { return CLSID_Model3DDescr; }
  HRESULT SaveToStorage(IStorage* storage) override;
  HRESULT SaveToXml(IXMLDOMDocument* document, IXMLDOMNode* parent, IXMLDOMElement** out) override;
  void Clear() override;

  uint32_t GetDataItemCount() const { return static_cast<uint32_t>(items_.size()); }
  CDataItemDescr* GetDataItem(uint32_t index) {
    assert(index < items_.size());
    return items_[index].get();
  }
  const CDataItemDescr* GetDataItem(uint32_t index) const {
    assert(index < items_.size());
    return items_[index].get();
  }
  CDataItemDescr* AddDataItem();
  void AddDataItem(std::unique_ptr<CDataItemDescr> item) { items_.push_back(std::move(item)); }
  void RemoveDataItem(uint32_t index);

  // Steps of LoadFromStorage and SaveToStorage over the "DataItems" storage.
  // Reading answers only a failure that ends the load.
  HRESULT ReadDataItems(IStorage* dataItems);
  HRESULT WriteDataItems(IStorage* dataItems);

 protected:
  std::unique_ptr<CModel3DDescrBase> NewEmpty() const override { return std::make_unique<CModel3DDescr>(); }
  HRESULT ReadStorage(IStorage* storage) override;
  void SwapContent(CModel3DDescrBase& other) noexcept override;

 private:
  std::vector<std::unique_ptr<CDataItemDescr>> items_;
};

inline constexpr char16_t kDataItemsStorage[] = u"DataItems";
inline constexpr char16_t kDataItemDirectoryStream[] = u"DataItemDirectory";
