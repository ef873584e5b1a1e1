// Bytes for expected values written out by hand: hex texts and plain texts as byte vectors.
#ifndef TREL_TESTS_SUPPORT_TEST_BYTES_H_
#define TREL_TESTS_SUPPORT_TEST_BYTES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trel::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// fromHex turns "0a1B..." into bytes; the expected digests are written this way.
inline Bytes fromHex(std::string_view hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

}  // namespace trel::testing

#endif  // TREL_TESTS_SUPPORT_TEST_BYTES_H_
