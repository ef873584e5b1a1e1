// Hex as people paste it: upper or lower case digits, with spaces, tabs, colons, commas or a 0x
// prefix between bytes ("00 A4 04 00", "00:a4:04:00", "0x00 0xA4", "00A40400"). Every error
// names the column (and for a file the line) where it is.
#ifndef CCM_INPUT_HEX_H_
#define CCM_INPUT_HEX_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ccm {

using Bytes = std::vector<uint8_t>;

// HexError: what is wrong with a hex text and where; columns count from 1.
struct HexError {
  size_t column;
  std::string message;
};

// parseHex reads `text` as bytes. Separators may stand only between bytes: a digit left alone
// (an odd digit count between two separators, or at the end) is an error, as is any character
// that is neither a digit nor a separator. On an error it answers nullopt and fills *error. When
// `columns` is given, it gets the column (from 1) of each byte's first digit.
std::optional<Bytes> parseHex(std::string_view text, HexError* error,
                              std::vector<size_t>* columns = nullptr);

// HexLine: one APDU of a commands file and the line it stands on.
struct HexLine {
  size_t line;
  Bytes bytes;
};

// HexFileError: what is wrong with a line of a commands file.
struct HexFileError {
  size_t line;
  size_t column;
  std::string message;
};

// parseHexLines reads a commands file: one APDU a line, the lines as input/text_lines.h takes them
// (after a UTF-8 byte order mark; ending at LF, CRLF or CR); blank lines are skipped, and a '#'
// starts a comment that runs to the end of its line. On an error it answers nullopt and fills
// *error.
std::optional<std::vector<HexLine>> parseHexLines(std::string_view text, HexFileError* error);

// hexDigitValue answers the value of a hex digit (either case), or -1 for any other character.
int hexDigitValue(char c);

// toHex writes bytes as upper-case hex digits with nothing between them.
std::string toHex(const uint8_t* bytes, size_t count);
inline std::string toHex(const Bytes& bytes) { return toHex(bytes.data(), bytes.size()); }
// hexByte writes one byte as two upper-case hex digits ("0A").
inline std::string hexByte(uint8_t value) { return toHex(&value, 1); }

}  // namespace ccm

#endif  // CCM_INPUT_HEX_H_
