// The script stream: a run of one-command elements (one tag byte, a length field of 1 to 4 bytes,
// the value), and the walk that turns the stream into command texts in stream order.
#ifndef TREL_SRC_CCM_COMMAND_WALK_H_
#define TREL_SRC_CCM_COMMAND_WALK_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/wipe.h"
#include "base/zero_extended.h"
#include "ccm/format.h"
#include "ccm/hex_text.h"
#include "ccm/length_form.h"
#include "ccm/trace.h"

namespace trel {

// The walk's limits (kMaxCommandValue, kMaxCommands) and buffer sizes are in format.h.
static_assert(kCommandValueBufferSize == kMaxCommandValue + 1);
static_assert(kCommandTextBufferSize >= hexTextSize(kMaxCommandValue) + 1);

// One decoded command element. Positions count from the start of the stream.
struct CommandElement {
  uint64_t valueStart;   // the value's first byte
  uint32_t valueLength;  // 0 to 16777215
  uint32_t size;         // tag, length field and value: the next element starts `size` bytes on
};

// decodeCommandElement decodes the element whose tag byte is at `offset`. The tag is not read.
// The first length byte L decides: 00-7F is the length itself, value at +2; 81, 82 and 83 are
// followed by 1, 2 or 3 length bytes, most significant first, value at +3, +4, +5; 80 and 84-FF
// are themselves the length, the byte after L is skipped and the value is at +3. Bytes past the
// end of `stream` read as zero.
CommandElement decodeCommandElement(const ZeroExtended& stream, uint64_t offset);

// CommandVisitor receives the command texts of a walk. No virtual function is pure, all are
// defined here, and the class is never deleted through a base pointer: the library's objects are
// built without RTTI and link no C++ runtime, so the class needs no pure-virtual handler and no
// operator delete, and its type_info is made wherever a class derived from it needs one (with a
// virtual function defined in a file of the library, only that file, built without RTTI, would
// make it).
class CommandVisitor {
 public:
  // command gets command `index` (from 0, in stream order) as `length` upper-case hex digits
  // followed by a NUL; "" for an empty value. The text lives only during the call. Returning
  // false stops the walk; a visitor that does not override it takes no command.
  virtual bool command(uint32_t /*index*/, const char* /*text*/, size_t /*length*/) {
    return false;
  }

 protected:
  ~CommandVisitor() = default;
};

enum class WalkStatus {
  kDone,             // every command was handed over
  kValueTooLong,     // a command's value is longer than kMaxCommandValue; nothing handed over
  kTooManyCommands,  // the stream holds more than kMaxCommands commands; nothing handed over
  kStopped,          // the visitor returned false
};

struct WalkResult {
  WalkStatus status;
  uint32_t index = 0;        // kValueTooLong: the long command; kStopped: the command refused
  uint32_t valueLength = 0;  // kValueTooLong: that command's value length
  uint32_t count = 0;        // kDone, kStopped: commands handed over; kTooManyCommands: commands
                             // in the stream
};

// walkStream walks a script stream of `streamLength` bytes whose bytes lie in `held`: positions
// past held's end read as zero, whether before or after the stream's end. An element is decoded
// wherever its tag byte lies before the stream's end; its length field and value may run on past
// it, and past `held`. Nothing outside `held` is read.
//
// The whole stream is first checked against the limits, so a refused stream hands the visitor
// nothing: a secure element must never get half a script. Then each command's text is handed
// over in order. A value that lies inside `held` is rendered from where it lies; only one that
// runs past `held` is first copied, with its zeros, into the walk's value buffer. The walk's
// buffers are wiped, as far as they were written, before it returns. Each command decoded is
// reported to `trace` (CommandEvent, ZerosEvent) in stream positions.
template <typename Trace>
WalkResult walkStream(std::span<const uint8_t> held, uint32_t streamLength, CommandVisitor& visitor,
                      Trace trace);
extern template WalkResult walkStream(std::span<const uint8_t>, uint32_t, CommandVisitor&, NoTrace);

// walkStream without a trace.
WalkResult walkStream(std::span<const uint8_t> held, uint32_t streamLength,
                      CommandVisitor& visitor);

// walkCommands walks the stream held in the first `streamLength` bytes of `region` (a length past
// the region counts as the region's size). Values may run on past the stream into the rest of the
// region, and whatever they claim beyond the region reads as zero. It is walkStream(region,
// min(streamLength, region.size())).
WalkResult walkCommands(std::span<const uint8_t> region, uint32_t streamLength,
                        CommandVisitor& visitor);

// ---- Definition ---------------------------------------------------------------------------------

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

// reportCommand tells the trace of command `index` at `offset`, and of the zeros it took past the
// held bytes: its length bytes (L, and the 1 to 3 after a long-form L) and its value.
template <typename Trace>
void reportCommand(const ZeroExtended& view, uint32_t index, uint64_t offset,
                   const CommandElement& element, Trace trace) {
  const uint64_t held = view.size();
  const uint64_t headerEnd = isLongLength(view.at(offset + 1)) ? element.valueStart : offset + 2;
  const uint64_t valueEnd = element.valueStart + element.valueLength;
  const uint64_t zeros =
      trace.zerosInStream(offset + 1, headerEnd, held, ZerosReason::kCommandHeader) +
      trace.zerosInStream(element.valueStart, valueEnd, held, ZerosReason::kCommandValue);
  trace.command({index, trace.stream(offset, offset + element.size),
                 trace.stream(element.valueStart, valueEnd), static_cast<uint32_t>(zeros)});
}

// Checks every element against the limits without copying anything, and plans the commands.
template <typename Trace>
WalkResult checkLimits(std::span<const uint8_t> held, const ZeroExtended& view, uint64_t end,
                       CommandPlan& plan, Trace trace) {
  uint32_t count = 0;
  for (uint64_t offset = 0; offset < end; ++count) {
    const CommandElement element = decodeHeld(held, view, offset);
    if constexpr (Trace::kEnabled) reportCommand(view, count, offset, element, trace);
    // Past the list's last entry only the count matters: it is what the refusal reports.
    if (count < kMaxCommands) {
      if (element.valueLength > kMaxCommandValue) {
        return {.status = WalkStatus::kValueTooLong,
                .index = count,
                .valueLength = element.valueLength};
      }
      plan.start[count] = element.valueStart;
      plan.length[count] = static_cast<uint16_t>(element.valueLength);
      plan.longest = std::max(plan.longest, element.valueLength);
    }
    offset += element.size;
  }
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
    // A start below 2^32 + 5 and a length of at most 505: the sum cannot wrap.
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

#endif  // TREL_SRC_CCM_COMMAND_WALK_H_
