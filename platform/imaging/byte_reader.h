// Little- and big-endian reads from a byte span with bounds checks.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vantrel::imaging {

// Reads integers from a byte span it does not own, answering 0 for a read that would leave the
// span, so a parser may read first and test with Has afterwards. At alone makes no check, so its
// caller must have tested the range. The append helpers are the writing counterpart for encoders.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  size_t size() const { return data_.size(); }
  // Subtracting from the size avoids `offset + count`, which could wrap for a huge count.
  bool Has(size_t offset, size_t count) const { return offset <= data_.size() && count <= data_.size() - offset; }
  uint8_t U8(size_t offset) const { return Has(offset, 1) ? data_[offset] : 0; }
  uint16_t U16(size_t offset) const {
    return Has(offset, 2) ? static_cast<uint16_t>(data_[offset] | (data_[offset + 1] << 8)) : 0;
  }
  uint32_t U32(size_t offset) const {
    return Has(offset, 4) ? static_cast<uint32_t>(data_[offset]) | (static_cast<uint32_t>(data_[offset + 1]) << 8) |
                                (static_cast<uint32_t>(data_[offset + 2]) << 16) |
                                (static_cast<uint32_t>(data_[offset + 3]) << 24)
                          : 0;
  }
  int32_t I32(size_t offset) const { return static_cast<int32_t>(U32(offset)); }
  const uint8_t* At(size_t offset) const { return data_.data() + offset; }

 private:
  std::span<const uint8_t> data_;
};

// Little-endian appends.
inline void PutU16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(v & 0xFF);
  out->push_back((v >> 8) & 0xFF);
}
// The low half goes first: 0x12345678 is stored as 78 56 34 12.
inline void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

}  // namespace vantrel::imaging
