#include "ccm/command_walk.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "base/wipe.h"
#include "ccm/hex_text.h"
#include "ccm/length_form.h"
#include "trelagent.h"

namespace trel {

CommandElement decodeCommandElement(const ZeroExtended& stream, uint64_t offset) {
  ByteCursor at(stream, offset + 1);  // the tag byte is not read
  const uint8_t first = at.readByte();
  uint32_t length = first;
  if (isLongLength(first)) {
    length = static_cast<uint32_t>(at.readBigEndian(longLengthBytes(first)));
  } else if (!isShortLength(first)) {
    at.skip(1);  // 80 and 84-FF: L is the length, the byte after it is skipped
  }
  const auto header = static_cast<uint32_t>(at.position() - offset);
  return {at.position(), length, header + length};
}

namespace {

// The walk's two buffers, made once per walk. They hold package data, so whatever part of them was
// written is wiped when the walk ends; the rest was never touched.
class WalkBuffers {
 public:
  WalkBuffers() = default;
  WalkBuffers(const WalkBuffers&) = delete;
  WalkBuffers& operator=(const WalkBuffers&) = delete;
  ~WalkBuffers() {
    wipe(value_.data(), valueUsed_);
    wipe(text_.data(), textUsed_);
  }

  // value holds the `length` bytes of a value that runs past the held bytes, zeros for those.
  std::span<const uint8_t> value(std::span<const uint8_t> held, uint64_t start, uint32_t length) {
    const std::span<uint8_t> value(value_.data(), length);
    ZeroExtended(held).copyOut(start, value);
    valueUsed_ = std::max<size_t>(valueUsed_, length);
    return value;
  }

  // text renders `value` into the text buffer and answers its length.
  size_t text(std::span<const uint8_t> value) {
    const size_t length = writeHexText(value, text_.data());
    textUsed_ = std::max(textUsed_, length + 1);
    return length;
  }
  const char* text() const { return text_.data(); }

 private:
  // Left uninitialised: a byte is read only after it was written.
  std::array<uint8_t, kMaxCommandValue + 1> value_;
  std::array<char, hexTextSize(kMaxCommandValue) + 1> text_;
  size_t valueUsed_ = 0;
  size_t textUsed_ = 0;
};

// Checks every element against the limits without copying anything.
WalkResult checkLimits(const ZeroExtended& stream, uint64_t end) {
  uint32_t count = 0;
  for (uint64_t offset = 0; offset < end; ++count) {
    const CommandElement element = decodeCommandElement(stream, offset);
    // Past the list's last entry only the count matters: it is what the refusal reports.
    if (count < kMaxCommands && element.valueLength > kMaxCommandValue) {
      return {
          .status = WalkStatus::kValueTooLong, .index = count, .valueLength = element.valueLength};
    }
    offset += element.size;
  }
  if (count > kMaxCommands) return {.status = WalkStatus::kTooManyCommands, .count = count};
  return {.status = WalkStatus::kDone, .count = count};
}

}  // namespace

WalkResult walkStream(std::span<const uint8_t> held, uint64_t streamLength,
                      CommandVisitor& visitor) {
  const ZeroExtended view(held);
  const WalkResult limits = checkLimits(view, streamLength);
  if (limits.status != WalkStatus::kDone) return limits;

  WalkBuffers buffers;
  uint32_t index = 0;
  for (uint64_t offset = 0; offset < streamLength; ++index) {
    const CommandElement element = decodeCommandElement(view, offset);
    // Both at most 2^32 + 2^24: the sum cannot wrap.
    const bool inside = element.valueStart + element.valueLength <= held.size();
    const std::span<const uint8_t> value =
        inside ? held.subspan(static_cast<size_t>(element.valueStart), element.valueLength)
               : buffers.value(held, element.valueStart, element.valueLength);
    const size_t length = buffers.text(value);
    if (!visitor.command(index, buffers.text(), length)) {
      return {.status = WalkStatus::kStopped, .index = index, .count = index};
    }
    offset += element.size;
  }
  return {.status = WalkStatus::kDone, .count = index};
}

WalkResult walkCommands(std::span<const uint8_t> region, uint32_t streamLength,
                        CommandVisitor& visitor) {
  return walkStream(region, std::min<uint64_t>(streamLength, region.size()), visitor);
}

}  // namespace trel

extern "C" int32_t nextApduOffset(const uint8_t* stream, int32_t offset, int32_t streamLength,
                                  uint8_t* value, int32_t* valueLength) {
  if (stream == nullptr || offset < 0 || offset >= streamLength || value == nullptr) return -1;
  // Only the offset is held against the stream's length: the header and the value are read as far
  // as they reach, and the caller vouches for those bytes and for room in `value`. The view is
  // therefore unbounded; the walk inside the library never uses this function.
  const trel::ZeroExtended vouched = trel::ZeroExtended::vouchedUnbounded(stream);
  const trel::CommandElement element = trel::decodeCommandElement(vouched, offset);
  vouched.copyOut(element.valueStart, {value, element.valueLength});
  *valueLength = static_cast<int32_t>(element.valueLength);
  return static_cast<int32_t>(element.size) - 2;
}
