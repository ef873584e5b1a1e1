// The 42-byte CPLC (card production life cycle data) of a secure element: taken as people paste
// it, and read field by field in the standard layout, dates included.
#ifndef CCM_INPUT_CPLC_FIELDS_H_
#define CCM_INPUT_CPLC_FIELDS_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/cplc_size.h"
#include "input/hex.h"

namespace ccm {

inline constexpr size_t kCplcBytes = trel::kCplcSize;

// How a CPLC was given: the 42 bytes alone, or the response of GET DATA for it (9F7F 2A before
// the 42 bytes, with or without the status word 9000 after them). input/cplc_text.h reads them.
enum class CplcSource { kBare, kGetDataResponse, kGetDataWithoutStatus };

struct CplcInput {
  CplcSource source;
  Bytes bytes;  // always 42
};

// describeSource says in words which form was taken.
std::string describeSource(CplcSource source);

// A two-byte date field read as BCD YDDD: the last digit of the year and the day of the year.
struct CplcDate {
  enum class State {
    kDate,    // a valid YDDD: `date` is the latest such day not after the reference day
    kNotSet,  // 0000 or FFFF
    kInvalid  // anything else; `note` says why, nothing is guessed
  };
  State state;
  std::chrono::year_month_day date{};
  std::string note;
};

// readYddd reads the two bytes against `reference`.
CplcDate readYddd(uint8_t high, uint8_t low, std::chrono::year_month_day reference);

struct CplcField {
  const char* key;   // for JSON: "icFabricator", ...
  const char* name;  // for people: "IC fabricator", ...
  uint32_t offset;
  uint32_t length;
  Bytes bytes;
  std::optional<CplcDate> date;  // date fields only
};

// breakDownCplc gives the 18 fields of the 42 bytes, in order.
std::vector<CplcField> breakDownCplc(const Bytes& cplc, std::chrono::year_month_day reference);

// formatDate writes YYYY-MM-DD.
std::string formatDate(std::chrono::year_month_day date);

// parseDate reads YYYY-MM-DD; nullopt when it is no such day.
std::optional<std::chrono::year_month_day> parseDate(const std::string& text);

// today answers the local calendar day.
std::chrono::year_month_day today();

}  // namespace ccm

#endif  // CCM_INPUT_CPLC_FIELDS_H_
