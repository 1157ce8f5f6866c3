/*
 * Turns pictures into previews and moves lists of them in and out of the "Previews" sub-storage. A
 * file or stream is decoded to a picture object, and SetPicture takes from it the bytes and the
 * size that the preview keeps. Reading walks the child streams and passes over those that do not
 * decode; writing names each stream by the preview's size. In both directions only failures that
 * end the whole load or save stop the loop early.
 */
#include "model/preview_data.h"

#include <string>

#include "model/medium_failure.h"
#include "model/picture_binding.h"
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
  // Replaced only once the new bytes are complete, so a failure above leaves the old picture and
  // size in place.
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
  CPreviewData* added = nullptr;
  AddPreviewFromStream(stream, &added);
  return added;
}

HRESULT CPreviewDataHolder::AddPreviewFromStream(IStream* stream, CPreviewData** added) {
  *added = nullptr;
  auto preview = std::make_unique<CPreviewData>();
  LARGE_INTEGER start{};
  // Decoding begins at the stream's current position, so a stream that was already read or just
  // written must be rewound first.
  HRESULT hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  ComPtr<IPicture> picture;
  if (FAILED(hr = DecodePictureStream(stream, picture.put()))) return hr;
  if (FAILED(hr = preview->SetPicture(picture.get()))) return hr;
  previews_.push_back(std::move(preview));
  *added = previews_.back().get();
  return S_OK;
}

// Ownership moves, so pointers to the previews stay valid. The other holder must not be this one,
// since the list being walked would grow under the loop.
void CPreviewDataHolder::TakePreviews(CPreviewDataHolder& other) {
  for (auto& preview : other.previews_) previews_.push_back(std::move(preview));
  other.previews_.clear();
}

// The index must be below the count; later previews move down by one.
void CPreviewDataHolder::RemovePreview(uint32_t index) { previews_.erase(previews_.begin() + index); }

HRESULT CPreviewDataHolder::ReadPreviews(IStorage* storage, LoadIssues* issues, const std::u16string& prefix) {
  ComPtr<IStorage> previews;
  HRESULT hr = OpenOptionalStorage(storage, kPreviewsStorage, previews.put());
  // S_FALSE, for a storage without previews, is passed on too, so callers must test with FAILED
  // and not compare with S_OK.
  if (hr != S_OK) return hr;
  ChildWalker walker(previews.get(), STGTY_STREAM);
  const std::u16string folder = prefix + kPreviewsStorage + u"/";
  for (ComPtr<IStream> stream; walker.NextStream(stream.put());) {
    CPreviewData* added = nullptr;
    hr = AddPreviewFromStream(stream.get(), &added);
    if (EndsLoad(hr)) return hr;
    if (!issues) continue;
    std::u16string element = folder + walker.CurrentName();
    if (!added) {
      issues->push_back({element, E_FAIL});
      continue;
    }
    // Previews are stored under their pixel size: of two of one size a save
    // keeps only the last.
    for (size_t i = 0; i + 1 < previews_.size(); ++i)
      if (previews_[i]->Size == added->Size) {
        // The new preview is last in the list and is not compared with itself. It stays loaded;
        // previews held before this call count as earlier ones.
        issues->push_back({element, STG_E_FILEALREADYEXISTS});
        break;
      }
  }
  // The loop also ends when a child cannot be opened or the enumeration fails, so that is told
  // apart from the plain end here.
  return walker.Failed() == S_OK ? S_OK : NoteOrEnd(issues, folder + walker.CurrentName(), walker.Failed());
}

HRESULT CPreviewDataHolder::WritePreviews(IStorage* storage) const {
  if (previews_.empty()) return S_OK;
  ComPtr<IStorage> target;
  HRESULT created = storage->CreateStorage(kPreviewsStorage, kCreateMode, 0, 0, target.put());
  // Any other failure here drops the whole list and still lets the save go on.
  if (FAILED(created)) return EndsSave(created) ? created : S_OK;
  for (const auto& preview : previews_) {
    std::u16string name;
    for (char c : std::to_string(preview->Size)) name.push_back(static_cast<char16_t>(c));
    const std::vector<uint8_t>& bytes = preview->GetPictureBytes();
    const HRESULT hr =
        WriteMemberStream(target.get(), name.c_str(), [&](CArchiveBase& archive) { WriteBlock(archive, bytes); });
    // S_FALSE, a preview left out, is not a failure, so the next one is still written.
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
