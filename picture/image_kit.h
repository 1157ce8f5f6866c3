// The image kit: image objects of one file format each, which read
// themselves from a path or a file object and write themselves to a path or
// an archive in their own format. Moving the pixels of one object into
// another converts between formats. The codecs are those of the platform.
#pragma once

#include <cstdint>
#include <vector>

#include "picture/file_dummy.h"
#include "platform/imaging/image_codec.h"

class CArchiveBase;

class SECImage {
 public:
  SECImage() = default;
  SECImage(const SECImage&) = delete;
  SECImage& operator=(const SECImage&) = delete;
  virtual ~SECImage() = default;

  // Reads the file; false when it cannot be opened or is no image of this
  // object's format. The object keeps what it had on failure.
  bool LoadImage(const char16_t* path);
  // Reads from the file object's position to its end.
  bool LoadImage(CFileDummy* file);
  // Whether the last LoadImage or SaveImage failed for want of memory
  // (rather than for the file or its content).
  bool LackedMemory() const { return lackedMemory_; }

  // Writes the image in this object's format: the file is created or
  // truncated. False when there is no image or the write fails.
  bool SaveImage(const char16_t* path);
  bool SaveImage(CFileDummy* file);
  // Writes through the archive, wrapped in a CArchiveFileDummy.
  bool SaveImage(CArchiveBase* archive);

  // The file image this object would write: E_FAIL without an image, else
  // the codec's answer.
  HRESULT Encode(std::vector<uint8_t>* bytes) const;

  // Why the last LoadImage or SaveImage failed, as far as the caller can
  // act on it: E_OUTOFMEMORY when memory ran out, else E_FAIL.
  HRESULT FailureStatus() const { return outOfMemory_ ? E_OUTOFMEMORY : E_FAIL; }

  // Takes the pixels of source, which is left empty.
  void ConvertImage(SECImage* source);

  bool IsEmpty() const { return image_.PixelCount() == 0; }
  const vantrel::imaging::Image& image() const { return image_; }

 protected:
  virtual HRESULT DecodeFormat(std::span<const uint8_t> data, vantrel::imaging::Image* image) const = 0;
  mutable bool lackedMemory_ = false;
  virtual HRESULT EncodeFormat(const vantrel::imaging::Image& image, std::vector<uint8_t>* out) const = 0;

 private:
  // The outcome of a load or save: true and nothing noted on success.
  bool Noted(HRESULT hr) {
    outOfMemory_ = hr == E_OUTOFMEMORY;
    return SUCCEEDED(hr);
  }

  vantrel::imaging::Image image_;
  bool outOfMemory_ = false;
};

using ImageDecoder = HRESULT (*)(std::span<const uint8_t> data, vantrel::imaging::Image* image);
using ImageEncoder = HRESULT (*)(const vantrel::imaging::Image& image, std::vector<uint8_t>* out);

// An image object of the format the two codec functions read and write.
template <ImageDecoder DecodeFn, ImageEncoder EncodeFn>
class SECCodecImage : public SECImage {
 protected:
  HRESULT DecodeFormat(std::span<const uint8_t> data, vantrel::imaging::Image* image) const override {
    return DecodeFn(data, image);
  }
  HRESULT EncodeFormat(const vantrel::imaging::Image& image, std::vector<uint8_t>* out) const override {
    return EncodeFn(image, out);
  }
};

// Writers the image kit lacks and the quality its JPEG files are written with.
HRESULT EncodeNothing(const vantrel::imaging::Image& image, std::vector<uint8_t>* out);
HRESULT EncodeKitJpeg(const vantrel::imaging::Image& image, std::vector<uint8_t>* out);

// A BMP file (the device-independent bitmap with its file header).
class SECDib : public SECCodecImage<vantrel::imaging::DecodeBmp, vantrel::imaging::EncodeBmp> {};
class SECTarga : public SECCodecImage<vantrel::imaging::DecodeTarga, vantrel::imaging::EncodeTarga> {};
class SECTiff : public SECCodecImage<vantrel::imaging::DecodeTiff, vantrel::imaging::EncodeTiff> {};
// PCX is read only: writing answers failure.
class SECPcx : public SECCodecImage<vantrel::imaging::DecodePcx, EncodeNothing> {};
class SECJpeg : public SECCodecImage<vantrel::imaging::DecodeJpeg, EncodeKitJpeg> {};
