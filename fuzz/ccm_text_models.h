// Models of the text forms the ccm tool reads, written from the forms as the tool's help and the
// README describe them; they share no code with the tool's readers.
//
// Hex as people paste it: bytes of two hex digits (either case); between bytes any run of the
// separators space, tab, ':', ',' and CR; a byte may carry a "0x" or "0X" prefix right before its
// first digit. Nothing else.
#ifndef TREL_FUZZ_CCM_TEXT_MODELS_H_
#define TREL_FUZZ_CCM_TEXT_MODELS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace trel::fuzz {

struct HexModel {
  bool ok = true;
  std::vector<uint8_t> bytes;
  size_t column = 0;    // of the error, from 1
  bool lonely = false;  // the error is a digit without its partner (else: a character that is
                        // no digit)
};

inline bool isHexSeparator(char c) {
  return c == ' ' || c == '\t' || c == ':' || c == ',' || c == '\r';
}

inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return 10 + c - 'a';
  if (c >= 'A' && c <= 'F') return 10 + c - 'A';
  return -1;
}

// modelHex reads `text` token by token: a token is a run of characters between separators and
// must be a sequence of bytes, each "0x"-prefixed or not. The first error from the left counts.
inline HexModel modelHex(std::string_view text) {
  HexModel model;
  size_t at = 0;
  while (at < text.size()) {
    if (isHexSeparator(text[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < text.size() && !isHexSeparator(text[end])) ++end;
    for (size_t p = at; p < end; p += 2) {
      if (text[p] == '0' && p + 2 < end && (text[p + 1] == 'x' || text[p + 1] == 'X') &&
          hexValue(text[p + 2]) >= 0) {
        p += 2;
      }
      if (hexValue(text[p]) < 0) return {false, {}, p + 1, false};
      if (p + 1 == end) return {false, {}, p + 1, true};
      if (hexValue(text[p + 1]) < 0) return {false, {}, p + 2, false};
      model.bytes.push_back(static_cast<uint8_t>(hexValue(text[p]) * 16 + hexValue(text[p + 1])));
    }
    at = end;
  }
  return model;
}

}  // namespace trel::fuzz

#endif  // TREL_FUZZ_CCM_TEXT_MODELS_H_
