#include "model/texture_data.h"

#include "model/medium_failure.h"
#include "model/picture_binding.h"
#include "model/storage_walk.h"
#include "platform/cfb/storage_api.h"
#include "platform/com/guarded_call.h"
#include "platform/imaging/olectl.h"
#include "platform/shell/last_error.h"
#include "platform/shell/path_functions.h"

namespace {

constexpr int16_t kParamsMarker = 1;
constexpr int16_t kParamsFormat = 3;

void Double(CArchiveBase& a, double& v) {
  if (a.IsLoading())
    v = ReadF64(a);
  else
    a.WriteDouble(v);
}

void Int32(CArchiveBase& a, int32_t& v) {
  if (a.IsLoading())
    v = ReadI32(a);
  else
    a.WriteInt32(v);
}

void WriteParams(CArchiveBase& a, TextureParams& p) {
  a.WriteInt16(kParamsMarker);
  a.WriteInt16(kParamsFormat);
  a.WriteGuid(p.TextureID);
  a.WriteDouble(p.Length);
  a.WriteDouble(p.Width);
  a.WriteInt32(p.Rho);
  a.WriteInt32(static_cast<int32_t>(p.BaseColor));
  a.WriteString(p.Name);
  a.WriteDouble(p.Rotation);
  a.WriteInt32(p.Transparency);
  a.WriteInt32(p.Reflection);
  a.WriteInt32(p.Roughness);
  a.WriteInt32(p.MaterialFamily);
  a.WriteDouble(p.Spectrum.ColorTemperature);
  a.WriteInt32(p.Spectrum.Type);
  a.WriteInt32(kSpectrumValueCount);
  for (double v : p.Spectrum.Values) a.WriteDouble(v);
  a.WriteInt32(p.TextureParamType);
}

bool ReadParams(CArchiveBase& a, TextureParams& p) {
  int16_t marker = ReadI16(a);
  int16_t format = ReadI16(a);
  if (marker != kParamsMarker) return false;
  p.TextureID = ReadGuidValue(a);
  p.Length = ReadF64(a);
  p.Width = ReadF64(a);
  p.Rho = ReadI32(a);
  p.BaseColor = static_cast<uint32_t>(ReadI32(a));
  p.Name = ReadText(a);
  if (format >= 1) Double(a, p.Rotation);
  if (format >= 2) {
    Int32(a, p.Transparency);
    Int32(a, p.Reflection);
    Int32(a, p.Roughness);
    Int32(a, p.MaterialFamily);
  }
  if (format >= 3) {
    Double(a, p.Spectrum.ColorTemperature);
    p.Spectrum.Type = static_cast<tagSpectrumType>(ReadI32(a));
    int32_t count = ReadI32(a);
    // Values beyond the 81 the block holds are read past; a count beyond the
    // stream's end fails as a short read would, without reading value by value.
    if (count > 0 && static_cast<uint64_t>(count) * 8 > BytesLeft(a)) ThrowArchiveError(STG_E_DOCFILECORRUPT);
    for (int32_t i = 0; i < count; ++i) {
      double v = ReadF64(a);
      if (i < kSpectrumValueCount) p.Spectrum.Values[i] = v;
    }
    Int32(a, p.TextureParamType);
  }
  return true;
}

}  // namespace

bool SerializeTextureParams(CArchiveBase& archive, TextureParams& params) {
  if (archive.IsLoading()) return ReadParams(archive, params);
  WriteParams(archive, params);
  return true;
}

HRESULT CTextureData::LoadFromStorage(IStorage* storage, LoadIssues* issues) {
  return GuardAllocation([&]() -> HRESULT {
    // Read beside the record: a "Params" block of an unknown marker keeps
    // the record's values, and the stored previews join the record's.
    CTextureData loaded;
    loaded.params_ = params_;
    LoadIssues found;
    HRESULT hr = loaded.ReadStorage(storage, &found);
    if (FAILED(hr)) return hr;
    ReservePreviews(GetPreviewCount() + loaded.GetPreviewCount());
    if (issues) issues->insert(issues->end(), found.begin(), found.end());
    std::swap(params_, loaded.params_);
    bytes_.swap(loaded.bytes_);
    TakePreviews(loaded);
    return S_OK;
  });
}

HRESULT CTextureData::ReadStorage(IStorage* storage, LoadIssues* issues) {
  ComPtr<IStream> stream;
  HRESULT hr = OpenMemberStream(storage, kParamsStream, stream.put());
  if (FAILED(hr)) return hr;
  bool paramsKnown = true;
  hr = StreamTransfer(stream.get(), ArchiveMode::Load,
                      [&](CArchiveBase& archive) { paramsKnown = SerializeTextureParams(archive, params_); });
  if (FAILED(hr)) return hr;
  // A save writes the parameters block it knows: one it could not read
  // would be replaced by the defaults.
  if (!paramsKnown) issues->push_back({kParamsStream, STG_E_OLDFORMAT});

  hr = OpenMemberStream(storage, kBitmapStream, stream.put());
  if (FAILED(hr)) return hr;
  hr = StreamTransfer(stream.get(), ArchiveMode::Load, [&](CArchiveBase& archive) { bytes_ = ReadToEnd(archive); });
  stream.reset();
  if (FAILED(hr)) return hr;
  // A texture without picture bytes is kept, but a save leaves it out.
  if (bytes_.empty()) issues->push_back({kBitmapStream, E_FAIL});

  return ReadPreviews(storage, issues);
}

HRESULT CTextureData::SaveToStorage(IStorage* storage) const {
  if (bytes_.empty()) return E_FAIL;
  ComPtr<IStream> stream;
  HRESULT hr = storage->OpenStream(kParamsStream, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, stream.put());
  if (FAILED(hr)) hr = storage->CreateStream(kParamsStream, kCreateMode, 0, 0, stream.put());
  if (FAILED(hr)) return hr;
  TextureParams params = params_;
  hr = StreamTransfer(stream.get(), ArchiveMode::Store,
                      [&](CArchiveBase& archive) { SerializeTextureParams(archive, params); });
  if (FAILED(hr)) return hr;

  hr = storage->CreateStream(kBitmapStream, kCreateMode, 0, 0, stream.put());
  if (FAILED(hr)) return hr;
  hr = StreamTransfer(stream.get(), ArchiveMode::Store, [&](CArchiveBase& archive) { WriteBlock(archive, bytes_); });
  stream.reset();
  if (FAILED(hr)) return hr;

  return WritePreviews(storage);
}

HRESULT CTextureData::LoadFromFile(const char16_t* path) {
  if (!PathFileExistsW(path))
    return GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? E_OUTOFMEMORY : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  {
    ComPtr<IStorage> storage;
    HRESULT hr = StgOpenStorageEx(path, STGM_READ | STGM_SHARE_DENY_WRITE, STGFMT_DOCFILE, 0, nullptr, nullptr,
                                  IID_IStorage, storage.put_void());
    if (SUCCEEDED(hr)) {
      // A compound file that fails to read for the medium's or memory's
      // sake is not read again as a picture.
      hr = LoadFromStorage(storage.get());
      if (SUCCEEDED(hr) || EndsLoad(hr)) return hr;
    }
  }  // the file is closed before it is read as a picture
  ComPtr<IPicture> picture;
  HRESULT hr = LoadPictureFromPath(path, picture.put());
  if (FAILED(hr)) return hr;
  return TakePicture(picture.get());
}

HRESULT CTextureData::SaveToFile(const char16_t* path) const {
  ComPtr<IStorage> storage;
  HRESULT hr = StgCreateDocfile(path, kCreateMode, 0, storage.put());
  if (FAILED(hr)) return hr;
  hr = SaveToStorage(storage.get());
  if (FAILED(hr)) {
    storage->Revert();  // the old file stays as it was
    return hr;
  }
  return storage->Commit(STGC_DEFAULT);
}

HRESULT CTextureData::SetPicture(IPicture* picture) { return SetPictureFrom(picture, PictureFileForm); }

HRESULT CTextureData::TakePicture(IPicture* picture) { return SetPictureFrom(picture, TakePictureFileForm); }

// The picture's file form, as `fileForm` gives it, becomes the picture bytes;
// the picture's average colour gives Rho and BaseColor.
HRESULT CTextureData::SetPictureFrom(IPicture* picture, HRESULT (*fileForm)(IPicture*, std::vector<uint8_t>*)) {
  std::vector<uint8_t> bytes;
  HRESULT hr = fileForm(picture, &bytes);
  if (FAILED(hr)) return hr;
  bytes_ = std::move(bytes);
  int32_t rho = 30;
  uint32_t color = 0x00808080;
  PictureAverageColor(picture, &color, &rho);
  params_.Rho = rho;
  params_.BaseColor = color;
  return S_OK;
}
