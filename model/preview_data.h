// Previews: small pictures of a document or a texture. Each holds the bytes
// of a picture file and the larger of its pixel width and height; a list of
// them is stored as the sub-storage "Previews", one stream per preview named
// by its size (two previews of one size share one stream: the later wins).
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/load_issues.h"
#include "platform/com/objidl.h"

struct IPicture;

// The picture bytes shared by textures and previews: the image of a picture
// file, empty until a picture is set.
class CPictureData {
 public:
  virtual ~CPictureData() = default;
  virtual HRESULT LoadFromFile(const char16_t* path) = 0;
  virtual HRESULT SetPicture(IPicture* picture) = 0;

  std::vector<uint8_t>& GetPictureBytes() { return bytes_; }
  const std::vector<uint8_t>& GetPictureBytes() const { return bytes_; }

 protected:
  std::vector<uint8_t> bytes_;
};

class CPreviewData : public CPictureData {
 public:
  HRESULT LoadFromFile(const char16_t* path) override;
  HRESULT SetPicture(IPicture* picture) override;

  int32_t Size = 0;
};

class CPreviewDataHolder {
 public:
  virtual ~CPreviewDataHolder() = default;

  uint32_t GetPreviewCount() const { return static_cast<uint32_t>(previews_.size()); }
  CPreviewData* GetPreview(uint32_t index) {
    assert(index < previews_.size());
    return previews_[index].get();
  }
  const CPreviewData* GetPreview(uint32_t index) const {
    assert(index < previews_.size());
    return previews_[index].get();
  }
  CPreviewData* AddPreview();
  // Decodes the stream from its start; null when it holds no picture or
  // cannot be read, with the reason in *failure when given.
  CPreviewData* AddPreviewFromStream(IStream* stream, HRESULT* failure = nullptr);
  void RemovePreview(uint32_t index);
  void ClearPreviews() { previews_.clear(); }

  // Appends the previews of the storage's "Previews" child, if any; streams
  // that do not decode are left out.
  // Streams left out, and previews of a pixel size an earlier one has (a
  // save keeps one per size), are noted in issues, under prefix, when given.
  void ReadPreviews(IStorage* storage, LoadIssues* issues = nullptr, const std::u16string& prefix = u"");
  // Writes "Previews" when the list is not empty; a preview that cannot be
  // stored is left out without a report, but a failure that ends a save
  // (see save_failure.h) is answered.
  HRESULT WritePreviews(IStorage* storage) const;

 private:
  std::vector<std::unique_ptr<CPreviewData>> previews_;
};

inline constexpr char16_t kPreviewsStorage[] = u"Previews";

// The larger of two pixel dimensions, the size a preview is stored under.
inline int32_t PreviewSizeOf(int32_t width, int32_t height) { return width > height ? width : height; }
