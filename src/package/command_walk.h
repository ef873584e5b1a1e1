// The script stream: a run of one-command elements (one tag byte, a length field of 1 to 4 bytes,
// the value), and the walk that turns the stream into command texts in stream order.
#ifndef TREL_SRC_PACKAGE_COMMAND_WALK_H_
#define TREL_SRC_PACKAGE_COMMAND_WALK_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/zero_extended.h"
#include "package/format.h"
#include "package/hex_text.h"
#include "package/trace.h"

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
// reported to `trace` (CommandEvent, ZerosEvent) in stream positions. Defined in
// command_walk_impl.h.
template <typename Trace = NoTrace>
WalkResult walkStream(std::span<const uint8_t> held, uint32_t streamLength, CommandVisitor& visitor,
                      Trace trace = {});
extern template WalkResult walkStream(std::span<const uint8_t>, uint32_t, CommandVisitor&, NoTrace);

}  // namespace trel

#endif  // TREL_SRC_PACKAGE_COMMAND_WALK_H_
