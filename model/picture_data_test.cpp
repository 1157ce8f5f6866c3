/*
 * Tests previews and textures by building small BMP pictures in memory, passing them through the
 * documents' own save and load, and comparing sizes, bytes and reported issues. Where a case needs
 * contents that a save would not produce, the test edits the compound file directly and then loads
 * it. Each file is closed by ending a block before a document opens the same path, so the order of
 * the blocks matters. Streams and storages held as raw pointers are released by hand.
 */
#include <gtest/gtest.h>

#include "model/document_test_support.h"
#include "model/model3d_descr.h"
#include "platform/memory/hglobal_stream.h"

namespace {

using namespace doctest;

// Returns a pointer that the holder owns, or null when decoding fails. The stream can be released
// at once because the preview keeps the picture's bytes, not the stream.
CPreviewData* AddBmpPreview(CPreviewDataHolder& holder, int width, int height, uint8_t red = 255) {
  IStream* stream = StreamOver(Bmp(width, height, 0, 0, red));
  CPreviewData* preview = holder.AddPreviewFromStream(stream);
  stream->Release();
  return preview;
}

TEST(PictureData, PreviewSizeIsTheLargerSide) {
  CModel3DDescr doc;
  // The first pointer stays usable after the second add: the list may move its entries as it
  // grows, but the preview objects stay where they are.
  CPreviewData* wide = AddBmpPreview(doc, 200, 100);
  CPreviewData* tall = AddBmpPreview(doc, 100, 300);
  ASSERT_NE(wide, nullptr);
  ASSERT_NE(tall, nullptr);
  // The larger side is the width in one picture and the height in the other, so both branches of
  // the comparison are run: 200x100 gives 200, 100x300 gives 300.
  EXPECT_EQ(wide->Size, 200);
  EXPECT_EQ(tall->Size, 300);
  // The picture object's own file form of a BMP is the file unchanged.
  EXPECT_EQ(wide->GetPictureBytes(), Bmp(200, 100));

  IStream* garbage = StreamOver({'n', 'o', 'p', 'e'});
  // A preview joins the list only after its picture has been decoded, so these four bytes give
  // null and leave the count at 2.
  EXPECT_EQ(doc.AddPreviewFromStream(garbage), nullptr);
  garbage->Release();
  EXPECT_EQ(doc.GetPreviewCount(), 2u);
}

TEST(PictureData, PreviewsAreStoredUnderTheirSize) {
  CModel3DDescr doc;
  AddBmpPreview(doc, 64, 64);
  // Width is the larger side here, so this preview goes into the stream "128" and its height of 20
  // appears nowhere in the name.
  AddBmpPreview(doc, 128, 20);
  std::u16string path = ScratchFile(".m3d");
  ASSERT_EQ(doc.SaveToFile(path.c_str()), S_OK);
  {
    Storage s;
    Open(path, &s);
    IStorage* previews = OpenChild(s.p, u"Previews");
    ASSERT_NE(previews, nullptr);
    // The stream names are the sizes written as decimal digits.
    EXPECT_EQ(Children(previews), (std::vector<std::string>{"128", "64"}));
    previews->Release();
  }
  CModel3DDescr loaded;
  ASSERT_EQ(loaded.LoadFromFile(path.c_str()), S_OK);
  ASSERT_EQ(loaded.GetPreviewCount(), 2u);
  // Loading adds previews in the storage's enumeration order, not the order in which they were
  // saved, so the sizes are sorted before the comparison.
  std::vector<int32_t> sizes = {loaded.GetPreview(0)->Size, loaded.GetPreview(1)->Size};
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int32_t>{64, 128}));
  EXPECT_TRUE(loaded.GetLoadIssues().empty());

  // Loading again gives the previews of the file only.
  ASSERT_EQ(loaded.LoadFromFile(path.c_str()), S_OK);
  EXPECT_EQ(loaded.GetPreviewCount(), 2u);
}

TEST(PictureData, TwoPreviewsOfOneSizeBecomeTheLaterOne) {
  CModel3DDescr doc;
  AddBmpPreview(doc, 64, 64, 10);
  // Also of size 64, as its width is the larger side, so its save writes to the stream "64" again.
  // The different height and red value tell the two pictures apart afterwards.
  AddBmpPreview(doc, 64, 32, 20);
  CModel3DDescr loaded;
  std::u16string path = ScratchFile(".m3d");
  ASSERT_EQ(doc.SaveToFile(path.c_str()), S_OK);
  ASSERT_EQ(loaded.LoadFromFile(path.c_str()), S_OK);
  ASSERT_EQ(loaded.GetPreviewCount(), 1u);
  // The later picture's bytes come back whole, which shows that the second write replaced the
  // first one's contents and left nothing of them behind.
  EXPECT_EQ(loaded.GetPreview(0)->GetPictureBytes(), Bmp(64, 32, 0, 0, 20));
}

TEST(PictureData, UndecodablePreviewStreamIsLeftOutAndReported) {
  std::u16string path = ScratchFile(".m3d");
  {
    Storage s;
    Create(path, &s);
    IStorage* previews = CreateChild(s.p, u"Previews");
    // Two bytes that are no picture, under a name that looks like a proper size. The valid preview
    // beside it shows that one bad stream does not stop the walk.
    WriteStream(previews, u"64", {'x', 'y'});
    WriteStream(previews, u"32", Bmp(32, 8));
    previews->Release();
  }
  CModel3DDescr doc;
  ASSERT_EQ(doc.LoadFromFile(path.c_str()), S_OK);
  ASSERT_EQ(doc.GetPreviewCount(), 1u);
  // The size comes from the decoded picture, 32x8 here; the stream name is not used for it.
  EXPECT_EQ(doc.GetPreview(0)->Size, 32);
  ASSERT_EQ(doc.GetLoadIssues().size(), 1u);
  // The issue names the element by its path inside the file, the folder and the stream name joined
  // with a slash.
  EXPECT_EQ(doc.GetLoadIssues()[0].element, u"Previews/64");
}

TEST(PictureData, TextureFromPictureFileAndTextureFile) {
  std::u16string bmp = ScratchFile(".bmp");
  vantrel::testing::WriteFileBytes(ToUtf8(bmp), Bmp(8, 8, 0, 0, 255));
  CTextureData texture;
  // Name and Length are set before the picture is loaded, so that the checks below can show that
  // they survive it.
  texture.GetParams().Name = u"Red";
  texture.GetParams().Length = 3;
  ASSERT_EQ(texture.LoadFromFile(bmp.c_str()), S_OK);
  EXPECT_EQ(texture.GetPictureBytes(), Bmp(8, 8, 0, 0, 255));
  // Only Rho and BaseColor change: the average colour of a red picture.
  EXPECT_EQ(texture.GetParams().BaseColor, 0x000000FFu);
  EXPECT_NE(texture.GetParams().Rho, 50);
  EXPECT_EQ(texture.GetParams().Name, u"Red");
  EXPECT_EQ(texture.GetParams().Length, 3);
  // The texture carries previews of its own, so the round trip below covers them along with the
  // parameters and the picture bytes.
  AddBmpPreview(texture, 16, 16);

  std::u16string file = ScratchFile(".dtf");
  ASSERT_EQ(texture.SaveToFile(file.c_str()), S_OK);
  CTextureData back;
  ASSERT_EQ(back.LoadFromFile(file.c_str()), S_OK);
  EXPECT_EQ(back.GetParams().Name, u"Red");
  EXPECT_EQ(back.GetParams().BaseColor, 0x000000FFu);
  EXPECT_EQ(back.GetPictureBytes(), texture.GetPictureBytes());
  ASSERT_EQ(back.GetPreviewCount(), 1u);
  EXPECT_EQ(back.GetPreview(0)->Size, 16);

  CTextureData empty;
  // A texture without picture bytes refuses to be saved.
  EXPECT_EQ(empty.SaveToFile(ScratchFile(".dtf").c_str()), E_FAIL);
  // The path names a file that was not created; the expected value is the HRESULT form of
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(empty.LoadFromFile(ScratchFile(".bmp").c_str()), HRESULT(0x80070002));
  std::u16string text = ScratchFile(".txt");
  vantrel::testing::WriteFileBytes(ToUtf8(text), {'t', 'e', 'x', 't'});
  EXPECT_TRUE(FAILED(empty.LoadFromFile(text.c_str())));
  // Neither failed load left picture bytes behind.
  EXPECT_TRUE(empty.GetPictureBytes().empty());
}

// What a load keeps but a save would not write back is reported, so that an
// in-place edit can refuse to lose it. Of two previews of one size the one
// enumerated second is named (shorter names enumerate first).
TEST(PictureData, WhatASaveWouldNotKeepIsReported) {
  // Each case changes one thing in a good file: change gets the open storage of the first texture
  // and the root, while element and hr are the single issue the next load must report.
  struct Case {
    const char* what;
    void (*change)(IStorage* texture, IStorage* root);
    std::u16string element;
    HRESULT hr;
  } cases[] = {
      {"empty Bitmap", [](IStorage* t, IStorage*) { WriteStream(t, u"Bitmap", {}); }, u"TextureMan/Texture0/Bitmap",
       E_FAIL},
      {"unknown Params marker",
       [](IStorage* t, IStorage*) {
         std::vector<uint8_t> params = ReadStream(t, u"Params");
         // Only the first byte is altered and the rest is written back as read, so the marker
         // alone causes the report.
         params[0] = 2;
         WriteStream(t, u"Params", params);
       },
       u"TextureMan/Texture0/Params", STG_E_OLDFORMAT},
      {"texture previews of one size",
       [](IStorage* t, IStorage*) {
         IStorage* previews = CreateChild(t, u"Previews");
         WriteStream(previews, u"16", Bmp(16, 4));
         // Both pictures have size 16. The stream "a" has the shorter name and is read first, so
         // "16" is the one reported although its name fits its size.
         WriteStream(previews, u"a", Bmp(4, 16));
         previews->Release();
       },
       u"TextureMan/Texture0/Previews/16", STG_E_FILEALREADYEXISTS},
      {"document previews of one size",
       [](IStorage*, IStorage* root) {
         IStorage* previews = CreateChild(root, u"Previews");
         WriteStream(previews, u"32", Bmp(32, 8));
         WriteStream(previews, u"b", Bmp(8, 32));
         // Size 8 is shared with no other preview, so this one must raise no issue. "b" (8x32,
         // size 32) is read before "32", which then becomes the duplicate.
         WriteStream(previews, u"c", Bmp(8, 8));
         previews->Release();
       },
       u"Previews/32", STG_E_FILEALREADYEXISTS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string path = ScratchFile(".m3d");
    {
      CModel3DDescr doc;
      // A texture with a picture is needed for the save to produce the Texture0 storage that the
      // cases change.
      doc.AddTexture()->GetPictureBytes() = Bmp(2, 2);
      ASSERT_EQ(doc.SaveToFile(path.c_str()), S_OK);
    }
    {
      Storage s;
      Open(path, &s, STGM_READWRITE | STGM_SHARE_EXCLUSIVE);
      IStorage* textureMan = nullptr;
      // Compound files allow a child storage to be opened only with exclusive sharing, and writing
      // to it needs the read-write mode at each level.
      ASSERT_EQ(s->OpenStorage(u"TextureMan", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &textureMan),
                S_OK);
      IStorage* texture = nullptr;
      ASSERT_EQ(textureMan->OpenStorage(u"Texture0", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &texture),
                S_OK);
      c.change(texture, s.p);
      texture->Release();
      textureMan->Release();
      // The child storages are released first, then the root is committed, and the block ends
      // before the document loads the path.
      ASSERT_EQ(s->Commit(STGC_DEFAULT), S_OK);
    }
    CModel3DDescr doc;
    ASSERT_EQ(doc.LoadFromFile(path.c_str()), S_OK);
    ASSERT_EQ(doc.GetTextureCount(), 1u);  // the load itself keeps everything
    // Exactly one issue is expected, so a stray report about an untouched member fails the case
    // too.
    ASSERT_EQ(doc.GetLoadIssues().size(), 1u);
    EXPECT_EQ(doc.GetLoadIssues()[0].element, c.element);
    EXPECT_EQ(doc.GetLoadIssues()[0].hr, c.hr);
  }
}

}  // namespace
