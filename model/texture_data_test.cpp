#include "model/texture_data.h"

#include <gtest/gtest.h>

#include "picture_helper/picture_helper.h"
#include "platform/imaging/olectl.h"
#include "platform/imaging/test_images.h"

namespace {

using namespace vantrel::imaging;
using namespace vantrel::imaging::testing;

ComPtr<IPicture> Decode(const std::vector<uint8_t>& bytes) {
  ComPtr<IPicture> picture;
  EXPECT_EQ(OleLoadPicture(StreamOf(bytes).get(), 0, FALSE, IID_IPicture, picture.put_void()), S_OK);
  return picture;
}

std::vector<uint8_t> FileForm(IPicture* picture) {
  auto out = StreamOf({});
  EXPECT_EQ(picture->SaveAsFile(out.get(), FALSE, nullptr), S_OK);
  return StreamBytes(out.get());
}

// Taking a picture gives the texture what setting it gives; only the picture
// differs afterwards: a taken one has given its bytes away.
TEST(TextureData, TakingAPictureStoresWhatSettingItStores) {
  const std::vector<uint8_t> jpeg =
      JpegOf(MakeImage(9, 6, [](uint32_t x, uint32_t y) { return (x * 25) << 16 | (y * 40) << 8 | 0x90; }));
  CTextureData set, taken;
  ComPtr<IPicture> shared = Decode(jpeg), own = Decode(jpeg);
  ASSERT_EQ(set.SetPicture(shared.get()), S_OK);
  ASSERT_EQ(taken.TakePicture(own.get()), S_OK);
  EXPECT_EQ(set.GetPictureBytes(), jpeg);
  EXPECT_EQ(taken.GetPictureBytes(), jpeg);
  EXPECT_EQ(taken.GetParams().Rho, set.GetParams().Rho);
  EXPECT_EQ(taken.GetParams().BaseColor, set.GetParams().BaseColor);
  EXPECT_NE(set.GetParams().BaseColor, 0x00808080u);
  EXPECT_EQ(FileForm(shared.get()), jpeg);
  EXPECT_NE(FileForm(own.get()), jpeg);

  // A picture without source bytes (made from a bitmap) gives its file form.
  ComPtr<IPicture> drawn;
  ASSERT_EQ(CreatePictureFromBitmap(CreateCompatibleBitmap(GetDC(nullptr), 3, 2), drawn.put()), S_OK);
  CTextureData fromBitmap;
  ASSERT_EQ(fromBitmap.TakePicture(drawn.get()), S_OK);
  EXPECT_EQ(fromBitmap.GetPictureBytes(), FileForm(drawn.get()));
  EXPECT_EQ(fromBitmap.GetParams().BaseColor, 0x00000000u);  // a new bitmap is black

  // A failure leaves the texture as it was.
  EXPECT_EQ(fromBitmap.TakePicture(nullptr), E_POINTER);
  EXPECT_EQ(fromBitmap.GetPictureBytes(), FileForm(drawn.get()));
}

}  // namespace
