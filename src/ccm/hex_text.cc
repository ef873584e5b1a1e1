#include "ccm/hex_text.h"

#include <array>

#include "trelagent.h"

namespace trel {
namespace {

// The two digits of every byte value, byte b at [2b, 2b + 1], built when compiling.
constexpr std::array<char, 512> kDigitPairs = [] {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<char, 512> pairs{};
  for (size_t b = 0; b < 256; ++b) {
    pairs[2 * b] = kDigits[b >> 4];
    pairs[2 * b + 1] = kDigits[b & 0x0F];
  }
  return pairs;
}();

}  // namespace

size_t writeHexText(std::span<const uint8_t> bytes, char* out) {
  char* next = out;
  for (const uint8_t b : bytes) {
    const size_t pair = size_t{2} * b;
    *next++ = kDigitPairs[pair];
    *next++ = kDigitPairs[pair + 1];
  }
  *next = '\0';
  return static_cast<size_t>(next - out);
}

}  // namespace trel

extern "C" void bytes2charArray(const uint8_t* bytes, int32_t length, char* out) {
  // Nothing to render, or nowhere to put it: out is left exactly as it was, not even a NUL.
  if (bytes == nullptr || length < 1 || out == nullptr) return;
  trel::writeHexText({bytes, static_cast<size_t>(length)}, out);
}
