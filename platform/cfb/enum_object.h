// IEnumSTATSTG over the children of one storage, in directory order. The
// enumerator remembers the name it stopped at, not a position in a list, so
// it stays valid while elements are added, renamed or destroyed.
#pragma once

#include <memory>
#include <string>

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
  // The next child, or kNoEntry at the end.
  EntryId Peek() const { return file_->NextChild(storage_, started_ ? &lastKey_ : nullptr); }
  void Advance(EntryId id) {
    lastKey_ = file_->Entry(id).key;
    started_ = true;
  }

  std::shared_ptr<CompoundFile> file_;
  EntryId storage_;
  uint32_t generation_;
  bool started_ = false;
  std::u16string lastKey_;
};

}  // namespace vantrel::cfb
