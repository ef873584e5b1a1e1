/*
 * Converts between hex text and bytes. parseHexLines cuts a text into lines, drops what follows a
 * '#' and gives the rest to parseHex, which reads digit pairs and reports a wrong character by its
 * 1-based column; parseHexLines then adds the line number. toHex goes the other way.
 */
#include "input/hex.h"

#include "input/text_lines.h"
#include "package/hex_text.h"

namespace ccm {
namespace {

// A newline is not among these, so parseHex refuses text of several lines; '\r' is, which lets
// lines ending in CRLF through.
bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ':' || c == ',' || c == '\r'; }

std::string describe(char c) {
  // Without the cast a char above 0x7F could be negative and index kDigits out of range.
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) return std::string("'") + c + "'";
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("byte 0x") + kDigits[byte >> 4] + kDigits[byte & 0x0F];
}

}  // namespace

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Bytes> parseHex(std::string_view text, HexError* error,
                              std::vector<size_t>* columns) {
  Bytes bytes;
  int high = -1;          // the first digit of a byte under way
  size_t highColumn = 0;  // where that digit stands
  bool prefixed = false;  // a 0x prefix was just read
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A 0x prefix stands right before a byte's first digit: "0x" alone is no byte, and in "0x0x1"
    // the second "0x" is the byte 0 and an 'x'.
    if (high < 0 && !prefixed && c == '0' && i + 2 < text.size() &&
        (text[i + 1] == 'x' || text[i + 1] == 'X') && hexDigitValue(text[i + 2]) >= 0) {
      // Steps over the '0', and the loop's own increment over the 'x': "0x4F" yields 4F with
      // column 3, where the 4 stands.
      ++i;
      prefixed = true;
      continue;
    }
    prefixed = false;
    const int value = hexDigitValue(c);
    if (value >= 0) {
      if (high < 0) {
        high = value;
        highColumn = i + 1;
      } else {
        bytes.push_back(static_cast<uint8_t>(high * 16 + value));
        // Columns are appended as bytes complete, so those added before an error stay in the
        // vector.
        if (columns != nullptr) columns->push_back(highColumn);
        high = -1;
      }
      continue;
    }
    if (!isSeparator(c)) {
      *error = {i + 1, describe(c) + " is not a hex digit"};
      return std::nullopt;
    }
    // A separator may not split a byte: "4 F" is refused at column 1.
    if (high >= 0) {
      *error = {highColumn, "hex digit without a partner (bytes are two digits each)"};
      return std::nullopt;
    }
  }
  if (high >= 0) {
    *error = {highColumn, "hex digit without a partner (bytes are two digits each)"};
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::vector<HexLine>> parseHexLines(std::string_view text, HexFileError* error) {
  std::vector<HexLine> lines;
  TextLines walk(text);
  while (const std::optional<TextLine> line = walk.next()) {
    // Without a '#', find answers npos and substr keeps the whole line.
    const std::string_view hex = line->text.substr(0, line->text.find('#'));
    HexError lineError;
    std::optional<Bytes> bytes = parseHex(hex, &lineError);
    if (!bytes) {
      *error = {line->number, lineError.column, lineError.message};
      return std::nullopt;
    }
    // Blank and comment-only lines are left out, so a text without hex gives an empty vector, not
    // nullopt.
    if (!bytes->empty()) lines.push_back({line->number, std::move(*bytes)});
  }
  return lines;
}

std::string toHex(const uint8_t* bytes, size_t count) {
  std::string text(trel::hexTextSize(count), '\0');
  text.resize(trel::writeHexText({bytes, count}, text.data()));
  return text;
}

}  // namespace ccm
