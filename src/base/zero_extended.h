// ZeroExtended: the one view through which package bytes are read.
//
// Bytes [0, size) are as given; every position at or past size reads as 0, as if the buffer went
// on with zeros. Positions are 64-bit, so a sum of positions and lengths that would wrap a 32-bit
// number stays beyond the data instead of turning small.
#ifndef TREL_SRC_BASE_ZERO_EXTENDED_H_
#define TREL_SRC_BASE_ZERO_EXTENDED_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

namespace trel {

class ZeroExtended {
 public:
  ZeroExtended(const uint8_t* data, uint64_t size)
      : data_(data), size_(data == nullptr ? 0 : size) {}
  explicit ZeroExtended(std::span<const uint8_t> bytes)
      : ZeroExtended(bytes.data(), bytes.size()) {}

  // vouchedUnbounded views `data` with no end at all: every position is read from memory. Only
  // for an exported function whose contract makes the caller vouch for every byte it reads.
  static ZeroExtended vouchedUnbounded(const uint8_t* data) {
    return ZeroExtended(data, std::numeric_limits<uint64_t>::max());
  }

  uint64_t size() const { return size_; }

  // at answers the byte at `position`, 0 past the end.
  uint8_t at(uint64_t position) const { return position < size_ ? data_[position] : 0; }

  // bigEndian reads `count` (at most 8) bytes from `position`, most significant first.
  uint64_t bigEndian(uint64_t position, unsigned count) const {
    uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i) value = (value << 8) | at(position + i);
    return value;
  }

  // equals answers whether the bytes from `position` are `bytes`, zeros for what lies past the end.
  bool equals(uint64_t position, std::span<const uint8_t> bytes) const {
    const uint64_t available = position < size_ ? size_ - position : 0;
    const size_t inside = static_cast<size_t>(std::min<uint64_t>(available, bytes.size()));
    if (inside != 0 && std::memcmp(data_ + position, bytes.data(), inside) != 0) return false;
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(inside), bytes.end(),
                       [](uint8_t byte) { return byte == 0; });
  }

  // copyOut writes the `count` bytes from `position` into `out`, zeros for what lies past the end.
  void copyOut(uint64_t position, std::span<uint8_t> out) const {
    const uint64_t available = position < size_ ? size_ - position : 0;
    const size_t inside = static_cast<size_t>(std::min<uint64_t>(available, out.size()));
    if (inside != 0) std::memcpy(out.data(), data_ + position, inside);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(inside), out.end(), uint8_t{0});
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
};

// ByteCursor: a view and a 64-bit position in it that moves on as bytes are read. The position
// never wraps; it is cut to 32 bits only where it is written back into a 32-bit field of the C
// interface (position32, saturating). The cursor holds its own copy of the view (a pointer and a
// size), so it never depends on where the view it was made from lives.
class ByteCursor {
 public:
  explicit ByteCursor(ZeroExtended view, uint64_t position = 0)
      : view_(view), position_(position) {}

  const ZeroExtended& view() const { return view_; }
  uint64_t position() const { return position_; }
  uint32_t position32() const;
  void moveTo(uint64_t position) { position_ = position; }
  void skip(uint64_t count) { position_ += count; }

  // readByte answers the byte at the position and moves past it.
  uint8_t readByte() { return view_.at(position_++); }
  // readBigEndian answers `count` (at most 8) bytes, most significant first, and moves past them.
  uint64_t readBigEndian(unsigned count) {
    const uint64_t value = view_.bigEndian(position_, count);
    position_ += count;
    return value;
  }

 private:
  ZeroExtended view_;
  uint64_t position_;
};

// saturate32 stores a 64-bit position in a 32-bit field: beyond 0xFFFFFFFF it stays 0xFFFFFFFF,
// which still lies beyond any data.
inline uint32_t saturate32(uint64_t position) {
  return static_cast<uint32_t>(std::min<uint64_t>(position, std::numeric_limits<uint32_t>::max()));
}

inline uint32_t ByteCursor::position32() const { return saturate32(position_); }

}  // namespace trel

#endif  // TREL_SRC_BASE_ZERO_EXTENDED_H_
