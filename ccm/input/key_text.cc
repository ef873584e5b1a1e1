/*
 * Checks that a text is UTF-8 or modified UTF-8 throughout and rewrites it as modified UTF-8.
 * readSequence judges one sequence at a time and says which form allows it; phoneForm keeps track
 * of the forms still possible, fails once neither is left, and copies or converts each sequence as
 * it goes. The output is built in the same pass, so an error discards what was written so far.
 */
#include "input/key_text.h"

#include <cstdint>

namespace ccm {
namespace {

// Which of the two forms a sequence belongs to.
enum class Form { kBoth, kUtf8Only, kModifiedOnly };

// length counts input bytes. A surrogate pair is one sequence of 6, so phoneForm steps over both
// halves together.
struct Sequence {
  size_t length = 0;  // 0: not well formed; `problem` says why
  Form form = Form::kBoth;
  const char* problem = "";
};

// A position past the end answers false, so callers may probe beyond the text.
bool continues(std::string_view text, size_t at) {
  return at < text.size() && (static_cast<uint8_t>(text[at]) & 0xC0) == 0x80;
}

uint8_t byteAt(std::string_view text, size_t at) { return static_cast<uint8_t>(text[at]); }

// readSequence reads the sequence that starts at `at`.
Sequence readSequence(std::string_view text, size_t at) {
  const uint8_t lead = byteAt(text, at);
  if (lead == 0x00) return {1, Form::kUtf8Only, ""};  // modified UTF-8 writes it C0 80
  if (lead < 0x80) return {1, Form::kBoth, ""};
  if (lead < 0xC0) return {0, Form::kBoth, "a continuation byte that continues no sequence"};
  if (lead == 0xC0 || lead == 0xC1) {
    if (lead == 0xC0 && at + 1 < text.size() && byteAt(text, at + 1) == 0x80) {
      return {2, Form::kModifiedOnly, ""};
    }
    return {0, Form::kBoth, "an overlong form (only C0 80, for U+0000, is taken)"};
  }
  if (lead >= 0xF5) return {0, Form::kBoth, "a byte that is never in UTF-8"};
  const size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // Once this loop has passed, all length bytes exist, so the reads below need no bounds check.
  for (size_t k = 1; k < length; ++k) {
    if (!continues(text, at + k)) return {0, Form::kBoth, "a sequence cut short"};
  }
  const uint8_t second = byteAt(text, at + 1);
  // After E0 a second byte below A0 gives a value under U+0800, and after F0 one below 90 gives a
  // value under U+10000; both fit in fewer bytes.
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xF0 && second < 0x90)) {
    return {0, Form::kBoth, "an overlong form (only C0 80, for U+0000, is taken)"};
  }
  if (lead == 0xF4 && second > 0x8F) return {0, Form::kBoth, "a character past U+10FFFF"};
  if (length == 4) return {4, Form::kUtf8Only, ""};
  if (lead == 0xED && second >= 0xB0) {
    return {0, Form::kBoth, "a low surrogate without a high one before it"};
  }
  if (lead == 0xED && second >= 0xA0) {
    // A high surrogate is taken only with the low one that must follow it.
    const size_t low = at + 3;
    if (low + 2 < text.size() && byteAt(text, low) == 0xED && continues(text, low + 1) &&
        byteAt(text, low + 1) >= 0xB0 && continues(text, low + 2)) {
      return {6, Form::kModifiedOnly, ""};
    }
    return {0, Form::kBoth, "a high surrogate without a low one after it"};
  }
  return {length, Form::kBoth, ""};
}

// Writes a 16-bit unit of 0x0800 or more as three bytes: D83D becomes ED A0 BD.
void appendThreeBytes(std::string& out, uint32_t unit) {
  out += static_cast<char>(0xE0 | (unit >> 12));
  out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (unit & 0x3F));
}

}  // namespace

std::optional<std::string> phoneForm(std::string_view text, KeyTextError* error) {
  std::string out;
  bool maybeUtf8 = true;
  bool maybeModified = true;
  for (size_t at = 0; at < text.size();) {
    const Sequence sequence = readSequence(text, at);
    if (sequence.length == 0) {
      *error = {at, sequence.problem};
      return std::nullopt;
    }
    // Each sequence can rule out one form, and a form once ruled out stays so. Sequences valid in
    // both leave the flags alone.
    if (sequence.form == Form::kUtf8Only) maybeModified = false;
    if (sequence.form == Form::kModifiedOnly) maybeUtf8 = false;
    if (!maybeUtf8 && !maybeModified) {
      *error = {at,
                sequence.form == Form::kUtf8Only
                    ? "UTF-8 after modified UTF-8's C0 80 or surrogates: one form a text"
                    : "modified UTF-8 after UTF-8's 00 or four-byte sequences: one form a text"};
      return std::nullopt;
    }
    if (sequence.form != Form::kUtf8Only) {
      out.append(text.substr(at, sequence.length));
    } else if (sequence.length == 1) {
      out += "\xC0\x80";
    } else {
      // A four-byte sequence, the only other kind that is UTF-8 alone. F0 9F 98 80 is U+1F600: the
      // offset F600 splits into D83D and DE00, written as ED A0 BD ED B8 80.
      uint32_t point = byteAt(text, at) & 0x07u;
      for (size_t k = 1; k < 4; ++k) point = (point << 6) | (byteAt(text, at + k) & 0x3Fu);
      const uint32_t offset = point - 0x10000;
      appendThreeBytes(out, 0xD800 + (offset >> 10));
      appendThreeBytes(out, 0xDC00 + (offset & 0x3FF));
    }
    at += sequence.length;
  }
  return out;
}

}  // namespace ccm
