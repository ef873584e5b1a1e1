// The length field of an element: its first byte L says how the length is written. Both the
// element reader and the command walk decode it from these constants.
#ifndef TREL_SRC_PACKAGE_LENGTH_FORM_H_
#define TREL_SRC_PACKAGE_LENGTH_FORM_H_

#include <cstdint>

namespace trel {

// 00 to 7F: L is the length itself.
inline constexpr uint8_t kLongestShortLength = 0x7F;
// 81 to 83: L - 80 length bytes follow, most significant first.
inline constexpr uint8_t kOneLengthByte = 0x81;
inline constexpr uint8_t kThreeLengthBytes = 0x83;
// 80 and 84 to FF are neither. The element reader reads them as an empty value that starts at L;
// the command walk reads L as the length, skips the byte after it, and finds the value there.

constexpr bool isShortLength(uint8_t first) { return first <= kLongestShortLength; }
constexpr bool isLongLength(uint8_t first) {
  return first >= kOneLengthByte && first <= kThreeLengthBytes;
}
// longLengthBytes: how many length bytes follow a long-form L (1 to 3).
constexpr unsigned longLengthBytes(uint8_t first) { return first - kOneLengthByte + 1u; }

}  // namespace trel

#endif  // TREL_SRC_PACKAGE_LENGTH_FORM_H_
