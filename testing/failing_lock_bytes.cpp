/*
 * Stands between a caller and an inner lock-bytes object or stream, and makes chosen calls fail.
 * Reads, writes, flushes and size changes first go through Count, which tallies the call and
 * answers the planned failure or S_OK. On a failure the wrapper returns at once, so the inner
 * object never sees the call and keeps its content and size. Other calls are passed on uncounted,
 * except the stream's CopyTo and Clone, which are refused.
 */
#include "testing/failing_lock_bytes.h"

namespace vantrel::testing {

// The tally goes up before the plan is checked, and for each kind of operation, so a run without
// failure gives the counts of all four. With fail_at_ 3, calls 1 and 2 pass; then a sticky plan
// fails 3, 4 and so on, while the other fails only 3.
HRESULT IoFaultPlan::Count(IoOperation operation) {
  unsigned call = ++calls_[static_cast<int>(operation)];
  // Zero needs its own test: a sticky plan compares with >=, which would be true for each call.
  if (operation != operation_ || fail_at_ == 0) return S_OK;
  bool fails = sticky_ ? call >= fail_at_ : call == fail_at_;
  if (!fails) return S_OK;
  ++failures_;
  // The wrappers test this with FAILED, so failure_ has to be a failure code; a success code would
  // raise failures_ and still let the call through.
  return failure_;
}

ComPtr<FailingLockBytes> FailingLockBytes::Create(ILockBytes* inner, IoOperation operation, unsigned fail_at,
                                                  HRESULT failure, bool sticky) {
  return ComPtr<FailingLockBytes>::Adopt(new FailingLockBytes(inner, operation, fail_at, failure, sticky));
}

FailingLockBytes::FailingLockBytes(ILockBytes* inner, IoOperation operation, unsigned fail_at, HRESULT failure,
                                   bool sticky)
    : IoFaultPlan(operation, fail_at, failure, sticky), inner_(inner) {}

// One call counts once, whatever its size. A failed one reports 0 bytes and leaves the buffer as
// it was.
HRESULT FailingLockBytes::ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) {
  if (HRESULT failure = Count(IoOperation::kRead); FAILED(failure)) {
    if (read) *read = 0;
    return failure;
  }
  return inner_->ReadAt(offset, buffer, count, read);
}

HRESULT FailingLockBytes::WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) {
  if (HRESULT failure = Count(IoOperation::kWrite); FAILED(failure)) {
    if (written) *written = 0;
    return failure;
  }
  return inner_->WriteAt(offset, buffer, count, written);
}

HRESULT FailingLockBytes::Flush() {
  HRESULT failure = Count(IoOperation::kFlush);
  return FAILED(failure) ? failure : inner_->Flush();
}

HRESULT FailingLockBytes::SetSize(ULARGE_INTEGER size) {
  HRESULT failure = Count(IoOperation::kSetSize);
  return FAILED(failure) ? failure : inner_->SetSize(size);
}

// Locks and Stat have no kind in IoOperation, so they keep reaching the inner object even after a
// sticky failure.
HRESULT FailingLockBytes::LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) {
  return inner_->LockRegion(offset, count, lockType);
}

HRESULT FailingLockBytes::UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) {
  return inner_->UnlockRegion(offset, count, lockType);
}

HRESULT FailingLockBytes::Stat(STATSTG* stat, DWORD flags) { return inner_->Stat(stat, flags); }

ComPtr<FailingStream> FailingStream::Create(IStream* inner, IoOperation operation, unsigned fail_at, HRESULT failure,
                                            bool sticky) {
  return ComPtr<FailingStream>::Adopt(new FailingStream(inner, operation, fail_at, failure, sticky));
}

FailingStream::FailingStream(IStream* inner, IoOperation operation, unsigned fail_at, HRESULT failure, bool sticky)
    : IoFaultPlan(operation, fail_at, failure, sticky), inner_(inner) {}

HRESULT FailingStream::Read(void* buffer, ULONG count, ULONG* read) {
  if (HRESULT failure = Count(IoOperation::kRead); FAILED(failure)) {
    if (read) *read = 0;
    return failure;
  }
  return inner_->Read(buffer, count, read);
}

// A failed write does not move the inner stream's position, since that stream is not called.
HRESULT FailingStream::Write(const void* buffer, ULONG count, ULONG* written) {
  if (HRESULT failure = Count(IoOperation::kWrite); FAILED(failure)) {
    if (written) *written = 0;
    return failure;
  }
  return inner_->Write(buffer, count, written);
}

// Not counted, so seeks between transfers do not shift the number of the call that is to fail.
HRESULT FailingStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
  return inner_->Seek(move, origin, position);
}

HRESULT FailingStream::SetSize(ULARGE_INTEGER size) {
  HRESULT failure = Count(IoOperation::kSetSize);
  return FAILED(failure) ? failure : inner_->SetSize(size);
}

HRESULT FailingStream::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER* read, ULARGE_INTEGER* written) {
  if (read) read->QuadPart = 0;
  if (written) written->QuadPart = 0;
  return E_NOTIMPL;
}

// Commit is the stream's flush and shares the kFlush tally; a plan for kFlush fails it before the
// inner stream commits anything.
HRESULT FailingStream::Commit(DWORD flags) {
  HRESULT failure = Count(IoOperation::kFlush);
  return FAILED(failure) ? failure : inner_->Commit(flags);
}

HRESULT FailingStream::Revert() { return inner_->Revert(); }

HRESULT FailingStream::LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) {
  return inner_->LockRegion(offset, count, lockType);
}

HRESULT FailingStream::UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) {
  return inner_->UnlockRegion(offset, count, lockType);
}

HRESULT FailingStream::Stat(STATSTG* stat, DWORD flags) { return inner_->Stat(stat, flags); }

HRESULT FailingStream::Clone(IStream** out) {
  // Clears the result so that a caller who overlooks the error holds null and not a stale pointer.
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

}  // namespace vantrel::testing
