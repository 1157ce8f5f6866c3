// A descriptor's load from a storage whose medium fails at its N-th read,
// for every N: the load answers the medium's failure, the document stays in
// place and every child object keeps answering from its record.
#include <gtest/gtest.h>

#include <algorithm>

#include "automation/document_reload.h"
#include "automation/leo_descr.h"
#include "platform/cfb/storage_api.h"
#include "platform/memory/hglobal_lockbytes.h"
#include "testing/failing_lock_bytes.h"

namespace {

using vantrel::testing::FailingLockBytes;
using vantrel::testing::IoOperation;
using LEOAdaptor = Model3DHelper::CObjectCollAdaptor<CModel3DDescr, CLEODescr, CLightEmittingObjData::CLEOData,
                                                     Model3DHelper::LEOAccessor>;

std::u16string NameOf(CLEODescr* child) {
  BSTR name = nullptr;
  HRESULT hr = child->get_Name(&name);
  std::u16string text = SUCCEEDED(hr) ? std::u16string(name) : u"<disconnected>";
  SysFreeString(name);
  return text;
}

// A composite whose file the compound file cannot read at once: its load
// reads from the medium all along.
ComPtr<ILockBytes> SavedComposite() {
  CModel3DDescr doc;
  doc.SetGeometry(std::make_unique<GeometryBytes>(150000, uint8_t('g')));
  std::copy_n("PvoHuddleGeom", 13, doc.GetGeometry()->begin());
  CLightEmittingObjData* leo = doc.CreateLeoData();
  for (const char16_t* name : {u"new 1", u"new 2", u"new 3"}) leo->AddRecord()->Name = name;
  for (int i = 0; i < 3; ++i) {
    CDataItemDescr* item = doc.AddDataItem();
    item->SetGeometry(std::make_unique<GeometryBytes>(*doc.GetGeometry()));
    item->CreateLeoData()->AddRecord()->Name = u"item";
  }
  ComPtr<ILockBytes> memory;
  EXPECT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, memory.put()), S_OK);
  ComPtr<IStorage> root;
  EXPECT_EQ(StgCreateDocfileOnILockBytes(memory.get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                         root.put()),
            S_OK);
  EXPECT_EQ(doc.SaveToStorage(root.get()), S_OK);
  EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  return memory;
}

// Replaces the document by what medium holds, read through a lock-bytes
// whose reads fail from the failAt-th on; answers the count of reads.
HRESULT Reload(std::unique_ptr<CModel3DDescr>& document, LEOAdaptor& leos, ILockBytes* medium, unsigned failAt,
               unsigned* reads) {
  ComPtr<FailingLockBytes> failing = FailingLockBytes::Create(medium, IoOperation::kRead, failAt, STG_E_READFAULT);
  ComPtr<IStorage> root;
  HRESULT hr = StgOpenStorageOnILockBytes(failing.get(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                          root.put());
  if (SUCCEEDED(hr))
    hr = ReplaceDocument(document, [&](CModel3DDescr& fresh) { return fresh.LoadFromStorage(root.get()); }, leos);
  *reads = failing->Calls(IoOperation::kRead);
  return hr;
}

TEST(DocumentReloadIo, AReadFaultAnywhereLeavesTheDocumentAndItsChildren) {
  ComPtr<ILockBytes> medium = SavedComposite();
  unsigned reads = 0;
  {
    auto document = std::make_unique<CModel3DDescr>();
    LEOAdaptor leos;
    ASSERT_EQ(leos.Init(document.get(), nullptr), S_OK);
    ASSERT_EQ(Reload(document, leos, medium.get(), 0, &reads), S_OK);
    EXPECT_EQ(leos.Count(), 3);
    EXPECT_EQ(document->GetDataItemCount(), 3u);
    leos.Detach();
  }
  ASSERT_GT(reads, 3u);
  for (unsigned n = 1; n <= reads; ++n) {
    SCOPED_TRACE("read " + std::to_string(n) + " of " + std::to_string(reads));
    auto document = std::make_unique<CModel3DDescr>();
    CLightEmittingObjData* leo = document->CreateLeoData();
    for (const char16_t* name : {u"a", u"b"}) leo->AddRecord()->Name = name;
    CModel3DDescr* before = document.get();
    LEOAdaptor leos;
    ASSERT_EQ(leos.Init(document.get(), nullptr), S_OK);
    ASSERT_EQ(leos.Resync(), S_OK);
    CLEODescr* first = leos.At(0);
    first->AddRef();
    unsigned made = 0;
    EXPECT_EQ(Reload(document, leos, medium.get(), n, &made), STG_E_READFAULT);
    EXPECT_EQ(document.get(), before);
    EXPECT_EQ(document->GetLeoData()->GetCount(), 2u);
    EXPECT_EQ(document->GetDataItemCount(), 0u);
    EXPECT_EQ(leos.At(0), first);
    EXPECT_EQ(NameOf(first), u"a");
    leos.Detach();
    first->Release();
  }
}

}  // namespace
