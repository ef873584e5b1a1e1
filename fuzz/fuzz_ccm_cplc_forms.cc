// Fuzzes how ccm takes a CPLC (--cplc, --cplc-file, --allow, `ccm cplc`) and reads it: any bytes,
// written as hex, or any text of hex lines, are taken exactly when they are one of the three forms
// (the 42 bytes; 9F7F 2A and the 42 bytes; that and 9000), and the breakdown has the 18 fields of
// the standard layout, end to end over the 42 bytes, with each YDDD date read as a model of the
// calendar reads it against any reference day.
//
// Input: a flag byte (bit 0: the rest is the text itself, else bytes the target writes as hex
// with the separator that bits 1-3 choose), two bytes of the reference day (days after
// 1970-01-01), then the CPLC's bytes or text.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ccm_text_models.h"
#include "fuzz_support.h"
#include "input/cplc_fields.h"
#include "input/cplc_text.h"
#include "input/hex.h"

namespace {

using trel::fuzz::Bytes;

// ---- the calendar, from its rules: a year of 365 days, 366 in a leap year (every fourth year,
// but not a century's unless it is a fourth century's).

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
int daysInYear(int year) { return leap(year) ? 366 : 365; }
int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

struct Day {
  int year, month, day;
  bool operator<=(const Day& other) const {
    if (year != other.year) return year < other.year;
    if (month != other.month) return month < other.month;
    return day <= other.day;
  }
};

Day dayOfYear(int year, int number) {
  int month = 1;
  while (number > daysInMonth(year, month)) number -= daysInMonth(year, month++);
  return {year, month, number};
}

Day afterEpoch(int days) {
  int year = 1970;
  while (days >= daysInYear(year)) days -= daysInYear(year++);
  return dayOfYear(year, days + 1);
}

// ---- YDDD: four BCD digits, the year's last digit and the day of the year (001 to 366); 0000
// and FFFF are "not set". The date is the latest such day not after the reference day.

enum class DateState { kDate, kNotSet, kInvalid };

struct DateModel {
  DateState state;
  Day date{0, 0, 0};
};

DateModel modelYddd(uint8_t high, uint8_t low, const Day& reference) {
  if ((high == 0 && low == 0) || (high == 0xFF && low == 0xFF)) return {DateState::kNotSet};
  const int digits[] = {high >> 4, high & 15, low >> 4, low & 15};
  for (const int digit : digits) {
    if (digit > 9) return {DateState::kInvalid};
  }
  const int number = digits[1] * 100 + digits[2] * 10 + digits[3];
  if (number < 1 || number > 366) return {DateState::kInvalid};
  // A whole cycle of the calendar (400 years) back holds every day there is.
  for (int year = reference.year; year > reference.year - 400; --year) {
    if (((year % 10) + 10) % 10 != digits[0] || number > daysInYear(year)) continue;
    const Day date = dayOfYear(year, number);
    if (date <= reference) return {DateState::kDate, date};
  }
  return {DateState::kInvalid};
}

// ---- the standard layout: 18 fields, their lengths in order, and which are dates.
constexpr uint32_t kLengths[] = {2, 2, 2, 2, 2, 2, 4, 2, 2, 2, 2, 2, 2, 2, 4, 2, 2, 4};
constexpr bool kIsDate[] = {false, false, false, true,  false, true,  false, false, false,
                            true,  false, true,  false, true,  false, false, true,  false};

// The forms of a CPLC's bytes: the 42 bytes; 9F7F 2A and the 42 bytes; that and 9000.
std::optional<ccm::CplcSource> modelForm(const Bytes& bytes) {
  const bool tagged = bytes.size() >= 3 && bytes[0] == 0x9F && bytes[1] == 0x7F && bytes[2] == 0x2A;
  if (bytes.size() == 42) return ccm::CplcSource::kBare;
  if (tagged && bytes.size() == 45) return ccm::CplcSource::kGetDataWithoutStatus;
  if (tagged && bytes.size() == 47 && bytes[45] == 0x90 && bytes[46] == 0x00) {
    return ccm::CplcSource::kGetDataResponse;
  }
  return std::nullopt;
}

// modelHexLines answers the bytes of a text of hex lines ('#' to the line's end a comment; lines
// end at LF, CRLF or CR), or nullopt when a line is not hex, a line that is not blank holds no
// byte, or a line is one of scriptor's own ("reset", "exit" anywhere in it).
std::optional<Bytes> modelHexLines(std::string_view text) {
  const auto holds = [](std::string_view line, std::string_view word) {
    for (size_t i = 0; i + word.size() <= line.size(); ++i) {
      bool same = true;
      for (size_t k = 0; k < word.size() && same; ++k) same = (line[i + k] | 0x20) == word[k];
      if (same) return true;
    }
    return false;
  };
  Bytes bytes;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    std::string_view line = text.substr(start, end - start);
    if (holds(line, "reset") || holds(line, "exit")) return std::nullopt;
    line = line.substr(0, std::min(line.find('#'), line.size()));
    const trel::fuzz::HexModel hex = trel::fuzz::modelHex(line);
    const bool blank = line.find_first_not_of(" \t") == std::string_view::npos;
    if (!hex.ok || (hex.bytes.empty() && !blank)) return std::nullopt;
    bytes.insert(bytes.end(), hex.bytes.begin(), hex.bytes.end());
    if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trel::fuzz::FuzzInput input(data, size);
  const uint8_t flags = input.byte();
  const Day reference = afterEpoch(input.u16());
  const auto rest = input.rest();
  // The text the reader gets: the bytes as an APDU tool prints them (flag bit 0 clear), or the
  // input itself (set), which the model follows only where it is plain hex lines.
  std::string text;
  std::optional<Bytes> bytes;
  if ((flags & 1) == 0) {
    static constexpr const char* kSeparators[] = {" ", "", ":", ", ", "\n"};
    const char* separator = kSeparators[(flags >> 1) % std::size(kSeparators)];
    for (size_t i = 0; i < rest.size(); ++i) {
      text += (i == 0 ? "" : separator) + trel::fuzz::hexText(rest.subspan(i, 1));
    }
    bytes = Bytes(rest.begin(), rest.end());
  } else {
    text.assign(reinterpret_cast<const char*>(rest.data()), rest.size());
    bytes = modelHexLines(text);
  }
  ccm::TextError error{0, 0, ""};
  const std::optional<ccm::CplcReading> reading = ccm::readCplcText(text, "the text", &error);
  if (!reading) {
    TREL_FUZZ_REQUIRE(!error.message.empty());
    TREL_FUZZ_REQUIRE(!bytes || !modelForm(*bytes));
    return 0;
  }
  TREL_FUZZ_REQUIRE(reading->input.bytes.size() == 42);
  if (!bytes) return 0;  // a form of text the model does not follow
  const std::optional<ccm::CplcSource> form = modelForm(*bytes);
  TREL_FUZZ_REQUIRE(form.has_value());
  TREL_FUZZ_REQUIRE(reading->input.source == *form);
  const size_t from = *form == ccm::CplcSource::kBare ? 0 : 3;
  const Bytes cplc(bytes->begin() + static_cast<std::ptrdiff_t>(from),
                   bytes->begin() + static_cast<std::ptrdiff_t>(from + 42));
  TREL_FUZZ_REQUIRE(reading->input.bytes == cplc);
  const ccm::CplcInput* taken = &reading->input;

  // The breakdown.
  const std::chrono::year_month_day day{std::chrono::year(reference.year),
                                        std::chrono::month(static_cast<unsigned>(reference.month)),
                                        std::chrono::day(static_cast<unsigned>(reference.day))};
  const std::vector<ccm::CplcField> fields = ccm::breakDownCplc(taken->bytes, day);
  TREL_FUZZ_REQUIRE(fields.size() == std::size(kLengths));
  uint32_t offset = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const ccm::CplcField& field = fields[i];
    TREL_FUZZ_REQUIRE(field.offset == offset && field.length == kLengths[i]);
    TREL_FUZZ_REQUIRE(field.bytes ==
                      Bytes(cplc.begin() + offset, cplc.begin() + offset + kLengths[i]));
    TREL_FUZZ_REQUIRE(field.date.has_value() == kIsDate[i]);
    offset += kLengths[i];
    if (!field.date) continue;
    const DateModel model = modelYddd(field.bytes[0], field.bytes[1], reference);
    const ccm::CplcDate& date = *field.date;
    switch (model.state) {
      case DateState::kNotSet:
        TREL_FUZZ_REQUIRE(date.state == ccm::CplcDate::State::kNotSet);
        break;
      case DateState::kInvalid:
        TREL_FUZZ_REQUIRE(date.state == ccm::CplcDate::State::kInvalid && !date.note.empty());
        break;
      case DateState::kDate:
        TREL_FUZZ_REQUIRE(date.state == ccm::CplcDate::State::kDate);
        TREL_FUZZ_REQUIRE(
            static_cast<int>(date.date.year()) == model.date.year &&
            static_cast<unsigned>(date.date.month()) == static_cast<unsigned>(model.date.month) &&
            static_cast<unsigned>(date.date.day()) == static_cast<unsigned>(model.date.day));
        break;
    }
  }
  TREL_FUZZ_REQUIRE(offset == 42);
  return 0;
}
