#include "input/shown_text.h"

#include <cstdint>
#include <cstdio>

namespace ccm {
namespace {

// The length of the well-formed UTF-8 sequence at `at` (no overlong form, no surrogate, at most
// U+10FFFF), or 0.
size_t sequenceLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[at + k]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// The bidirectional control the well-formed sequence at `at` encodes (U+202A to U+202E, the
// embeddings and overrides, and U+2066 to U+2069, the isolates: each makes a terminal show the
// text after it in another order than it has), or 0.
unsigned bidiControl(std::string_view text, size_t at, size_t length) {
  if (length != 3 || static_cast<uint8_t>(text[at]) != 0xE2) return 0;
  const unsigned codePoint = 0x2000 | ((static_cast<uint8_t>(text[at + 1]) & 0x3Fu) << 6) |
                             (static_cast<uint8_t>(text[at + 2]) & 0x3Fu);
  const bool embedding = codePoint >= 0x202A && codePoint <= 0x202E;
  const bool isolate = codePoint >= 0x2066 && codePoint <= 0x2069;
  return embedding || isolate ? codePoint : 0;
}

std::string escaped(const char* pattern, unsigned value) {
  char text[8];
  (void)std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace

std::string shownText(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<uint8_t>(text[at]);
    const size_t length = sequenceLength(text, at);
    if (length == 0) {
      out += escaped("\\x%02X", lead);
      ++at;
      continue;
    }
    if (length == 2 && lead == 0xC2 && static_cast<uint8_t>(text[at + 1]) < 0xA0) {
      out += escaped("\\u%04x", static_cast<uint8_t>(text[at + 1]));  // C1: U+0080 to U+009F
    } else if (const unsigned bidi = bidiControl(text, at, length); bidi != 0) {
      out += escaped("\\u%04x", bidi);
    } else if (length > 1) {
      out.append(text.substr(at, length));
    } else {
      switch (lead) {
        case '\b':
          out += "\\b";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\\':
          out += "\\\\";
          break;
        default:
          if (lead < 0x20 || lead == 0x7F) {
            out += escaped("\\u%04x", lead);
          } else {
            out += static_cast<char>(lead);
          }
      }
    }
    at += length;
  }
  return out;
}

}  // namespace ccm
