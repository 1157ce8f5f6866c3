// A document's save meets a failing medium: a failure at any write, flush or
// size change fails the whole save with that failure instead of leaving out
// what could not be written.
#include <gtest/gtest.h>

#include <string>

#include "model/model3d_descr.h"
#include "platform/cfb/storage_api.h"
#include "platform/memory/hglobal_lockbytes.h"
#include "testing/failing_lock_bytes.h"

namespace {

using vantrel::testing::FailingLockBytes;
using vantrel::testing::IoOperation;

constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// Large enough to take several sectors in every member it has.
void Fill(CModel3DDescr* doc) {
  for (int i = 0; i < 400; ++i)
    doc->SetAttribute(u"Name" + std::u16string(1, char16_t(u'A' + i % 26)) + char16_t(u'0' + i / 26),
                      std::u16string(40, u'x'));
  for (int i = 0; i < 3; ++i) {
    CDataItemDescr* item = doc->AddDataItem();
    for (int j = 0; j < 50; ++j) item->SetAttribute(u"Item" + std::u16string(1, char16_t(u'a' + j % 26)), u"value");
  }
}

struct Outcome {
  HRESULT hr = E_FAIL;
  bool failed = false;    // an operation of the medium was failed
  bool complete = false;  // what the medium holds loads back as the document
  unsigned calls = 0;     // calls of the operation through the commit
};

// Whether the medium holds the document Fill made, whole.
bool HoldsFilledDocument(ILockBytes* medium) {
  ComPtr<IStorage> root;
  if (FAILED(StgOpenStorageOnILockBytes(medium, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, root.put())))
    return false;
  CModel3DDescr loaded;
  CModel3DDescr expected;
  Fill(&expected);
  if (FAILED(loaded.LoadFromStorage(root.get())) || !loaded.GetLoadIssues().empty()) return false;
  if (loaded.GetDataItemCount() != 3) return false;
  for (const char16_t* name : {u"NameA0", u"NameZ15", u"NameJ9"})
    if (loaded.GetAttribute(name) != expected.GetAttribute(name)) return false;
  return loaded.GetDataItem(2)->GetAttribute(u"Itemz") == u"value";
}

// Saves doc onto a lock-bytes object over memory that fails as told (the
// document's save, then the commit).
Outcome SaveOnto(CModel3DDescr& doc, IoOperation operation, unsigned failAt, HRESULT failure, bool sticky) {
  Outcome outcome;
  ComPtr<ILockBytes> memory;
  EXPECT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, memory.put()), S_OK);
  ComPtr<FailingLockBytes> failing = FailingLockBytes::Create(memory.get(), operation, failAt, failure, sticky);
  ComPtr<IStorage> root;
  HRESULT hr = StgCreateDocfileOnILockBytes(failing.get(), kCreate, 0, root.put());
  if (SUCCEEDED(hr)) hr = doc.SaveToStorage(root.get());
  if (SUCCEEDED(hr)) hr = root->Commit(STGC_DEFAULT);
  // The save ends with the commit; what the release does after it is not counted.
  outcome.hr = hr;
  outcome.calls = failing->Calls(operation);
  outcome.failed = failing->HasFailed();
  root.reset();
  outcome.complete = SUCCEEDED(hr) && HoldsFilledDocument(memory.get());
  return outcome;
}

TEST(DocumentSave, AFailureOfTheMediumAtAnyPointFailsTheWholeSave) {
  CModel3DDescr doc;
  Fill(&doc);
  for (IoOperation operation : {IoOperation::kWrite, IoOperation::kSetSize, IoOperation::kFlush}) {
    const Outcome clean = SaveOnto(doc, operation, 0, S_OK, true);
    ASSERT_EQ(clean.hr, S_OK);
    ASSERT_TRUE(clean.complete);
    if (operation == IoOperation::kWrite) {
      EXPECT_GT(clean.calls, 10u);
    }
    for (unsigned n = 1; n <= clean.calls; ++n) {
      // A medium that stays full fails the save.
      const Outcome full = SaveOnto(doc, operation, n, STG_E_MEDIUMFULL, true);
      EXPECT_EQ(full.hr, STG_E_MEDIUMFULL) << "operation " << int(operation) << ", call " << n;
      // A single failed write either fails the save or was written again:
      // never a success with something missing.
      const Outcome once = SaveOnto(doc, operation, n, STG_E_WRITEFAULT, false);
      EXPECT_TRUE(once.hr == STG_E_WRITEFAULT || (once.hr == S_OK && once.complete))
          << "operation " << int(operation) << ", call " << n << ": " << std::hex << once.hr;
    }
  }
}

}  // namespace
