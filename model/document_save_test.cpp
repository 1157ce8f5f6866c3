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
using vantrel::testing::LockBytesOperation;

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

// Saves doc onto a lock-bytes object over memory that fails as told; answers
// the save's outcome (the document's save, then the commit).
HRESULT SaveOnto(CModel3DDescr& doc, LockBytesOperation operation, unsigned failAt, unsigned* calls = nullptr) {
  ComPtr<ILockBytes> memory;
  EXPECT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, memory.put()), S_OK);
  ComPtr<FailingLockBytes> failing = FailingLockBytes::Create(memory.get(), operation, failAt, STG_E_MEDIUMFULL);
  ComPtr<IStorage> root;
  HRESULT hr = StgCreateDocfileOnILockBytes(failing.get(), kCreate, 0, root.put());
  if (SUCCEEDED(hr)) hr = doc.SaveToStorage(root.get());
  if (SUCCEEDED(hr)) hr = root->Commit(STGC_DEFAULT);
  // The save ends with the commit; what the release does after it is not counted.
  if (calls) *calls = failing->Calls(operation);
  EXPECT_EQ(SUCCEEDED(hr), !failing->HasFailed()) << "a failed operation was answered with " << std::hex << hr;
  return hr;
}

TEST(DocumentSave, AFailureOfTheMediumAtAnyPointFailsTheWholeSave) {
  CModel3DDescr doc;
  Fill(&doc);
  for (LockBytesOperation operation : {LockBytesOperation::kWrite, LockBytesOperation::kSetSize,
                                       LockBytesOperation::kFlush}) {
    unsigned calls = 0;
    ASSERT_EQ(SaveOnto(doc, operation, 0, &calls), S_OK);
    if (operation == LockBytesOperation::kWrite) {
      EXPECT_GT(calls, 10u);
    }
    for (unsigned n = 1; n <= calls; ++n)
      EXPECT_EQ(SaveOnto(doc, operation, n), STG_E_MEDIUMFULL) << "operation " << int(operation) << ", call " << n;
  }
}

}  // namespace
