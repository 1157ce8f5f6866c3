// IEnumSTATSTG over the children of one storage, in directory order. The
// enumerator remembers the name it stopped at, not a position in a list, so
// it stays valid while elements are added, renamed or destroyed.
#pragma once

#include <memory>

#include "platform/com/com_object.h"
#include "platform/cfb/compound_file.h"

namespace vantrel::cfb {

class EnumObject final : public ComObject<IEnumSTATSTG, IID_IEnumSTATSTG> {
 public:
  EnumObject(std::shared_ptr<CompoundFile> file, EntryId storage);

  HRESULT Next(ULONG count, STATSTG* elements, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumSTATSTG** out) override;

 private:
  ~EnumObject() = default;
  // The next child, or kNoEntry at the end: the sibling of the last child
  // given while that one is still there under its name, else the first
  // child after its name.
  EntryId Peek() const;
  void Advance(EntryId id) {
    lastName_ = file_->Entry(id).name;
    last_ = id;
    lastGeneration_ = file_->Entry(id).generation;
    started_ = true;
  }

  std::shared_ptr<CompoundFile> file_;
  EntryId storage_;
  uint32_t generation_;
  bool started_ = false;
  EntryName lastName_;
  EntryId last_ = kNoEntry;
  uint32_t lastGeneration_ = 0;
};

}  // namespace vantrel::cfb
