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

CDataItemDescr* CModel3DDescr::AddDataItem() {
  items_.push_back(std::make_unique<CDataItemDescr>());
  return items_.back().get();
}

void CModel3DDescr::RemoveDataItem(uint32_t index) { items_.erase(items_.begin() + index); }

void CModel3DDescr::Clear() {
  CModel3DDescrBase::Clear();
  ClearPreviews();
  items_.clear();
}

HRESULT CModel3DDescr::LoadFromStorage(IStorage* storage) {
  Clear();
  HRESULT hr = CModel3DDescrBase::LoadFromStorage(storage);
  if (FAILED(hr)) return hr;
  IStorage* dataItems = nullptr;
  if (SUCCEEDED(OpenMemberStorage(storage, kDataItemsStorage, &dataItems))) {
    ReadDataItems(dataItems);
    dataItems->Release();
  }
  ReadPreviews(storage, &issues_);
  if (GetVersion() == 0) SetVersion(kVersion1);
  return S_OK;
}

HRESULT CModel3DDescr::SaveToStorage(IStorage* storage) {
  HRESULT hr = CModel3DDescrBase::SaveToStorage(storage);
  if (FAILED(hr)) return hr;
  HRESULT itemsResult = hr;
  if (!items_.empty()) {
    IStorage* dataItems = nullptr;
    HRESULT created = storage->CreateStorage(kDataItemsStorage, kCreateMode, 0, 0, &dataItems);
    if (FAILED(created)) return created;
    itemsResult = WriteDataItems(dataItems);
    dataItems->Release();
  }
  WritePreviews(storage);
  return itemsResult;
}

void CModel3DDescr::ReadDataItems(IStorage* dataItems) {
  ChildWalker walker(dataItems, STGTY_STORAGE);
  IStorage* child = nullptr;
  std::u16string prefix = std::u16string(kDataItemsStorage) + u"/";
  while (walker.NextStorage(&child)) {
    auto item = std::make_unique<CDataItemDescr>();
    HRESULT hr = item->LoadFromStorage(child);
    child->Release();
    if (SUCCEEDED(hr)) {
      AppendIssues(&issues_, prefix + walker.CurrentName(), item->GetLoadIssues());
      items_.push_back(std::move(item));
    } else {
      NoteIssue(prefix + walker.CurrentName(), hr);
    }
  }
  if (walker.Failed() != S_OK) NoteIssue(prefix + walker.CurrentName(), walker.Failed());
}

HRESULT CModel3DDescr::WriteDataItems(IStorage* dataItems) {
  AttributeStore directory;
  for (size_t i = 0; i < items_.size(); ++i) {
    std::u16string name = Numbered(u"DataItem", i);
    IStorage* child = nullptr;
    if (FAILED(dataItems->CreateStorage(name.c_str(), kCreateMode, 0, 0, &child))) continue;
    HRESULT hr = items_[i]->SaveToStorage(child);
    child->Release();
    if (FAILED(hr)) {
      dataItems->DestroyElement(name.c_str());
      continue;
    }
    directory[name] = items_[i]->GetM3DName();
  }
  IStream* stream = nullptr;
  HRESULT hr = dataItems->CreateStream(kDataItemDirectoryStream, kCreateMode, 0, 0, &stream);
  if (FAILED(hr)) return hr;
  hr = StreamTransfer(stream, ArchiveMode::Store, [&](CArchiveBase& a) { SerializeAttributes(a, directory); });
  stream->Release();
  return hr;
}
