#include "base/modified_utf8.h"

#include <cstddef>

namespace trel {
namespace {

bool isContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

bool isModifiedUtf8(std::span<const uint8_t> bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t lead = bytes[i];
    if (lead >= 0x01 && lead <= 0x7F) {
      i += 1;
      continue;
    }
    if ((lead & 0xE0) == 0xC0) {
      if (i + 1 >= bytes.size() || !isContinuation(bytes[i + 1])) return false;
      // C0 80 is how modified UTF-8 writes U+0000; every other C0 or C1 lead is overlong.
      if (lead < 0xC2 && !(lead == 0xC0 && bytes[i + 1] == 0x80)) return false;
      i += 2;
      continue;
    }
    if ((lead & 0xF0) == 0xE0) {
      if (i + 2 >= bytes.size() || !isContinuation(bytes[i + 1]) || !isContinuation(bytes[i + 2])) {
        return false;
      }
      if (lead == 0xE0 && bytes[i + 1] < 0xA0) return false;  // overlong: below U+0800
      i += 3;
      continue;
    }
    return false;  // a zero byte, a stray continuation byte, or a four-byte (or longer) lead
  }
  return true;
}

}  // namespace trel
