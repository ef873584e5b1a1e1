// Fuzzes parseBERTLV: the reader must never read at or past dataLen of the buffer it was given; a
// failed read leaves cursor and record as they were, a successful one moves the cursor to the
// value (entering) or past it (skipping).
// Input: mode, a tag selector, a start position, then the buffer itself (exactly that many bytes
// on the heap, so ASan sees any read past it).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "trel_host/host_platform.h"
#include "trelagent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 4) return 0;
  static constexpr uint32_t kTags[] = {0x37, 0x3F50, 0x3F31, 0x3F36, 0x3F40, 0x3F51,
                                       0x38, 0x00,   0xFF,   0x100,  0xFFFF, 0x10000};
  const uint8_t mode = input[0] & 1;
  const uint32_t tag = kTags[input[1] % (sizeof kTags / sizeof kTags[0])];
  uint32_t cursor = input[2] == 0xFF ? 0xFFFFFFF0u + (input[3] & 0x0F) : input[3];
  const size_t dataLen = size - 4;
  auto data = std::make_unique<uint8_t[]>(dataLen == 0 ? 1 : dataLen);
  std::memcpy(data.get(), input + 4, dataLen);

  BERTLVParseResult result{0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u};
  const uint32_t before = cursor;
  const int32_t status =
      parseBERTLV(mode, data.get(), &cursor, static_cast<uint32_t>(dataLen), tag, &result);
  if (status != 0) {
    // A failed read leaves the cursor and the record as they were.
    if (cursor != before || result.tag != 0xA5A5A5A5u || result.length != 0xA5A5A5A5u ||
        result.valueOffset != 0xA5A5A5A5u) {
      __builtin_trap();
    }
  } else {
    if (result.tag != tag || result.length > 0xFFFFFF) __builtin_trap();
    // Entering stops at the value; skipping passes it (a position past 32 bits stays at the top).
    const uint64_t past =
        std::min<uint64_t>(uint64_t{result.valueOffset} + result.length, 0xFFFFFFFFu);
    if (cursor != (mode == 1 ? past : result.valueOffset)) __builtin_trap();
  }
  trelHostLogClear();
  return 0;
}
