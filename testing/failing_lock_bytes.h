// A lock-bytes object and a stream for tests that pass every call to an
// inner object and fail one kind of operation (read, write, flush or size
// change) from its N-th call on, with a chosen HRESULT: a disk that fills or
// a device that breaks in the middle of a load or a save. Counting every
// operation of a run without failure gives the N to try, one by one.
#pragma once

#include "platform/com/com_object.h"
#include "platform/com/objidl.h"
#include "platform/com/unknown.h"

namespace vantrel::testing {

enum class IoOperation { kRead, kWrite, kFlush, kSetSize };

// Which call fails, and the count of calls so far.
class IoFaultPlan {
 public:
  // Fails `operation` from its fail_at-th call (1 is the first; 0 never)
  // with `failure`. With `sticky`, every later call of that operation fails
  // too, as a full disk stays full; otherwise only the fail_at-th does.
  IoFaultPlan(IoOperation operation, unsigned fail_at, HRESULT failure, bool sticky)
      : operation_(operation), fail_at_(fail_at), failure_(failure), sticky_(sticky) {}

  // Calls of the operation so far, failed ones included.
  unsigned Calls(IoOperation operation) const { return calls_[static_cast<int>(operation)]; }
  // Whether a call has been failed.
  bool HasFailed() const { return failures_ > 0; }

 protected:
  // Counts a call of the operation; answers the failure to give, or S_OK.
  HRESULT Count(IoOperation operation);

 private:
  IoOperation operation_;
  unsigned fail_at_;
  HRESULT failure_;
  bool sticky_;
  unsigned calls_[4] = {};
  unsigned failures_ = 0;
};

class FailingLockBytes final : public ComObject<ILockBytes, IID_ILockBytes>, public IoFaultPlan {
 public:
  // A new object over inner (which it holds).
  static ComPtr<FailingLockBytes> Create(ILockBytes* inner, IoOperation operation = IoOperation::kWrite,
                                         unsigned fail_at = 0, HRESULT failure = STG_E_MEDIUMFULL, bool sticky = true);

  HRESULT ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) override;
  HRESULT WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) override;
  HRESULT Flush() override;
  HRESULT SetSize(ULARGE_INTEGER size) override;
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
  HRESULT Stat(STATSTG* stat, DWORD flags) override;

 private:
  FailingLockBytes(ILockBytes* inner, IoOperation operation, unsigned fail_at, HRESULT failure, bool sticky);

  ComPtr<ILockBytes> inner_;
};

// The same over a stream: Read, Write, Commit (the flush) and SetSize are
// counted; CopyTo and Clone, which would pass around the count, answer
// E_NOTIMPL.
class FailingStream final : public ComObject<IStream, IID_IStream>, public IoFaultPlan {
 public:
  static ComPtr<FailingStream> Create(IStream* inner, IoOperation operation = IoOperation::kRead, unsigned fail_at = 0,
                                      HRESULT failure = STG_E_READFAULT, bool sticky = true);

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
  HRESULT SetSize(ULARGE_INTEGER size) override;
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override;
  HRESULT Commit(DWORD flags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
  HRESULT Stat(STATSTG* stat, DWORD flags) override;
  HRESULT Clone(IStream** out) override;

 private:
  FailingStream(IStream* inner, IoOperation operation, unsigned fail_at, HRESULT failure, bool sticky);

  ComPtr<IStream> inner_;
};

}  // namespace vantrel::testing
