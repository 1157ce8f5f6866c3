// How a descriptor's children follow document replacement and import, on an
// LEO adaptor over a document: a load replaces the document only when it
// succeeds (also when its medium fails at any read); after a failed import
// the children stay on their records when the list only grew, and are all
// replaced when it changed otherwise.
#include "automation/document_reload.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "automation/leo_descr.h"
#include "platform/cfb/storage_api.h"
#include "platform/memory/hglobal_lockbytes.h"
#include "testing/failing_lock_bytes.h"

namespace {

using vantrel::testing::FailingLockBytes;
using vantrel::testing::IoOperation;

using LEOAdaptor = Model3DHelper::CObjectCollAdaptor<CModel3DDescr, CLEODescr, CLightEmittingObjData::CLEOData,
                                                     Model3DHelper::LEOAccessor>;

// Whether the child answers from its record (its Name is that record's).
std::u16string NameOf(CLEODescr* child) {
  BSTR name = nullptr;
  HRESULT hr = child->get_Name(&name);
  std::u16string text = SUCCEEDED(hr) ? std::u16string(name) : u"<disconnected>";
  SysFreeString(name);
  return text;
}

std::unique_ptr<CModel3DDescr> TwoLeos() {
  auto document = std::make_unique<CModel3DDescr>();
  CLightEmittingObjData* leo = document->CreateLeoData();
  for (const char16_t* name : {u"a", u"b"}) leo->AddRecord()->Name = name;
  return document;
}

class DocumentReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    document_ = TwoLeos();
    // The adaptor's parent is never called here.
    ASSERT_EQ(leos_.Init(document_.get(), nullptr), S_OK);
    ASSERT_EQ(leos_.Resync(), S_OK);
    first_ = leos_.At(0);
    first_->AddRef();
  }
  void TearDown() override {
    leos_.Detach();
    first_->Release();
  }
  // Child i stands for record i.
  void ExpectInStep() {
    const CLightEmittingObjData* leo = document_->GetLeoData();
    ASSERT_EQ(leos_.Count(), static_cast<LONG>(leo ? leo->GetCount() : 0));
    for (LONG i = 0; i < leos_.Count(); ++i)
      EXPECT_EQ(NameOf(leos_.At(i)), leo->GetRecord(static_cast<uint32_t>(i))->Name) << i;
  }

  std::unique_ptr<CModel3DDescr> document_;
  LEOAdaptor leos_;
  CLEODescr* first_ = nullptr;
};

TEST_F(DocumentReloadTest, FailedLoadLeavesDocumentAndChildren) {
  CModel3DDescr* before = document_.get();
  EXPECT_EQ(ReplaceDocument(
                document_,
                [](CModel3DDescr& fresh) {
                  fresh.CreateLeoData()->AddRecord()->Name = u"half loaded";
                  return STG_E_DOCFILECORRUPT;
                },
                leos_),
            STG_E_DOCFILECORRUPT);
  EXPECT_EQ(document_.get(), before);
  EXPECT_EQ(leos_.At(0), first_);
  EXPECT_EQ(NameOf(first_), u"a");
  ExpectInStep();
}

TEST_F(DocumentReloadTest, SuccessfulLoadReplacesDocumentAndChildren) {
  EXPECT_EQ(ReplaceDocument(
                document_,
                [](CModel3DDescr& fresh) {
                  fresh.CreateLeoData()->AddRecord()->Name = u"new";
                  return S_OK;
                },
                leos_),
            S_OK);
  EXPECT_NE(leos_.At(0), first_);
  EXPECT_EQ(NameOf(first_), u"<disconnected>");
  ExpectInStep();
}

TEST_F(DocumentReloadTest, FailedImportThatOnlyAppendedKeepsTheChildren) {
  EXPECT_EQ(ImportIntoDocument(
                *document_,
                [](CModel3DDescr& document) {
                  document.GetLeoData()->AddRecord()->Name = u"appended";
                  return E_FAIL;
                },
                leos_),
            E_FAIL);
  EXPECT_EQ(leos_.At(0), first_);
  ExpectInStep();
}

// Records replaced (a document import that cleared before failing), removed,
// or the whole LEO container gone: no child may stay on a freed record. (A
// new record that happens to take the address of the old one at the same
// position may keep its child: that child then stands for record i.)
TEST_F(DocumentReloadTest, FailedImportThatChangedTheListReplacesItsChildren) {
  const std::function<void(CModel3DDescr&)> changes[] = {
      [](CModel3DDescr& d) {
        d.Clear();
        d.CreateLeoData()->AddRecord()->Name = u"x";
        d.GetLeoData()->AddRecord()->Name = u"y";
        d.GetLeoData()->AddRecord()->Name = u"z";
      },
      [](CModel3DDescr& d) { d.GetLeoData()->RemoveRecord(0); },
      [](CModel3DDescr& d) { d.SetLeoData(nullptr); },
  };
  for (const auto& change : changes) {
    ASSERT_EQ(leos_.Resync(), S_OK);
    CLEODescr* held = leos_.At(0);
    held->AddRef();
    EXPECT_EQ(ImportIntoDocument(
                  *document_,
                  [&](CModel3DDescr& document) {
                    change(document);
                    return E_FAIL;
                  },
                  leos_),
              E_FAIL);
    ExpectInStep();
    const bool kept = leos_.Count() > 0 && leos_.At(0) == held;
    EXPECT_EQ(NameOf(held), kept ? document_->GetLeoData()->GetRecord(0)->Name : u"<disconnected>");
    held->Release();
    // Back to two records for the next change.
    document_ = TwoLeos();
    leos_.SetContainer(document_.get());
  }
}

TEST_F(DocumentReloadTest, SuccessfulImportReplacesTheChildren) {
  EXPECT_EQ(ImportIntoDocument(
                *document_,
                [](CModel3DDescr& d) {
                  d.GetLeoData()->AddRecord();
                  return S_OK;
                },
                leos_),
            S_OK);
  EXPECT_NE(leos_.At(0), first_);
  EXPECT_EQ(NameOf(first_), u"<disconnected>");
  ExpectInStep();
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
  EXPECT_EQ(
      StgCreateDocfileOnILockBytes(memory.get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, root.put()),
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
  HRESULT hr =
      StgOpenStorageOnILockBytes(failing.get(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, root.put());
  if (SUCCEEDED(hr))
    hr = ReplaceDocument(
        document, [&](CModel3DDescr& fresh) { return fresh.LoadFromStorage(root.get()); }, leos);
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
