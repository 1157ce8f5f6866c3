// An archive over a memory buffer. At the end of the buffer it never fails:
// writes drop what does not fit, reads deliver what is there, and a
// fixed-width read that does not fit leaves its target and the position as
// they were.
#pragma once

#include "storage/archive_base.h"

class CMemArchive : public CArchiveBase {
 public:
  // Over a buffer that the caller keeps and frees.
  CMemArchive(void* buffer, uint32_t size, ArchiveMode mode);
  // Over a new zeroed buffer of its own; E_OUTOFMEMORY when it cannot be had.
  CMemArchive(uint32_t size, ArchiveMode mode);
  ~CMemArchive() override;

  // Fixed-width reads copy straight from the buffer.
  void ReadInt8(char& value) override;
  void ReadInt8(unsigned char& value) override;
  uint32_t ReadRaw(void* data, uint32_t count) override;
  void ReadFloat(float& value) override;
  void ReadDouble(double& value) override;
  void ReadInt32(int32_t& value) override;
  void ReadInt32(uint32_t& value) override;
  void ReadInt32(char32_t& value) override;
  void ReadInt16(int16_t& value) override;
  void ReadInt16(uint16_t& value) override;
  void ReadInt8(bool& value) override;
  uint32_t ReadRaw(char* data, uint32_t count) override;

  uint32_t GetPosition() override;
  // Moves when offset < size and answers it; otherwise stays and answers 0
  // (the very end, offset == size, is refused).
  uint32_t SetPosition(uint32_t offset) override;
  uint32_t GetLength() override;
  // The buffer has a fixed size: does nothing.
  void SetLength(uint32_t size) override;
  // Over a borrowed buffer the clone borrows it too; over an owned buffer the
  // clone owns a copy. Same position, mode and back-reference tables.
  std::unique_ptr<CArchiveBase> Clone() override;
  void WriteBytes(const void* data, uint32_t count) override;
  uint32_t ReadBytes(void* data, uint32_t count) override;

 private:
  CMemArchive(const CMemArchive& source, const ArchiveContext& context);
  template <size_t Width>
  void ReadFixed(void* value);

  std::byte* buffer_;
  uint32_t size_;
  uint32_t position_ = 0;
  bool ownsBuffer_;
};
