// Walking the chunks of a 3DS file and reading little-endian values inside
// one chunk. Every read is bounded by the end it was given: nothing past it
// is ever touched.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Reads values from [position, end); a read that does not fit fails and
// leaves the cursor where it was.
class ByteCursor {
 public:
  ByteCursor(const uint8_t* begin, const uint8_t* end) : position_(begin), end_(end) {}

  const uint8_t* Position() const { return position_; }
  const uint8_t* End() const { return end_; }
  size_t Remaining() const { return size_t(end_ - position_); }
  // True when count items of itemSize bytes fit in what remains.
  bool Holds(size_t count, size_t itemSize) const { return count <= Remaining() / itemSize; }

  bool ReadU16(uint16_t& value) {
    if (Remaining() < 2) return false;
    value = uint16_t(position_[0] | position_[1] << 8);
    position_ += 2;
    return true;
  }
  bool ReadU32(uint32_t& value) {
    if (Remaining() < 4) return false;
    value = uint32_t(position_[0]) | uint32_t(position_[1]) << 8 | uint32_t(position_[2]) << 16 |
            uint32_t(position_[3]) << 24;
    position_ += 4;
    return true;
  }
  bool ReadFloat(float& value) {
    uint32_t bits;
    if (!ReadU32(bits)) return false;
    value = std::bit_cast<float>(bits);
    return true;
  }
  bool ReadU8(uint8_t& value) {
    if (Remaining() < 1) return false;
    value = *position_++;
    return true;
  }
  // A zero-terminated name, whole; false when no terminator lies before the end.
  bool ReadName(std::string& name) {
    const void* terminator = std::memchr(position_, 0, Remaining());
    if (!terminator) return false;
    const auto* stop = static_cast<const uint8_t*>(terminator);
    name.assign(reinterpret_cast<const char*>(position_), size_t(stop - position_));
    position_ = stop + 1;
    return true;
  }

 private:
  const uint8_t* position_;
  const uint8_t* end_;
};

// One chunk: its id and its content (own data, then children).
struct Chunk3ds {
  uint16_t id = 0;
  const uint8_t* begin = nullptr;
  const uint8_t* end = nullptr;
  ByteCursor Content() const { return ByteCursor(begin, end); }
};

inline constexpr uint32_t kChunkHeaderSize = 6;

// The chunks of one level, in order. The walk ends at the end of the level,
// and at the first chunk whose stated length is below its header or runs
// past the end of the level: what follows it cannot be located.
class ChunkWalker {
 public:
  ChunkWalker(const uint8_t* begin, const uint8_t* end) : cursor_(begin, end) {}
  explicit ChunkWalker(const ByteCursor& from) : cursor_(from) {}

  bool Next(Chunk3ds& chunk) {
    ByteCursor header = cursor_;
    uint16_t id = 0;
    uint32_t length = 0;
    if (!header.ReadU16(id) || !header.ReadU32(length)) return Stop();
    if (length < kChunkHeaderSize || length - kChunkHeaderSize > header.Remaining()) return Stop();
    chunk.id = id;
    chunk.begin = header.Position();
    chunk.end = chunk.begin + (length - kChunkHeaderSize);
    cursor_ = ByteCursor(chunk.end, cursor_.End());
    return true;
  }

 private:
  bool Stop() {
    cursor_ = ByteCursor(cursor_.End(), cursor_.End());
    return false;
  }
  ByteCursor cursor_;
};

// A list of u16 face indices as it lies in the buffer.
struct FaceIndexList3ds {
  const uint8_t* data = nullptr;
  uint16_t count = 0;
  uint16_t At(size_t i) const { return uint16_t(data[2 * i] | data[2 * i + 1] << 8); }
};
