#include "model/preview_data.h"

#include <string>

#include "model/picture_binding.h"
#include "model/save_failure.h"
#include "model/storage_walk.h"
#include "model/stream_transfer.h"
#include "platform/imaging/olectl.h"

HRESULT CPreviewData::LoadFromFile(const char16_t* path) {
  ComPtr<IPicture> picture;
  HRESULT hr = LoadPictureFromPath(path, picture.put());
  if (FAILED(hr)) return hr;
  return SetPicture(picture.get());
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

CPreviewData* CPreviewDataHolder::AddPreviewFromStream(IStream* stream, HRESULT* failure) {
  HRESULT ignored;
  HRESULT& hr = failure ? *failure : ignored;
  auto preview = std::make_unique<CPreviewData>();
  LARGE_INTEGER start{};
  if (FAILED(hr = stream->Seek(start, STREAM_SEEK_SET, nullptr))) return nullptr;
  ComPtr<IPicture> picture;
  if (FAILED(hr = DecodePictureStream(stream, picture.put()))) return nullptr;
  if (FAILED(hr = preview->SetPicture(picture.get()))) return nullptr;
  previews_.push_back(std::move(preview));
  return previews_.back().get();
}

void CPreviewDataHolder::RemovePreview(uint32_t index) { previews_.erase(previews_.begin() + index); }

void CPreviewDataHolder::ReadPreviews(IStorage* storage, LoadIssues* issues, const std::u16string& prefix) {
  ComPtr<IStorage> previews;
  HRESULT opened = OpenMemberStorage(storage, kPreviewsStorage, previews.put());
  if (FAILED(opened)) {
    if (IsMemoryFailure(opened) && issues) issues->push_back({prefix + kPreviewsStorage, opened});
    return;
  }
  ChildWalker walker(previews.get(), STGTY_STREAM);
  for (ComPtr<IStream> stream; walker.NextStream(stream.put());) {
    HRESULT failure = S_OK;
    CPreviewData* added = AddPreviewFromStream(stream.get(), &failure);
    if (!issues) continue;
    std::u16string element = prefix + kPreviewsStorage + u"/" + walker.CurrentName();
    if (!added) {
      issues->push_back({element, IsMemoryFailure(failure) ? failure : E_FAIL});
      continue;
    }
    // Previews are stored under their pixel size: of two of one size a save
    // keeps only the last.
    for (size_t i = 0; i + 1 < previews_.size(); ++i)
      if (previews_[i]->Size == added->Size) {
        issues->push_back({element, STG_E_FILEALREADYEXISTS});
        break;
      }
  }
  if (walker.Failed() != S_OK && issues)
    issues->push_back({prefix + kPreviewsStorage + u"/" + walker.CurrentName(), walker.Failed()});
}

HRESULT CPreviewDataHolder::WritePreviews(IStorage* storage) const {
  if (previews_.empty()) return S_OK;
  ComPtr<IStorage> target;
  HRESULT created = storage->CreateStorage(kPreviewsStorage, kCreateMode, 0, 0, target.put());
  if (FAILED(created)) return EndsSave(created) ? created : S_OK;
  for (const auto& preview : previews_) {
    std::u16string name;
    for (char c : std::to_string(preview->Size)) name.push_back(static_cast<char16_t>(c));
    ComPtr<IStream> stream;
    HRESULT hr = target->CreateStream(name.c_str(), kCreateMode, 0, 0, stream.put());
    if (FAILED(hr) && EndsSave(hr)) return hr;
    if (FAILED(hr)) continue;
    const std::vector<uint8_t>& bytes = preview->GetPictureBytes();
    hr = StreamTransfer(stream.get(), ArchiveMode::Store, [&](CArchiveBase& archive) { WriteBlock(archive, bytes); });
    stream.reset();  // closed before a failed stream is destroyed
    if (FAILED(hr) && EndsSave(hr)) return hr;
    if (FAILED(hr)) target->DestroyElement(name.c_str());
  }
  return S_OK;
}
