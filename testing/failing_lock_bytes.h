// A lock-bytes object for tests that passes every call to an inner object
// and fails one kind of operation (read, write, flush or size change) from
// its N-th call on, with a chosen HRESULT: a disk that fills or a device
// that breaks in the middle of a save. Counting every operation of a run
// without failure gives the N to try, one by one, for a whole save.
#pragma once

#include "platform/com/com_object.h"
#include "platform/com/objidl.h"
#include "platform/com/unknown.h"

namespace vantrel::testing {

enum class LockBytesOperation { kRead, kWrite, kFlush, kSetSize };

class FailingLockBytes final : public ComObject<ILockBytes, IID_ILockBytes> {
 public:
  // A new object over inner (which it holds) that fails `operation` from its
  // fail_at-th call (1 is the first; 0 never) with `failure`. With `sticky`,
  // every later call of that operation fails too, as a full disk stays full;
  // otherwise only the fail_at-th does.
  static ComPtr<FailingLockBytes> Create(ILockBytes* inner, LockBytesOperation operation = LockBytesOperation::kWrite,
                                         unsigned fail_at = 0, HRESULT failure = STG_E_MEDIUMFULL,
                                         bool sticky = true);

  // Calls of the operation so far, failed ones included.
  unsigned Calls(LockBytesOperation operation) const;
  // Whether a call has been failed.
  bool HasFailed() const { return failures_ > 0; }

  HRESULT ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) override;
  HRESULT WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) override;
  HRESULT Flush() override;
  HRESULT SetSize(ULARGE_INTEGER size) override;
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
  HRESULT Stat(STATSTG* stat, DWORD flags) override;

 private:
  FailingLockBytes(ILockBytes* inner, LockBytesOperation operation, unsigned fail_at, HRESULT failure, bool sticky);
  // Counts a call of the operation; answers whether it is to fail.
  bool Fails(LockBytesOperation operation);

  ComPtr<ILockBytes> inner_;
  LockBytesOperation operation_;
  unsigned fail_at_;
  HRESULT failure_;
  bool sticky_;
  unsigned calls_[4] = {};
  unsigned failures_ = 0;
};

}  // namespace vantrel::testing
