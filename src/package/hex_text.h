// Hex text of command bytes: two upper-case digits per byte, exactly what "%02X" writes, made
// without a formatted print: 16 bytes at a time with SIMD where the ABI has it (SSSE3 on x86-64,
// checked once at load when the build does not assume it; NEON on arm64), by a digit-pair table
// elsewhere and for the shortest values.
#ifndef TREL_SRC_PACKAGE_HEX_TEXT_H_
#define TREL_SRC_PACKAGE_HEX_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace trel {

// hexTextSize is the room the text of `byteCount` bytes needs: two digits a byte and the NUL.
constexpr size_t hexTextSize(size_t byteCount) { return 2 * byteCount + 1; }

// writeHexText writes the 2 * bytes.size() digits of `bytes` to out[0...] and a NUL after them;
// an empty span writes only the NUL. `out` must hold hexTextSize(bytes.size()) characters. Only
// bytes.size() bytes are read and only the text and its NUL are written. Returns the number of
// digits written.
size_t writeHexText(std::span<const uint8_t> bytes, char* out);

// writeHexText takes the SIMD form where hexSimdAvailable() is true. writeHexTextTable is the
// table form it takes otherwise and for the shortest values, for tests and benchmarks to compare.
size_t writeHexTextTable(std::span<const uint8_t> bytes, char* out);
bool hexSimdAvailable();

}  // namespace trel

#endif  // TREL_SRC_PACKAGE_HEX_TEXT_H_
