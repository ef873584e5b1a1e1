// Hex text of command bytes: two upper-case digits per byte, exactly what "%02X" writes, made by
// table lookup instead of a formatted print per byte.
#ifndef TREL_SRC_CCM_HEX_TEXT_H_
#define TREL_SRC_CCM_HEX_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace trel {

// hexTextSize is the room the text of `byteCount` bytes needs: two digits a byte and the NUL.
constexpr size_t hexTextSize(size_t byteCount) { return 2 * byteCount + 1; }

// writeHexText writes the 2 * bytes.size() digits of `bytes` to out[0...] and a NUL after them;
// an empty span writes only the NUL. `out` must hold hexTextSize(bytes.size()) characters.
// Returns the number of digits written.
size_t writeHexText(std::span<const uint8_t> bytes, char* out);

}  // namespace trel

#endif  // TREL_SRC_CCM_HEX_TEXT_H_
