/*
 * Tests CPreview on a preview record of a CModel3DDescr, partly by member name through the
 * dispatch helpers and partly by direct calls. Each test starts with a fresh document, one new
 * record and an object attached to it. Results are checked against the record and the bytes of the
 * imported file.
 */
#include "automation/preview.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "automation/child_test_support.h"
#include "model/model3d_descr.h"

namespace {

using namespace childtest;
using vantrel::testing::Call;
using vantrel::testing::GetLong;

class PreviewTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    record_ = document_.AddPreview();
    ASSERT_EQ(CPreview::CreateInstance(&preview_), S_OK);
    preview_->Attach(parent_.get(), record_);
  }
  // Gives back the one reference CreateInstance returned; preview_ is a raw pointer and does not
  // release itself.
  void TearDown() override { preview_->Release(); }

  CModel3DDescr document_;
  CPreviewData* record_ = nullptr;
  ComPtr<TestParent> parent_ = TestParent::Make();
  CPreview* preview_ = nullptr;
};

TEST_F(PreviewTest, NewPreviewHasSizeZeroAndNoPicture) {
  EXPECT_EQ(GetLong(preview_, u"Size"), 0);
  Var bytes;
  EXPECT_EQ(Call(preview_, u"SavePictureToSafearray", {}, &bytes), E_FAIL);
  // A direct call lets the null output pointer reach get_Size itself.
  EXPECT_EQ(preview_->get_Size(nullptr), E_POINTER);
}

TEST_F(PreviewTest, ImportFileSetsPictureAndSizeFromTheLargerSide) {
  // Width larger, height larger, both equal: the expected sizes are 200, 300 and 1. The drop from
  // 300 to 1 shows that each import replaces Size instead of keeping a maximum.
  const struct { int width, height; } pictures[] = {{200, 100}, {100, 300}, {1, 1}};
  for (const auto& p : pictures) {
    const std::u16string path = WriteBmpFile(".bmp", p.width, p.height);
    ASSERT_EQ(Call(preview_, u"ImportFile", {Var::Str(path)}), S_OK) << p.width << "x" << p.height;
    EXPECT_EQ(GetLong(preview_, u"Size"), std::max(p.width, p.height));
    // A BMP is kept as the picture object writes it: the file unchanged.
    Var bytes;
    ASSERT_EQ(Call(preview_, u"SavePictureToSafearray", {}, &bytes), S_OK);
    EXPECT_EQ(BytesOf(*bytes), vantrel::testing::ReadFileBytes(ToUtf8(path)));
  }
}

TEST_F(PreviewTest, FailedImportLeavesTheRecord) {
  // A 20 by 10 picture gives the record known bytes and Size 20, so a change made by a failed
  // import shows.
  ASSERT_EQ(preview_->ImportFile(Bstr(WriteBmpFile(".bmp", 20, 10)).p), S_OK);
  const std::vector<uint8_t> bytes = record_->GetPictureBytes();
  const Bstr empty(u""), missing(FromUtf8(vantrel::testing::ScratchPath(".bmp").string())),
      unsupported(FromUtf8(vantrel::testing::ScratchPath(".png").string()));
  const struct {
    const char* what;
    BSTR name;
    HRESULT expected;
  } cases[] = {
      {"null", nullptr, E_INVALIDARG},
      {"empty", empty.p, E_INVALIDARG},
      {"a file type no loader reads", unsupported.p, HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preview_->ImportFile(c.name), c.expected) << c.what;
    EXPECT_EQ(record_->GetPictureBytes(), bytes) << c.what;
    EXPECT_EQ(record_->Size, 20) << c.what;
  }
  // For a missing file the test requires failure and unchanged bytes, but no particular error
  // code.
  EXPECT_TRUE(FAILED(preview_->ImportFile(missing.p)));
  EXPECT_EQ(record_->GetPictureBytes(), bytes);
  EXPECT_EQ(Call(preview_, u"ImportFile", {Var::Str(u"")}), E_INVALIDARG);
}

}  // namespace
