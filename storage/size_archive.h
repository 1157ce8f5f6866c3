// An archive that stores nothing and only counts: the size of what a store
// would write, so that a buffer of exactly that size can be had before the
// real store (no growing, no second copy).
#pragma once

#include <cstdint>

#include "storage/archive_base.h"

class CSizeArchive : public CArchiveBase {
 public:
  CSizeArchive() : CArchiveBase(ArchiveMode::Store) {}

  // Every byte a store through this archive has written, beyond 32 bits too.
  uint64_t BytesCounted() const { return counted_; }

  uint32_t GetPosition() override;
  // Moves within what was counted; answers the new offset, 0 past the end.
  uint32_t SetPosition(uint32_t offset) override;
  uint32_t GetLength() override;
  void SetLength(uint32_t size) override;
  std::unique_ptr<CArchiveBase> Clone() override;
  void WriteBytes(const void* data, uint32_t count) override;
  // A counting archive has nothing to read.
  uint32_t ReadBytes(void* data, uint32_t count) override;

 private:
  CSizeArchive(const CSizeArchive& source, const ArchiveContext& context);

  uint64_t position_ = 0;
  uint64_t counted_ = 0;
};
