// Fuzzes the texts `ccm key` takes: any bytes are taken exactly when they are a Java string
// written as UTF-8 or as modified UTF-8, and the bytes handed to the library are that string in
// modified UTF-8, as the phone hands it over. A refusal names the offset where the text stops
// being either: everything before it is still a text, that byte added is none.
//
// Input: the text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "input/key_text.h"

namespace {

using Units = std::vector<uint16_t>;  // the Java string: UTF-16 code units

uint8_t at(std::string_view text, size_t i) { return static_cast<uint8_t>(text[i]); }

// UTF-8 as Unicode defines its well-formed byte sequences: 00-7F; C2-DF 80-BF; E0 A0-BF 80-BF;
// E1-EC 80-BF 80-BF; ED 80-9F 80-BF; EE-EF 80-BF 80-BF; F0 90-BF 80-BF 80-BF; F1-F3 80-BF
// 80-BF 80-BF; F4 80-8F 80-BF 80-BF.
std::optional<Units> fromUtf8(std::string_view text) {
  struct Row {
    uint8_t leadFrom, leadTo, secondFrom, secondTo;
    int length;
  };
  static constexpr Row kRows[] = {
      {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
      {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
      {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  Units units;
  for (size_t i = 0; i < text.size();) {
    const Row* row = nullptr;
    for (const Row& r : kRows) {
      if (at(text, i) >= r.leadFrom && at(text, i) <= r.leadTo) row = &r;
    }
    if (row == nullptr || i + static_cast<size_t>(row->length) > text.size()) return std::nullopt;
    uint32_t point = row->length == 1 ? at(text, i) : at(text, i) & (0x7F >> row->length);
    for (int k = 1; k < row->length; ++k) {
      const uint8_t b = at(text, i + static_cast<size_t>(k));
      const bool fits = k == 1 ? (b >= row->secondFrom && b <= row->secondTo) : (b & 0xC0) == 0x80;
      if (!fits) return std::nullopt;
      point = (point << 6) | (b & 0x3F);
    }
    if (point >= 0x10000) {
      units.push_back(static_cast<uint16_t>(0xD800 + ((point - 0x10000) >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(point));
    }
    i += static_cast<size_t>(row->length);
  }
  return units;
}

// Modified UTF-8 as the JNI writes a String: each UTF-16 unit on its own, 01-7F in one byte,
// 0000 and 0080-07FF in two, 0800-FFFF in three; never a 00 byte, never four bytes; and the
// units must be a Java string a phone holds: surrogates only as a high one then a low one.
std::optional<Units> fromModified(std::string_view text) {
  Units units;
  for (size_t i = 0; i < text.size();) {
    const uint8_t lead = at(text, i);
    const auto continuation = [&](size_t k) {
      return i + k < text.size() && (at(text, i + k) & 0xC0) == 0x80;
    };
    if (lead >= 0x01 && lead <= 0x7F) {
      units.push_back(lead);
      i += 1;
    } else if ((lead & 0xE0) == 0xC0 && continuation(1)) {
      const uint16_t unit = static_cast<uint16_t>(((lead & 0x1F) << 6) | (at(text, i + 1) & 0x3F));
      if (unit != 0 && unit < 0x80) return std::nullopt;
      units.push_back(unit);
      i += 2;
    } else if ((lead & 0xF0) == 0xE0 && continuation(1) && continuation(2)) {
      const uint16_t unit = static_cast<uint16_t>(
          ((lead & 0x0F) << 12) | ((at(text, i + 1) & 0x3F) << 6) | (at(text, i + 2) & 0x3F));
      if (unit < 0x800) return std::nullopt;
      units.push_back(unit);
      i += 3;
    } else {
      return std::nullopt;
    }
  }
  for (size_t k = 0; k < units.size(); ++k) {
    const bool high = units[k] >= 0xD800 && units[k] <= 0xDBFF;
    const bool low = units[k] >= 0xDC00 && units[k] <= 0xDFFF;
    if (low) return std::nullopt;
    if (high) {
      if (k + 1 == units.size() || units[k + 1] < 0xDC00 || units[k + 1] > 0xDFFF) {
        return std::nullopt;
      }
      ++k;
    }
  }
  return units;
}

std::optional<Units> javaString(std::string_view text) {
  if (std::optional<Units> units = fromModified(text)) return units;
  return fromUtf8(text);
}

std::string modifiedUtf8(const Units& units) {
  std::string out;
  for (const uint16_t unit : units) {
    if (unit >= 0x01 && unit <= 0x7F) {
      out += static_cast<char>(unit);
    } else if (unit <= 0x7FF) {
      out += static_cast<char>(0xC0 | (unit >> 6));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (unit >> 12));
      out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<Units> model = javaString(text);
  ccm::KeyTextError error{0, ""};
  const std::optional<std::string> phone = ccm::phoneForm(text, &error);
  TREL_FUZZ_REQUIRE(phone.has_value() == model.has_value());
  if (phone) {
    TREL_FUZZ_REQUIRE(*phone == modifiedUtf8(*model));
    return 0;
  }
  TREL_FUZZ_REQUIRE(error.offset < size && !error.message.empty());
  TREL_FUZZ_REQUIRE(javaString(text.substr(0, error.offset)).has_value());
  TREL_FUZZ_REQUIRE(!javaString(text.substr(0, error.offset + 1)).has_value());
  return 0;
}
