#include "package/command_walk.h"

#include <cstdint>

#include "package/command_walk_impl.h"
#include "trelagent.h"

namespace trel {

CommandElement decodeCommandElement(const ZeroExtended& stream, uint64_t offset) {
  // The tag byte is not read.
  return detail::decodeWith(offset, [&](unsigned i) { return stream.at(offset + 1 + i); });
}

template WalkResult walkStream(std::span<const uint8_t>, uint32_t, CommandVisitor&, NoTrace);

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
