#include "testing/failing_lock_bytes.h"

namespace vantrel::testing {

ComPtr<FailingLockBytes> FailingLockBytes::Create(ILockBytes* inner, LockBytesOperation operation, unsigned fail_at,
                                                  HRESULT failure, bool sticky) {
  return ComPtr<FailingLockBytes>::Adopt(new FailingLockBytes(inner, operation, fail_at, failure, sticky));
}

FailingLockBytes::FailingLockBytes(ILockBytes* inner, LockBytesOperation operation, unsigned fail_at, HRESULT failure,
                                   bool sticky)
    : inner_(inner), operation_(operation), fail_at_(fail_at), failure_(failure), sticky_(sticky) {}

unsigned FailingLockBytes::Calls(LockBytesOperation operation) const { return calls_[static_cast<int>(operation)]; }

bool FailingLockBytes::Fails(LockBytesOperation operation) {
  unsigned call = ++calls_[static_cast<int>(operation)];
  if (operation != operation_ || fail_at_ == 0) return false;
  bool fails = sticky_ ? call >= fail_at_ : call == fail_at_;
  if (fails) ++failures_;
  return fails;
}

HRESULT FailingLockBytes::ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) {
  if (Fails(LockBytesOperation::kRead)) {
    if (read) *read = 0;
    return failure_;
  }
  return inner_->ReadAt(offset, buffer, count, read);
}

HRESULT FailingLockBytes::WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) {
  if (Fails(LockBytesOperation::kWrite)) {
    if (written) *written = 0;
    return failure_;
  }
  return inner_->WriteAt(offset, buffer, count, written);
}

HRESULT FailingLockBytes::Flush() { return Fails(LockBytesOperation::kFlush) ? failure_ : inner_->Flush(); }

HRESULT FailingLockBytes::SetSize(ULARGE_INTEGER size) {
  return Fails(LockBytesOperation::kSetSize) ? failure_ : inner_->SetSize(size);
}

HRESULT FailingLockBytes::LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) {
  return inner_->LockRegion(offset, count, lockType);
}

HRESULT FailingLockBytes::UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) {
  return inner_->UnlockRegion(offset, count, lockType);
}

HRESULT FailingLockBytes::Stat(STATSTG* stat, DWORD flags) { return inner_->Stat(stat, flags); }

}  // namespace vantrel::testing
