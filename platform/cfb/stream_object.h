// IStream over one stream of a compound file. Each object has its own seek
// position; clones share the element but not the position.
#pragma once

#include <memory>

#include "platform/com/com_object.h"
#include "platform/cfb/compound_file.h"

namespace vantrel::cfb {

// Lives by its reference count, hence the private destructor.
class StreamObject final : public ComObject<IStream, IID_ISequentialStream, IID_IStream> {
 public:
  StreamObject(std::shared_ptr<CompoundFile> file, EntryId id, DWORD mode, uint64_t position = 0);

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT SetSize(ULARGE_INTEGER newSize) override;
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override;
  HRESULT Commit(DWORD flags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
  HRESULT Stat(STATSTG* stat, DWORD flags) override;
  HRESULT Clone(IStream** out) override;

 private:
  ~StreamObject() override;
  // Both the id and the generation must match, so an id that now stands for another element does
  // not pass.
  HRESULT CheckCurrent() const { return file_->IsCurrent(id_, generation_) ? S_OK : STG_E_REVERTED; }

  // Shared so that the object outlives the root storage, and later calls can still answer
  // STG_E_REVERTED.
  std::shared_ptr<CompoundFile> file_;
  EntryId id_;
  // The entry's generation at construction, not updated afterwards.
  uint32_t generation_;
  DWORD mode_;
  // In bytes from the start; it may exceed the stream's size.
  uint64_t position_;
};

}  // namespace vantrel::cfb
