/*
 * Splits a device log into lines and matches each against one pattern per logcat form, filling a
 * record from the captured groups. The brief, time and threadtime forms take one line per record;
 * a long header also takes the lines after it as its message. Lines that match nothing are
 * counted, and blank ones are passed over.
 */
#include "input/logcat.h"

#include <regex>

namespace ccm {
namespace {

// The date and time logcat puts before a line: "12-25 04:33:00.123", with "-v year" the year
// before it.
constexpr char kStamp[] = R"((?:\d{4}-)?\d\d-\d\d\s+\d\d:\d\d:\d\d\.\d+(?:\s+[+-]\d{4})?)";

// The process id group is optional, so a line without parentheses still matches. One space after
// the colon is dropped; further indentation stays in the message.
const std::regex& briefPattern() {
  static const std::regex pattern(R"(^([VDIWEFS])/([^(]*?)\s*(?:\(\s*(\d+)\))?: ?(.*)$)");
  return pattern;
}
const std::regex& timePattern() {
  static const std::regex pattern(std::string("^") + kStamp +
                                  R"(\s+([VDIWEFS])/([^(]*?)\s*\(\s*(\d+)\): ?(.*)$)");
  return pattern;
}
const std::regex& threadtimePattern() {
  static const std::regex pattern(std::string("^") + kStamp +
                                  R"(\s+(\d+)\s+(\d+)\s+([VDIWEFS])\s+(.*?)\s*: ?(.*)$)");
  return pattern;
}
// Matches the header line alone; readLogcat gathers the text below it.
const std::regex& longPattern() {
  static const std::regex pattern(std::string(R"(^\[\s+)") + kStamp +
                                  R"(\s+(\d+):\s*(0x[0-9a-fA-F]+|\d+)\s+([VDIWEFS])/(.*?)\s*\]$)");
  return pattern;
}

std::optional<long> number(const std::ssub_match& match) {
  // An optional group that took no part in the match gives no number.
  if (!match.matched || match.length() == 0) return std::nullopt;
  // Base 0 accepts the hex thread ids the long pattern allows: 0x4e2 gives 1250.
  return std::stol(match.str(), nullptr, 0);
}

}  // namespace

const char* logcatFormName(LogcatForm form) {
  switch (form) {
    case LogcatForm::kBrief:
      return "brief";
    case LogcatForm::kTime:
      return "time";
    case LogcatForm::kThreadtime:
      return "threadtime";
    case LogcatForm::kLong:
      return "long";
  }
  return "";
}

LogcatText readLogcat(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without this, the blank line that closes a long record would hold a '\r' in a CR LF log and
    // not count as empty.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  LogcatText out;
  std::smatch match;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    if (std::regex_match(line, match, longPattern())) {
      LogcatRecord record{i + 1,
                          LogcatForm::kLong,
                          match[3].str()[0],
                          match[4].str(),
                          number(match[1]),
                          number(match[2]),
                          ""};
      // The text runs to the blank line that closes the record (or to the next header).
      size_t k = i + 1;
      // Any other line is taken as message text, even one that would match the brief form by
      // itself. A header with nothing below it keeps an empty message.
      for (; k < lines.size() && !lines[k].empty(); ++k) {
        if (std::regex_match(lines[k], longPattern())) break;
        record.message += (k == i + 1 ? "" : "\n") + lines[k];
      }
      out.records.push_back(std::move(record));
      // Leaves i on the closing blank line, or on the last message line when a header or the end
      // of the text follows, so that the loop's increment lands on the next unread line.
      i = k < lines.size() && lines[k].empty() ? k : k - 1;
      continue;
    }
    if (std::regex_match(line, match, threadtimePattern())) {
      out.records.push_back({i + 1, LogcatForm::kThreadtime, match[3].str()[0], match[4].str(),
                             number(match[1]), number(match[2]), match[5].str()});
    } else if (std::regex_match(line, match, timePattern())) {
      out.records.push_back({i + 1, LogcatForm::kTime, match[1].str()[0], match[2].str(),
                             number(match[3]), std::nullopt, match[4].str()});
    } else if (std::regex_match(line, match, briefPattern())) {
      out.records.push_back({i + 1, LogcatForm::kBrief, match[1].str()[0], match[2].str(),
                             number(match[3]), std::nullopt, match[4].str()});
    } else {
      ++out.otherLines;
    }
  }
  return out;
}

}  // namespace ccm
