// Bytes for expected values written out by hand: hex texts and plain texts as byte vectors.
#ifndef TREL_TESTS_SUPPORT_TEST_BYTES_H_
#define TREL_TESTS_SUPPORT_TEST_BYTES_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace trel::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// fromHex reads hex digit pairs in either case; spaces may stand anywhere ("37 0B 3F50"). The
// expected digests and hand-written packages are given this way, so a typo must not go unseen:
// any other character, or an odd number of digits, throws std::invalid_argument naming the text
// (GoogleTest reports it as a failure of the test that asked).
inline Bytes fromHex(std::string_view text) {
  const auto refuse = [text](const char* what) {
    throw std::invalid_argument("fromHex(\"" + std::string(text) + "\"): " + what);
  };
  const auto digit = [&refuse](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    refuse("not a hex digit");
    return 0;
  };
  Bytes bytes;
  int high = -1;
  for (char c : text) {
    if (c == ' ') continue;
    if (high < 0) {
      high = digit(c);
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + digit(c)));
      high = -1;
    }
  }
  if (high >= 0) refuse("odd number of digits");
  return bytes;
}

// hex writes bytes as upper-case digit pairs with nothing between them, the way command texts
// and the tools print them.
inline std::string hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

}  // namespace trel::testing

#endif  // TREL_TESTS_SUPPORT_TEST_BYTES_H_
