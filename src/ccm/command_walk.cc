#include "ccm/command_walk.h"

#include <algorithm>
#include <array>
#include <limits>

#include "ccm/hex_text.h"
#include "trelagent.h"

namespace trel {

CommandElement decodeCommandElement(const ZeroExtended& stream, uint64_t offset) {
  const uint8_t first = stream.at(offset + 1);
  uint32_t length = first;
  uint32_t header = 3;  // tag, L and the skipped byte for 80 and 84-FF
  if (first < 0x80) {
    header = 2;
  } else if (first >= 0x81 && first <= 0x83) {
    const unsigned count = first - 0x80u;
    length = static_cast<uint32_t>(stream.bigEndian(offset + 2, count));
    header = 2 + count;
  }
  return {offset + header, length, header + length};
}

namespace {

// The walk's two buffers, made once per walk and cleared when it ends: they held package data.
struct WalkBuffers {
  std::array<uint8_t, kMaxCommandValue + 1> value{};
  std::array<char, hexTextSize(kMaxCommandValue) + 1> text{};
  ~WalkBuffers() {
    value.fill(0);
    text.fill('\0');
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
  const trel::ZeroExtended vouched(stream, std::numeric_limits<uint64_t>::max());
  const trel::CommandElement element = trel::decodeCommandElement(vouched, offset);
  vouched.copyOut(element.valueStart, {value, element.valueLength});
  *valueLength = static_cast<int32_t>(element.valueLength);
  return static_cast<int32_t>(element.size) - 2;
}
