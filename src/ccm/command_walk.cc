#include "ccm/command_walk.h"

#include <algorithm>
#include <array>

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

// The walk's two buffers, made once per walk and wiped when it ends: they held package data.
struct WalkBuffers {
  std::array<uint8_t, kMaxCommandValue + 1> value{};
  std::array<char, hexTextSize(kMaxCommandValue) + 1> text{};
  ~WalkBuffers() {
    wipe(std::span(value));
    wipe(std::span(text));
  }
};

// Checks every element against the limits without copying anything.
WalkResult checkLimits(const ZeroExtended& region, uint64_t end) {
  uint32_t count = 0;
  for (uint64_t offset = 0; offset < end; ++count) {
    const CommandElement element = decodeCommandElement(region, offset);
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

WalkResult walkCommands(std::span<const uint8_t> region, uint32_t streamLength,
                        CommandVisitor& visitor) {
  const ZeroExtended view(region);
  const uint64_t end = std::min<uint64_t>(streamLength, view.size());
  const WalkResult limits = checkLimits(view, end);
  if (limits.status != WalkStatus::kDone) return limits;

  WalkBuffers buffers;
  uint32_t index = 0;
  for (uint64_t offset = 0; offset < end; ++index) {
    const CommandElement element = decodeCommandElement(view, offset);
    const std::span<uint8_t> value(buffers.value.data(), element.valueLength);
    view.copyOut(element.valueStart, value);
    const size_t length = writeHexText(value, buffers.text.data());
    if (!visitor.command(index, buffers.text.data(), length)) {
      return {.status = WalkStatus::kStopped, .index = index, .count = index};
    }
    offset += element.size;
  }
  return {.status = WalkStatus::kDone, .count = index};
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
