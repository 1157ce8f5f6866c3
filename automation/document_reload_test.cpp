// How a descriptor's children follow document replacement and import, on an
// LEO adaptor over a document: a load replaces the document only when it
// succeeds; after a failed import the children stay on their records when
// the list only grew, and are all replaced when it changed otherwise.
#include "automation/document_reload.h"

#include <gtest/gtest.h>

#include "automation/leo_descr.h"

namespace {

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

}  // namespace
