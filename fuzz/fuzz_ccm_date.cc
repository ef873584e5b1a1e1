// Fuzzes --ref-date: any text is taken exactly when it is YYYY-MM-DD (four digits, '-', two, '-',
// two) naming a day the calendar has, and the day taken is written back as the same text.
//
// Input: the text.
#include <chrono>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "input/cplc_fields.h"

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
int number(const std::string& text, size_t from, size_t count) {
  int value = 0;
  for (size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}
bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The model: the form first, then the month and the day in the calendar's rules.
bool isDay(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (const size_t at : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!digit(text[at])) return false;
  }
  const int year = number(text, 0, 4);
  const int month = number(text, 5, 2);
  const int day = number(text, 8, 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  return day <= (month == 2 && leap(year) ? 29 : kDays[month - 1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto day = ccm::parseDate(text);
  TREL_FUZZ_REQUIRE(day.has_value() == isDay(text));
  if (day) TREL_FUZZ_REQUIRE(ccm::formatDate(*day) == text);
  return 0;
}
