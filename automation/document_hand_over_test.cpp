// The hand-over of a loaded document to a descriptor: the caller's load runs
// on the document the descriptor keeps, the children follow it, a failed or
// throwing load changes nothing, and a composite saves under any name.
#include "automation/document_hand_over.h"

#include <gtest/gtest.h>

#include <new>

#include "VantrelLib.h"
#include "automation/m3d_descr.h"
#include "automation/m4d_descr.h"
#include "platform/com/owners.h"
#include "platform/com/utf.h"
#include "testing/test_support.h"

namespace {

using vantrel::testing::ScratchPath;

// iid must be the IID of Interface: the factory fills a plain void**, so a mismatched pair would
// compile and give a pointer of the wrong type. A failed creation is recorded by EXPECT_EQ but
// does not stop the test.
template <class Interface>
ComPtr<Interface> Create(HRESULT (*create)(REFIID, void**), REFIID iid) {
  ComPtr<Interface> object;
  EXPECT_EQ(create(iid, object.put_void()), S_OK);
  return object;
}

ComPtr<IDocumentHandOver> HandOverOf(IUnknown* descriptor) {
  ComPtr<IDocumentHandOver> handOver;
  EXPECT_EQ(descriptor->QueryInterface(IID_IDocumentHandOver, handOver.put_void()), S_OK);
  return handOver;
}

// Takes over the reference the getter gave in collection and releases it once the wider interface
// is held, so callers have only the returned pointer to look after. hr is the getter's result;
// EXPECT_EQ does not stop on a failure, so collection must not be null.
ComPtr<IStaticCollection> Collection(HRESULT hr, IDispatch* collection) {
  EXPECT_EQ(hr, S_OK);
  ComPtr<IStaticCollection> items;
  EXPECT_EQ(collection->QueryInterface(IID_IStaticCollection, items.put_void()), S_OK);
  collection->Release();
  return items;
}

ComPtr<IStaticCollection> Textures(IM3DDescr3* descriptor) {
  IDispatch* collection = nullptr;
  // The getter runs in a statement of its own because C++ leaves the order of evaluating arguments
  // open: inside the call below, collection could be read while still null.
  HRESULT hr = descriptor->get_TextureDescrs(&collection);
  return Collection(hr, collection);
}

LONG CountOf(IStaticCollection* items) {
  // Starts at -1 so that a failed get_Count cannot pass for an empty collection.
  LONG count = -1;
  EXPECT_EQ(items->get_Count(&count), S_OK);
  return count;
}

// Gives a null pointer when get_Item answers anything but S_OK. The index is zero-based, and a
// VT_I4 variant owns nothing, so position needs no clearing.
ComPtr<ITextureDescr> TextureAt(IStaticCollection* items, LONG index) {
  VARIANT position;
  VariantInit(&position);
  position.vt = VT_I4;
  position.lVal = index;
  Variant item;
  ComPtr<ITextureDescr> texture;
  if (items->get_Item(position, item.put()) == S_OK) {
    EXPECT_EQ(item->pdispVal->QueryInterface(IID_ITextureDescr, texture.put_void()), S_OK);
  }
  return texture;
}

std::u16string NameOf(ITextureDescr* texture) {
  BStr name;
  EXPECT_EQ(texture->get_Name(name.put()), S_OK);
  return name.str();
}

// A load that gives the fresh document one texture of the name.
DocumentLoad OneTexture(const char16_t* name) {
  // The lambda keeps the pointer, not the text, so name must outlive every run of the load. String
  // literals do.
  return [name](CModel3DDescr& fresh) {
    fresh.AddTexture()->GetParams().Name = name;
    return S_OK;
  };
}

TEST(DocumentHandOver, BothDescriptorsAnswerItWithTheirIdentity) {
  ComPtr<IM3DDescr3> m3d = Create<IM3DDescr3>(&CM3DDescr::CreateInstance, IID_IM3DDescr3);
  ComPtr<IM4DDescr2> m4d = Create<IM4DDescr2>(&CM4DDescr::CreateInstance, IID_IM4DDescr2);
  // The descriptor and its hand-over may be reached at different addresses within one object, so
  // the raw pointers prove nothing. COM identity is the pointer that QueryInterface gives for
  // IID_IUnknown, and that is what is compared from both sides.
  for (IUnknown* descriptor : {static_cast<IUnknown*>(m3d.get()), static_cast<IUnknown*>(m4d.get())}) {
    ComPtr<IDocumentHandOver> handOver = HandOverOf(descriptor);
    ComPtr<IUnknown> identity, back;
    ASSERT_EQ(handOver->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
    ASSERT_EQ(descriptor->QueryInterface(IID_IUnknown, back.put_void()), S_OK);
    EXPECT_EQ(identity.get(), back.get());
  }
}

TEST(DocumentHandOver, TheLoadFillsTheDocumentTheDescriptorKeeps) {
  ComPtr<IM3DDescr3> descriptor = Create<IM3DDescr3>(&CM3DDescr::CreateInstance, IID_IM3DDescr3);
  ComPtr<IDocumentHandOver> handOver = HandOverOf(descriptor.get());
  // Holds the address of the fresh document for comparison only; it is never dereferenced.
  const CModel3DDescr* loadedInto = nullptr;
  ASSERT_EQ(handOver->LoadDocument([&](CModel3DDescr& fresh) {
    loadedInto = &fresh;
    return OneTexture(u"Oak")(fresh);
  }),
            S_OK);
  // No copy: the document loaded is the one the descriptor shows.
  EXPECT_EQ(&handOver->Document(), loadedInto);
  // Fetched after the load, so the count and the name show the child objects made for the loaded
  // records.
  ComPtr<IStaticCollection> textures = Textures(descriptor.get());
  ASSERT_EQ(CountOf(textures.get()), 1);
  ComPtr<ITextureDescr> oak = TextureAt(textures.get(), 0);
  EXPECT_EQ(NameOf(oak.get()), u"Oak");
  // A change through the child is in the document handed out.
  BStr renamed = BStr::Copy(u"Ash");
  ASSERT_EQ(oak->put_Name(renamed.get()), S_OK);
  EXPECT_EQ(handOver->Document().GetTexture(0)->GetParams().Name, u"Ash");
}

TEST(DocumentHandOver, AFailedOrThrowingLoadChangesNothing) {
  ComPtr<IM3DDescr3> descriptor = Create<IM3DDescr3>(&CM3DDescr::CreateInstance, IID_IM3DDescr3);
  ComPtr<IDocumentHandOver> handOver = HandOverOf(descriptor.get());
  ASSERT_EQ(handOver->LoadDocument(OneTexture(u"Kept")), S_OK);
  ComPtr<IStaticCollection> textures = Textures(descriptor.get());
  ComPtr<ITextureDescr> kept = TextureAt(textures.get(), 0);
  // The document's address and one child are noted before the failures. Holding a reference in
  // kept also means that no new child can turn up at the same address and pass for the old one.
  const CModel3DDescr* document = &handOver->Document();

  // Adds a texture before failing, so a load that worked on the kept document would show as a
  // second texture or a changed name.
  const DocumentLoad failing = [](CModel3DDescr& fresh) {
    OneTexture(u"Half")(fresh);
    return STG_E_DOCFILECORRUPT;
  };
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // DocumentLoad does not accept.
  const DocumentLoad throwing = [](CModel3DDescr& fresh) -> HRESULT {
    OneTexture(u"Half")(fresh);
    throw std::bad_alloc();
  };
  // A load's own failure code comes back unchanged, while std::bad_alloc is turned into
  // E_OUTOFMEMORY and does not leave LoadDocument.
  EXPECT_EQ(handOver->LoadDocument(failing), STG_E_DOCFILECORRUPT);
  EXPECT_EQ(handOver->LoadDocument(throwing), E_OUTOFMEMORY);
  EXPECT_EQ(&handOver->Document(), document);
  // Asks the collection fetched before the failures, so it also proves that an object a host
  // already holds still works.
  ASSERT_EQ(CountOf(textures.get()), 1);
  EXPECT_EQ(TextureAt(textures.get(), 0).get(), kept.get());
  EXPECT_EQ(NameOf(kept.get()), u"Kept");
}

TEST(DocumentHandOver, ACompositeSavesUnderANameItsSaveFileRefuses) {
  ComPtr<IM4DDescr2> descriptor = Create<IM4DDescr2>(&CM4DDescr::CreateInstance, IID_IM4DDescr2);
  ComPtr<IDocumentHandOver> handOver = HandOverOf(descriptor.get());
  ASSERT_EQ(handOver->LoadDocument([](CModel3DDescr& fresh) {
    fresh.AddDataItem()->SetM3DName(u"Chair");
    return S_OK;
  }),
            S_OK);
  const std::u16string path = FromUtf8(ScratchPath(".m3d").string());
  BStr name = BStr::Copy(path);
  // The same path is refused here for its ending and accepted by SaveDocument below, which turns
  // away only a null or empty path.
  EXPECT_EQ(descriptor->SaveFile(name.get()), E_INVALIDARG);
  EXPECT_EQ(handOver->SaveDocument(u""), E_INVALIDARG);
  ASSERT_EQ(handOver->SaveDocument(path.c_str()), S_OK);

  // Reads the file back into a separate document, so the result depends on what was written and
  // not on the descriptor's state.
  CModel3DDescr saved;
  ASSERT_EQ(saved.LoadFromFile(path.c_str()), S_OK);
  ASSERT_EQ(saved.GetDataItemCount(), 1u);
  EXPECT_EQ(saved.GetDataItem(0)->GetM3DName(), u"Chair");
}

}  // namespace
