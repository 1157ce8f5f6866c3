/*
 * Adds data items and previews to the one-body document, extending its load, save, clear and swap
 * steps. Each override runs the base step first and then handles its own members. A load fills a
 * new document through ReadStorage, collecting what was left out in the shared issue list, and
 * SwapContent then moves the result into place.
 */
#include "model/model3d_descr.h"

#include <string>

namespace {

std::u16string Numbered(const char16_t* stem, size_t n) {
  std::u16string name = stem;
  for (char c : std::to_string(n)) name.push_back(static_cast<char16_t>(c));
  return name;
}

}  // namespace

CModel3DDescr::~CModel3DDescr() = default;

// The document owns the item. The pointer stays valid while the list grows, since the list holds
// pointers, and ends with RemoveDataItem, Clear or a successful load.
CDataItemDescr* CModel3DDescr::AddDataItem() {
  items_.push_back(std::make_unique<CDataItemDescr>());
  return items_.back().get();
}

// The index must be below GetDataItemCount. Later items move down by one, which also changes the
// number they are saved under.
void CModel3DDescr::RemoveDataItem(uint32_t index) { items_.erase(items_.begin() + index); }

void CModel3DDescr::Clear() {
  CModel3DDescrBase::Clear();
  ClearPreviews();
  items_.clear();
}

HRESULT CModel3DDescr::ReadStorage(IStorage* storage) {
  HRESULT hr = CModel3DDescrBase::ReadStorage(storage);
  if (FAILED(hr)) return hr;
  ComPtr<IStorage> dataItems;
  hr = OpenOptionalStorage(storage, kDataItemsStorage, dataItems.put());
  if (hr == S_OK) hr = ReadDataItems(dataItems.get());
  if (FAILED(hr)) return hr;
  return ReadPreviews(storage, &issues_);
}

void CModel3DDescr::SwapContent(CModel3DDescrBase& other) noexcept {
  CModel3DDescrBase::SwapContent(other);
  // The cast relies on the other document coming from NewEmpty, which makes a CModel3DDescr here.
  auto& same = static_cast<CModel3DDescr&>(other);
  SwapPreviews(same);
  items_.swap(same.items_);
}

HRESULT CModel3DDescr::SaveToStorage(IStorage* storage) {
  HRESULT hr = CModel3DDescrBase::SaveToStorage(storage);
  if (FAILED(hr)) return hr;
  HRESULT itemsResult = hr;
  if (!items_.empty()) {
    ComPtr<IStorage> dataItems;
    HRESULT created = storage->CreateStorage(kDataItemsStorage, kCreateMode, 0, 0, dataItems.put());
    if (FAILED(created)) return created;
    itemsResult = WriteDataItems(dataItems.get());
  }
  if (FAILED(itemsResult)) return itemsResult;
  HRESULT previews = WritePreviews(storage);
  return FAILED(previews) ? previews : itemsResult;
}

HRESULT CModel3DDescr::ReadDataItems(IStorage* dataItems) {
  ChildWalker walker(dataItems, STGTY_STORAGE);
  std::u16string prefix = std::u16string(kDataItemsStorage) + u"/";
  for (ComPtr<IStorage> child; walker.NextStorage(child.put());) {
    auto item = std::make_unique<CDataItemDescr>();
    HRESULT hr = item->LoadFromStorage(child.get());
    child.reset();
    if (SUCCEEDED(hr)) {
      // The item's issues must be copied before the move below empties the pointer. An issue
      // "Texture1" of "DataItem0" would be noted as "DataItems/DataItem0/Texture1".
      AppendIssues(&issues_, prefix + walker.CurrentName(), item->GetLoadIssues());
      items_.push_back(std::move(item));
    } else if (FAILED(hr = NoteOrEnd(&issues_, prefix + walker.CurrentName(), hr))) {
      return hr;
    }
  }
  // A walk that broke off is noted under the current name and keeps the items read so far, unless
  // the failure ends the load.
  return walker.Failed() == S_OK ? S_OK : NoteOrEnd(&issues_, prefix + walker.CurrentName(), walker.Failed());
}

HRESULT CModel3DDescr::WriteDataItems(IStorage* dataItems) {
  AttributeStore directory;
  for (size_t i = 0; i < items_.size(); ++i) {
    std::u16string name = Numbered(u"DataItem", i);
    const HRESULT hr =
        WriteMemberStorage(dataItems, name.c_str(), [&](IStorage* child) { return items_[i]->SaveToStorage(child); });
    if (FAILED(hr)) return hr;
    // An item answered with S_FALSE gets no directory entry, and its number is not reused: without
    // item 1, the names are "DataItem0" and "DataItem2".
    if (hr == S_FALSE) continue;
    directory[name] = items_[i]->GetM3DName();
  }
  ComPtr<IStream> stream;
  HRESULT hr = dataItems->CreateStream(kDataItemDirectoryStream, kCreateMode, 0, 0, stream.put());
  if (FAILED(hr)) return hr;
  return StreamTransfer(stream.get(), ArchiveMode::Store, [&](CArchiveBase& a) { SerializeAttributes(a, directory); });
}
