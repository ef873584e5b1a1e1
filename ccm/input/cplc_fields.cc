/*
 * Turns the CPLC bytes into named fields by walking the library's layout table, and two-byte date
 * fields into calendar days. Such a date carries only one digit of its year, so breakDownCplc
 * hands its reference day down to readYddd, which settles the decade from it. parseDate and today
 * each yield a day that can serve as that reference, and formatDate writes a day back as text. No
 * state is kept between calls.
 */
#include "input/cplc_fields.h"

#include <cstdio>
#include <ctime>
#include <iterator>

#include "input/hex.h"
#include "input/words.h"
#include "package/format.h"

namespace ccm {
namespace {

using std::chrono::day;
using std::chrono::days;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;
using std::chrono::year_month_day;

// The fields' names for people, by the key `ccm cplc --json` prints; where each field lies and
// which are dates is the library's (trel::kCplcFields).
struct FieldName {
  const char* key;
  const char* name;
};

constexpr FieldName kNames[] = {
    {"icFabricator", "IC fabricator"},
    {"icType", "IC type"},
    {"osIdentifier", "operating system identifier"},
    {"osReleaseDate", "operating system release date"},
    {"osReleaseLevel", "operating system release level"},
    {"icFabricationDate", "IC fabrication date"},
    {"icSerialNumber", "IC serial number"},
    {"icBatchIdentifier", "IC batch identifier"},
    {"icModuleFabricator", "IC module fabricator"},
    {"icModulePackagingDate", "IC module packaging date"},
    {"iccManufacturer", "ICC manufacturer"},
    {"icEmbeddingDate", "IC embedding date"},
    {"icPrePersonaliser", "IC pre-personaliser"},
    {"icPrePersonalisationEquipmentDate", "IC pre-personalisation equipment date"},
    {"icPrePersonalisationEquipmentId", "IC pre-personalisation equipment identifier"},
    {"icPersonaliser", "IC personaliser"},
    {"icPersonalisationDate", "IC personalisation date"},
    {"icPersonalisationEquipmentId", "IC personalisation equipment identifier"},
};
// Compares the counts only, so a field added to the library's layout stops the build until it is
// named here; breakDownCplc compares the keys one by one.
static_assert(std::size(kNames) == trel::kCplcFieldCount);

// How far back a year ending in the given digit is looked for: a day 366 needs a leap year, and
// a year with that last digit is a leap year at most every 20 years (century years aside).
constexpr int kYearsSearched = 100;

}  // namespace

std::string describeSource(CplcSource source) {
  switch (source) {
    case CplcSource::kBare:
      return "the " + number(kCplcBytes) + " CPLC bytes as given";
    case CplcSource::kGetDataResponse:
      return "the " + number(kCplcBytes) + " bytes of a GET DATA response (9F7F " +
             hexByte(kCplcBytes) + " ... 9000)";
    case CplcSource::kGetDataWithoutStatus:
      return "the " + number(kCplcBytes) +
             " bytes of a GET DATA response without its status word (9F7F " + hexByte(kCplcBytes) +
             " ...)";
  }
  return "";
}

CplcDate readYddd(uint8_t high, uint8_t low, year_month_day reference) {
  // Has to come before the checks below: FFFF would fail as non-BCD and 0000 as day 0, and both
  // would come out as kInvalid.
  if ((high == 0x00 && low == 0x00) || (high == 0xFF && low == 0xFF)) {
    return {CplcDate::State::kNotSet, {}, "not set"};
  }
  const int digits[] = {high >> 4, high & 0x0F, low >> 4, low & 0x0F};
  for (const int digit : digits) {
    if (digit > 9) return {CplcDate::State::kInvalid, {}, "not BCD digits, so not a YDDD date"};
  }
  const int lastDigit = digits[0];
  const int dayOfYear = digits[1] * 100 + digits[2] * 10 + digits[3];
  if (dayOfYear < 1 || dayOfYear > 366) {
    return {CplcDate::State::kInvalid,
            {},
            "day of the year " + std::to_string(dayOfYear) + " is not 001 to 366"};
  }
  const int referenceYear = static_cast<int>(reference.year());
  // The latest year ending in lastDigit that is not after the reference year. Bytes 42 05 give
  // digit 4 and day 205: against 2024-03-01 the first candidate is 2024, whose day 205 (23 July)
  // is still to come, so the loop steps back to 2014 and answers 2014-07-24. Adding 10 keeps the
  // remainder from going negative when the reference year is smaller than the digit.
  int candidate = referenceYear - (((referenceYear - lastDigit) % 10) + 10) % 10;
  for (int searched = 0; searched <= kYearsSearched; searched += 10, candidate -= 10) {
    const year y(candidate);
    if (dayOfYear == 366 && !y.is_leap()) continue;
    const year_month_day date{sys_days{y / month(1) / day(1)} + days(dayOfYear - 1)};
    if (sys_days{date} <= sys_days{reference}) return {CplcDate::State::kDate, date, ""};
  }
  // Days 1 to 365 return by the second candidate at the latest, so only day 366 with an odd digit
  // ends here.
  return {CplcDate::State::kInvalid,
          {},
          "day 366 falls in no leap year ending in " + std::to_string(lastDigit)};
}

std::vector<CplcField> breakDownCplc(const Bytes& cplc, year_month_day reference) {
  std::vector<CplcField> fields;
  for (size_t index = 0; index < trel::kCplcFieldCount; ++index) {
    const trel::CplcField& layout = trel::kCplcFields[index];
    // The names follow the library's order; a key that did not match would show as the key.
    const bool named = layout.key == kNames[index].key;
    const char* key = named ? kNames[index].key : layout.key.data();
    CplcField field{key,         named ? kNames[index].name : key, layout.offset, layout.length, {},
                    std::nullopt};
    for (uint32_t i = 0; i < layout.length; ++i) {
      const size_t at = layout.offset + i;
      // Bytes past the end of a short CPLC read as 0, so a date field missing altogether comes out
      // as not set.
      field.bytes.push_back(at < cplc.size() ? cplc[at] : 0);
    }
    // Relies on the layout giving each date field at least two bytes.
    if (layout.isDate) field.date = readYddd(field.bytes[0], field.bytes[1], reference);
    fields.push_back(std::move(field));
  }
  return fields;
}

std::string formatDate(year_month_day date) {
  char text[16];
  (void)std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

std::optional<year_month_day> parseDate(const std::string& text) {
  // Exactly four, two and two ASCII digits: sscanf would also take signs and spaces.
  const auto digits = [&text](size_t from, size_t count) -> std::optional<int> {
    int value = 0;
    for (size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  // Must precede the calls below, because digits indexes the text without a bounds check.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const std::optional<int> y = digits(0, 4);
  const std::optional<int> m = digits(5, 2);
  const std::optional<int> d = digits(8, 2);
  if (!y || !m || !d) return std::nullopt;
  const year_month_day date{year(*y), month(static_cast<unsigned>(*m)),
                            day(static_cast<unsigned>(*d))};
  // The digits alone would let through 2023-02-29 or month 13.
  if (!date.ok()) return std::nullopt;
  return date;
}

year_month_day today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  (void)localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0: 124 and 0 are January 2024.
  return year_month_day{year(local.tm_year + 1900), month(static_cast<unsigned>(local.tm_mon + 1)),
                        day(static_cast<unsigned>(local.tm_mday))};
}

}  // namespace ccm
