// walkStream's definition and the pieces of the walk. Included only by the two files that
// instantiate it: command_walk.cc (NoTrace, the shipped library) and trace.cc (the traced
// pipeline).
#ifndef TREL_SRC_PACKAGE_COMMAND_WALK_IMPL_H_
#define TREL_SRC_PACKAGE_COMMAND_WALK_IMPL_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "base/wipe.h"
#include "package/command_walk.h"
#include "package/hex_text.h"
#include "package/length_form.h"

namespace trel {

namespace detail {

// The one length-form rule, over any way of reading the header's bytes: `byteAt(i)` answers the
// i-th byte after the tag (0 to 3).
template <typename ByteAt>
CommandElement decodeWith(uint64_t offset, ByteAt byteAt) {
  const uint8_t first = byteAt(0);
  uint32_t length = first;
  uint32_t header = 2;  // tag and L
  if (isLongLength(first)) {
    const unsigned count = longLengthBytes(first);
    length = 0;
    for (unsigned i = 1; i <= count; ++i) length = (length << 8) | byteAt(i);
    header += count;
  } else if (!isShortLength(first)) {
    header += 1;  // 80 and 84-FF: L is the length, the byte after it is skipped
  }
  return {offset + header, length, header + length};
}

// The longest header: tag and four length bytes.
constexpr uint64_t kLongestHeader = 5;

// decodeHeld is decodeCommandElement over `held`, reading the header straight from memory when
// all of it lies inside.
inline CommandElement decodeHeld(std::span<const uint8_t> held, const ZeroExtended& view,
                                 uint64_t offset) {
  if (offset + kLongestHeader > held.size()) return decodeCommandElement(view, offset);
  const uint8_t* header = held.data() + offset + 1;
  return decodeWith(offset, [header](unsigned i) { return header[i]; });
}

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

  // willRender says how long the longest value rendered will be, before the first is rendered.
  void willRender(size_t longest) { textUsed_ = hexTextSize(longest); }
  // text renders `value` (no longer than said to willRender) into the text buffer and answers its
  // length.
  size_t text(std::span<const uint8_t> value) { return writeHexText(value, text_.data()); }
  const char* text() const { return text_.data(); }

 private:
  // Left uninitialised: a byte is read only after it was written.
  std::array<uint8_t, kMaxCommandValue + 1> value_;
  std::array<char, hexTextSize(kMaxCommandValue) + 1> text_;
  size_t valueUsed_ = 0;
  size_t textUsed_ = 0;
};

// Where the values of the first kMaxCommands commands lie, found by the check so that handing
// them over needs no second decode.
struct CommandPlan {
  std::array<uint64_t, kMaxCommands> start;
  std::array<uint16_t, kMaxCommands> length;  // at most kMaxCommandValue once checked
  uint32_t longest = 0;
};
static_assert(kMaxCommandValue <= UINT16_MAX);

// Checks every element against the limits without copying anything, and plans the commands.
template <typename Trace>
WalkResult checkLimits(std::span<const uint8_t> held, const ZeroExtended& view, uint64_t end,
                       CommandPlan& plan, Trace trace) {
  uint32_t count = 0;
  uint32_t longest = 0;  // kept here, not in the plan, so that it stays in a register
  for (uint64_t offset = 0; offset < end; ++count) {
    const CommandElement element = decodeHeld(held, view, offset);
    trace.command(view, count, offset, element);
    // Past the list's last entry only the count matters: it is what the refusal reports.
    if (count < kMaxCommands) {
      if (element.valueLength > kMaxCommandValue) {
        return {.status = WalkStatus::kValueTooLong,
                .index = count,
                .valueLength = element.valueLength};
      }
      plan.start[count] = element.valueStart;
      plan.length[count] = static_cast<uint16_t>(element.valueLength);
      longest = std::max(longest, element.valueLength);
    }
    offset += element.size;
  }
  plan.longest = longest;
  if (count > kMaxCommands) return {.status = WalkStatus::kTooManyCommands, .count = count};
  return {.status = WalkStatus::kDone, .count = count};
}

}  // namespace detail

template <typename Trace>
WalkResult walkStream(std::span<const uint8_t> held, uint32_t streamLength, CommandVisitor& visitor,
                      Trace trace) {
  const ZeroExtended view(held);
  detail::CommandPlan plan;  // positions and lengths only, no package bytes
  const WalkResult limits = detail::checkLimits(held, view, streamLength, plan, trace);
  if (limits.status != WalkStatus::kDone) return limits;

  detail::WalkBuffers buffers;
  buffers.willRender(plan.longest);
  for (uint32_t index = 0; index < limits.count; ++index) {
    const uint64_t start = plan.start[index];
    const uint32_t length = plan.length[index];
    // A start below 2^32 + 5 and a length of at most kMaxCommandValue: the sum cannot wrap.
    const std::span<const uint8_t> value = start + length <= held.size()
                                               ? held.subspan(static_cast<size_t>(start), length)
                                               : buffers.value(held, start, length);
    const size_t digits = buffers.text(value);
    if (!visitor.command(index, buffers.text(), digits)) {
      return {.status = WalkStatus::kStopped, .index = index, .count = index};
    }
  }
  return {.status = WalkStatus::kDone, .count = limits.count};
}

}  // namespace trel

#endif  // TREL_SRC_PACKAGE_COMMAND_WALK_IMPL_H_
