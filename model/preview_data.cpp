#include "model/preview_data.h"

#include <string>

#include "model/stream_transfer.h"
#include "model/picture_binding.h"
#include "model/storage_walk.h"

HRESULT CPreviewData::LoadFromFile(const char16_t* path) {
  IPicture* picture = nullptr;
  HRESULT hr = LoadPictureFromPath(path, &picture);
  if (FAILED(hr)) return hr;
  hr = SetPicture(picture);
  ReleasePicture(picture);
  return hr;
}

HRESULT CPreviewData::SetPicture(IPicture* picture) {
  std::vector<uint8_t> bytes;
  HRESULT hr = PictureFileForm(picture, &bytes);
  if (FAILED(hr)) return hr;
  bytes_ = std::move(bytes);
  int32_t width = 0, height = 0;
  // A picture whose size cannot be told is stored under size 0.
  Size = SUCCEEDED(PicturePixelSize(picture, &width, &height)) ? PreviewSizeOf(width, height) : 0;
  return S_OK;
}

CPreviewData* CPreviewDataHolder::AddPreview() {
  previews_.push_back(std::make_unique<CPreviewData>());
  return previews_.back().get();
}

CPreviewData* CPreviewDataHolder::AddPreviewFromStream(IStream* stream) {
  auto preview = std::make_unique<CPreviewData>();
  LARGE_INTEGER start{};
  if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) return nullptr;
  IPicture* picture = nullptr;
  if (FAILED(DecodePictureStream(stream, &picture))) return nullptr;
  HRESULT hr = preview->SetPicture(picture);
  ReleasePicture(picture);
  if (FAILED(hr)) return nullptr;
  previews_.push_back(std::move(preview));
  return previews_.back().get();
}

void CPreviewDataHolder::RemovePreview(uint32_t index) { previews_.erase(previews_.begin() + index); }

void CPreviewDataHolder::ReadPreviews(IStorage* storage, LoadIssues* issues, const std::u16string& prefix) {
  IStorage* previews = nullptr;
  if (FAILED(OpenMemberStorage(storage, kPreviewsStorage, &previews))) return;
  {
    ChildWalker walker(previews, STGTY_STREAM);
    IStream* stream = nullptr;
    while (walker.NextStream(&stream)) {
      if (!AddPreviewFromStream(stream) && issues)
        issues->push_back({prefix + kPreviewsStorage + u"/" + walker.CurrentName(), E_FAIL});
      stream->Release();
    }
    if (walker.Failed() != S_OK && issues)
      issues->push_back({prefix + kPreviewsStorage + u"/" + walker.CurrentName(), walker.Failed()});
  }
  previews->Release();
}

void CPreviewDataHolder::WritePreviews(IStorage* storage) const {
  if (previews_.empty()) return;
  IStorage* target = nullptr;
  if (FAILED(storage->CreateStorage(kPreviewsStorage, kCreateMode, 0, 0, &target))) return;
  for (const auto& preview : previews_) {
    std::u16string name;
    for (char c : std::to_string(preview->Size)) name.push_back(static_cast<char16_t>(c));
    IStream* stream = nullptr;
    if (FAILED(target->CreateStream(name.c_str(), kCreateMode, 0, 0, &stream))) continue;
    const std::vector<uint8_t>& bytes = preview->GetPictureBytes();
    HRESULT hr = StreamTransfer(stream, ArchiveMode::Store, [&](CArchiveBase& archive) { WriteBlock(archive, bytes); });
    stream->Release();
    if (FAILED(hr)) target->DestroyElement(name.c_str());
  }
  target->Release();
}
