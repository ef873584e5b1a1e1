#include "input/logcat.h"

#include <cstring>
#include <limits>

namespace ccm {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isPriority(char c) { return c != 0 && std::strchr("VDIWEFS", c) != nullptr; }

size_t skipSpaces(std::string_view s, size_t p) {
  while (p < s.size() && s[p] == ' ') ++p;
  return p;
}

std::string_view trimmedEnd(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A run of `count` digits at p.
bool digitsAt(std::string_view s, size_t p, size_t count) {
  if (p + count > s.size()) return false;
  for (size_t i = 0; i < count; ++i) {
    if (!isDigit(s[p + i])) return false;
  }
  return true;
}

// A decimal field of logcat's: digits only, and a value that fits a 32-bit signed number (pids,
// tids and uids are that wide); nullopt for anything else, a number too wide included.
std::optional<int32_t> int32Field(std::string_view digits) {
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  int64_t value = 0;
  for (const char c : digits) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

// A thread id as older logcats print it in the long form: "0x1f4".
std::optional<int32_t> hexField(std::string_view text) {
  if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
    return std::nullopt;
  }
  int64_t value = 0;
  for (const char c : text.substr(2)) {
    int digit = -1;
    if (isDigit(c)) digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * 16 + digit;
  }
  if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

// The uid field of -v uid: a number, or a name of letters, digits and '_'.
bool isUid(std::string_view text) {
  if (text.empty() || text.size() > 16) return false;
  for (const char c : text) {
    if (!isWordChar(c)) return false;
  }
  return !isDigit(text[0]) || int32Field(text).has_value();
}

struct Stamp {
  size_t end;
  uint32_t modifiers;
  std::string_view text;
};

// The time at p: "[YYYY-]MM-DD HH:MM:SS" or seconds (epoch, monotonic; right-aligned), then '.'
// and 3, 6 or 9 digits, then for a date " +HHMM" with -v zone.
std::optional<Stamp> readStamp(std::string_view s, size_t p) {
  p = skipSpaces(s, p);
  const size_t start = p;
  uint32_t modifiers = 0;
  bool date = false;
  if (digitsAt(s, p, 4) && p + 4 < s.size() && s[p + 4] == '-') {
    modifiers |= kModifierYear;
    p += 5;
  }
  if (digitsAt(s, p, 2) && p + 2 < s.size() && s[p + 2] == '-') {
    // MM-DD HH:MM:SS
    if (!(digitsAt(s, p + 3, 2) && p + 5 < s.size() && s[p + 5] == ' ' && digitsAt(s, p + 6, 2) &&
          p + 8 < s.size() && s[p + 8] == ':' && digitsAt(s, p + 9, 2) && p + 11 < s.size() &&
          s[p + 11] == ':' && digitsAt(s, p + 12, 2))) {
      return std::nullopt;
    }
    p += 14;
    date = true;
  } else if (modifiers != 0) {
    return std::nullopt;
  } else {
    const size_t digits = p;
    while (p < s.size() && isDigit(s[p])) ++p;
    // Seconds since the epoch fit in 64 bits: 19 digits at most.
    if (p == digits || p - digits > 19) return std::nullopt;
    if (p - digits == 19 && s.substr(digits, 19) > "9223372036854775807") return std::nullopt;
    modifiers |= kModifierSeconds;
  }
  if (p >= s.size() || s[p] != '.') return std::nullopt;
  const size_t fraction = ++p;
  while (p < s.size() && isDigit(s[p])) ++p;
  switch (p - fraction) {
    case 3:
      break;
    case 6:
      modifiers |= kModifierUsec;
      break;
    case 9:
      modifiers |= kModifierNsec;
      break;
    default:
      return std::nullopt;
  }
  if (date && p + 5 < s.size() && s[p] == ' ' && (s[p + 1] == '+' || s[p + 1] == '-') &&
      digitsAt(s, p + 2, 4) && (p + 6 == s.size() || s[p + 6] == ' ')) {
    modifiers |= kModifierZone;
    p += 6;
  }
  return Stamp{p, modifiers, s.substr(start, p - start)};
}

// "[U:]  PID" inside the parentheses of the brief, time and process forms; with `thread`,
// "[U:]  PID:  TID" of the thread form.
bool readIds(std::string_view inside, bool thread, LogcatRecord& record) {
  std::string_view fields[3];
  size_t count = 0;
  size_t p = 0;
  while (true) {
    p = skipSpaces(inside, p);
    const size_t start = p;
    while (p < inside.size() && isWordChar(inside[p])) ++p;
    if (count == 3) return false;
    fields[count++] = inside.substr(start, p - start);
    if (p == inside.size()) break;
    if (inside[p] != ':') return false;
    ++p;
  }
  const size_t wanted = thread ? 2 : 1;
  if (count != wanted && count != wanted + 1) return false;
  size_t next = 0;
  if (count == wanted + 1) {
    if (!isUid(fields[0])) return false;
    record.uid = std::string(fields[0]);
    record.modifiers |= kModifierUid;
    next = 1;
  }
  record.pid = int32Field(fields[next]);
  if (!record.pid) return false;
  if (thread) {
    record.tid = int32Field(fields[next + 1]);
    if (!record.tid) return false;
  }
  return true;
}

// "P/TAG  ([U:]  PID): text", from the priority at p (brief and time).
bool readParenthesised(std::string_view s, size_t p, LogcatRecord& record) {
  if (p + 1 >= s.size() || !isPriority(s[p]) || s[p + 1] != '/') return false;
  record.priority = s[p];
  const size_t tag = p + 2;
  size_t close = tag;
  while (true) {
    close = s.find("):", close);
    if (close == std::string_view::npos) return false;
    if (close + 2 == s.size() || s[close + 2] == ' ') break;
    ++close;
  }
  const size_t open = s.rfind('(', close);
  if (open == std::string_view::npos || open < tag) return false;
  const std::string_view name = trimmedEnd(s.substr(tag, open - tag));
  // A tag never holds ':'; such a line is the tag form's, with "(...)" in its text.
  if (name.find(':') != std::string_view::npos) return false;
  if (!readIds(s.substr(open + 1, close - open - 1), false, record)) return false;
  record.tag = std::string(name);
  record.message = std::string(s.substr(std::min(close + 3, s.size())));
  return true;
}

// "TAG     : text" from p: the tag padded to 8, then ": " (or ':' ending the line).
bool readTagAndText(std::string_view s, size_t p, LogcatRecord& record) {
  size_t colon = s.find(": ", p);
  size_t text = colon + 2;
  if (colon == std::string_view::npos) {
    if (s.empty() || s.back() != ':' || s.size() - 1 < p) return false;
    colon = s.size() - 1;
    text = s.size();
  }
  record.tag = std::string(trimmedEnd(s.substr(p, colon - p)));
  record.message = std::string(s.substr(text));
  return true;
}

std::optional<LogcatRecord> parseLine(std::string_view s, size_t number) {
  LogcatRecord record{number, LogcatForm::kBrief, 0, 0, {}, {}, {}, {}, {}, {}};
  size_t p = 0;
  // -v color: an ANSI colour before the line, its reset after it.
  if (s.size() >= 3 && s[0] == '\x1B' && s[1] == '[') {
    size_t m = 2;
    while (m < s.size() && isDigit(s[m])) ++m;
    if (m < s.size() && s[m] == 'm' && m > 2) {
      p = m + 1;
      record.modifiers |= kModifierColor;
    }
  }
  if (s.size() >= p + 4 && s.substr(s.size() - 4) == "\x1B[0m") {
    s.remove_suffix(4);
    record.modifiers |= kModifierColor;
  }
  if (p >= s.size()) return std::nullopt;

  // long: "[ TIME [U:]  PID:  TID P/TAG ]"
  if (s[p] == '[') {
    if (p + 1 >= s.size() || s[p + 1] != ' ' || s.back() != ']') return std::nullopt;
    const std::optional<Stamp> stamp = readStamp(s, p + 2);
    if (!stamp) return std::nullopt;
    record.form = LogcatForm::kLong;
    record.modifiers |= stamp->modifiers;
    record.time = std::string(stamp->text);
    size_t q = skipSpaces(s, stamp->end);
    size_t start = q;
    while (q < s.size() && isWordChar(s[q])) ++q;
    const std::string_view first = s.substr(start, q - start);
    if (q >= s.size() || s[q] != ':') return std::nullopt;
    ++q;
    std::string_view pid = first;
    std::string_view tid;
    if (q < s.size() && s[q] == '0') {  // older logcats: "PID:0x1f4"
      start = q;
      while (q < s.size() && isWordChar(s[q])) ++q;
      tid = s.substr(start, q - start);
    } else {
      q = skipSpaces(s, q);
      start = q;
      while (q < s.size() && isWordChar(s[q])) ++q;
      const std::string_view second = s.substr(start, q - start);
      if (q < s.size() && s[q] == ':') {  // -v uid: "U: PID: TID"
        if (!isUid(first)) return std::nullopt;
        record.uid = std::string(first);
        record.modifiers |= kModifierUid;
        pid = second;
        q = skipSpaces(s, q + 1);
        start = q;
        while (q < s.size() && isWordChar(s[q])) ++q;
        tid = s.substr(start, q - start);
      } else {
        tid = second;
      }
    }
    record.pid = int32Field(pid);
    record.tid = tid.size() > 2 && tid[1] == 'x' ? hexField(tid) : int32Field(tid);
    if (!record.pid || !record.tid) return std::nullopt;
    q = skipSpaces(s, q);
    if (q + 1 >= s.size() || !isPriority(s[q]) || s[q + 1] != '/') return std::nullopt;
    record.priority = s[q];
    // The tag, padded to 8, and " ]" (checked above: the line ends with ']').
    if (s.size() < q + 3) return std::nullopt;
    record.tag = std::string(trimmedEnd(s.substr(q + 2, s.size() - 1 - (q + 2))));
    return record;
  }

  // time and threadtime begin with the time (or, right-aligned, with the seconds' spaces).
  if (isDigit(s[p]) || s[p] == ' ') {
    const std::optional<Stamp> stamp = readStamp(s, p);
    if (!stamp || stamp->end >= s.size() || s[stamp->end] != ' ') return std::nullopt;
    record.modifiers |= stamp->modifiers;
    record.time = std::string(stamp->text);
    const size_t q = skipSpaces(s, stamp->end);
    if (q + 1 < s.size() && isPriority(s[q]) && s[q + 1] == '/') {
      record.form = LogcatForm::kTime;
      if (!readParenthesised(s, q, record)) return std::nullopt;
      return record;
    }
    // threadtime: "[U]  PID   TID P TAG: text"
    record.form = LogcatForm::kThreadtime;
    std::string_view fields[3];
    size_t count = 0;
    size_t r = q;
    while (true) {
      r = skipSpaces(s, r);
      if (count >= 2 && r + 1 < s.size() && isPriority(s[r]) && s[r + 1] == ' ') break;
      if (count == 3) return std::nullopt;
      const size_t start = r;
      while (r < s.size() && isWordChar(s[r])) ++r;
      if (r == start || r >= s.size() || s[r] != ' ') return std::nullopt;
      fields[count++] = s.substr(start, r - start);
    }
    size_t next = 0;
    if (count == 3) {
      if (!isUid(fields[0])) return std::nullopt;
      record.uid = std::string(fields[0]);
      record.modifiers |= kModifierUid;
      next = 1;
    }
    record.pid = int32Field(fields[next]);
    record.tid = int32Field(fields[next + 1]);
    if (!record.pid || !record.tid) return std::nullopt;
    record.priority = s[r];
    if (!readTagAndText(s, r + 2, record)) return std::nullopt;
    return record;
  }

  if (p + 1 >= s.size() || !isPriority(s[p])) return std::nullopt;
  record.priority = s[p];
  if (s[p + 1] == '/') {
    record.form = LogcatForm::kBrief;
    if (readParenthesised(s, p, record)) return record;
    record = LogcatRecord{number, LogcatForm::kTag, record.modifiers & kModifierColor, s[p],
                          {}, {}, {}, {}, {}, {}};
    if (!readTagAndText(s, p + 2, record)) return std::nullopt;
    return record;
  }
  if (s[p + 1] != '(') return std::nullopt;
  // process "P([U:]  PID) text  (TAG)" or thread "P([U:]  PID:  TID) text"
  const size_t close = s.find(')', p + 2);
  if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ' ') {
    return std::nullopt;
  }
  const std::string_view inside = s.substr(p + 2, close - p - 2);
  const size_t suffix = s.rfind("  (");
  if (s.back() == ')' && suffix != std::string_view::npos && suffix > close) {
    LogcatRecord process = record;
    process.form = LogcatForm::kProcess;
    if (readIds(inside, false, process)) {
      process.tag = std::string(s.substr(suffix + 3, s.size() - 1 - (suffix + 3)));
      process.message = std::string(s.substr(close + 2, suffix - close - 2));
      return process;
    }
  }
  record.form = LogcatForm::kThread;
  if (!readIds(inside, true, record)) return std::nullopt;
  record.message = std::string(s.substr(close + 2));
  return record;
}

}  // namespace

const char* logcatFormName(LogcatForm form) {
  switch (form) {
    case LogcatForm::kBrief:
      return "brief";
    case LogcatForm::kProcess:
      return "process";
    case LogcatForm::kTag:
      return "tag";
    case LogcatForm::kThread:
      return "thread";
    case LogcatForm::kTime:
      return "time";
    case LogcatForm::kThreadtime:
      return "threadtime";
    case LogcatForm::kLong:
      return "long";
  }
  return "";
}

std::string logcatModifierNames(uint32_t bits) {
  static constexpr std::pair<uint32_t, const char*> kNames[] = {
      {kModifierUid, "uid"},   {kModifierUsec, "usec"},   {kModifierNsec, "nsec"},
      {kModifierYear, "year"}, {kModifierZone, "zone"},   {kModifierSeconds, "epoch or monotonic"},
      {kModifierColor, "color"},
  };
  std::string names;
  for (const auto& [bit, name] : kNames) {
    if ((bits & bit) != 0) names += (names.empty() ? "" : ", ") + std::string(name);
  }
  return names;
}

std::optional<LogcatRecord> parseLogcatLine(std::string_view text, size_t lineNumber) {
  return parseLine(text, lineNumber);
}

LogcatReader::LogcatReader(std::string_view tag, Sink sink) : tag_(tag), sink_(std::move(sink)) {}

void LogcatReader::feed(std::string_view bytes) {
  size_t p = 0;
  if (!carry_.empty() || skippingLongLine_) {
    const size_t end = bytes.find('\n');
    const std::string_view part = bytes.substr(0, end);
    if (!skippingLongLine_ && carry_.size() + part.size() > kMaxLine) {
      skippingLongLine_ = true;
      carry_.clear();
    }
    if (!skippingLongLine_) carry_.append(part);
    if (end == std::string_view::npos) return;
    if (skippingLongLine_) {
      skippingLongLine_ = false;
      ++lines_;
    } else {
      const std::string whole = std::move(carry_);
      carry_.clear();
      line(whole, whole.find(tag_) != std::string::npos);
    }
    p = end + 1;
  }
  // The fast path: only a line that holds the tag is parsed, and the tag is looked for once for
  // a whole run of lines without it.
  const char* data = bytes.data();
  const size_t size = bytes.size();
  size_t nextTag = 0;
  bool tagSought = false;
  while (p < size) {
    const void* newline = std::memchr(data + p, '\n', size - p);
    if (newline == nullptr) {
      if (size - p > kMaxLine) {
        skippingLongLine_ = true;
      } else {
        carry_.assign(data + p, size - p);
      }
      return;
    }
    const size_t end = static_cast<size_t>(static_cast<const char*>(newline) - data);
    if (!tagSought || (nextTag != std::string_view::npos && nextTag < p)) {
      const void* found = memmem(data + p, size - p, tag_.data(), tag_.size());
      nextTag = found == nullptr ? std::string_view::npos
                                 : static_cast<size_t>(static_cast<const char*>(found) - data);
      tagSought = true;
    }
    if (end - p > kMaxLine) {
      ++lines_;
    } else {
      line(std::string_view(data + p, end - p), nextTag != std::string_view::npos && nextTag < end);
    }
    p = end + 1;
  }
}

void LogcatReader::finish() {
  if (skippingLongLine_) {
    skippingLongLine_ = false;
    ++lines_;
  } else if (!carry_.empty()) {
    const std::string whole = std::move(carry_);
    carry_.clear();
    line(whole, whole.find(tag_) != std::string::npos);
  }
  flushLong();
}

void LogcatReader::flushLong() {
  if (!long_) return;
  LogcatRecord record = std::move(*long_);
  long_.reset();
  longHasText_ = false;
  sink_(std::move(record));
}

void LogcatReader::line(std::string_view text, bool mayHoldTag) {
  ++lines_;
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (firstLine_.empty() && !text.empty()) firstLine_ = std::string(text.substr(0, 200));
  if (long_) {
    // The text of a long record of the tag runs to the blank line after it.
    std::string_view plain = text;
    if (plain.size() >= 4 && plain.substr(plain.size() - 4) == "\x1B[0m") plain.remove_suffix(4);
    if (plain.empty()) {
      ++recordLines_;
      flushLong();
      return;
    }
    const std::optional<LogcatRecord> header =
        plain[0] == '[' || plain[0] == '\x1B' ? parseLine(plain, lines_) : std::nullopt;
    if (!header || header->form != LogcatForm::kLong) {
      ++recordLines_;
      if (longHasText_) long_->message += '\n';
      long_->message.append(plain);
      longHasText_ = true;
      return;
    }
    flushLong();
  }
  if (!mayHoldTag) {
    // A line without the tag is no record of it; only the thread form, which names no tag, and
    // the first lines of a log not yet known to be in a form are read further.
    size_t at = 0;
    if (text.size() > 2 && text[0] == '\x1B') {
      const size_t m = text.find('m');
      at = m == std::string_view::npos ? text.size() : m + 1;
    }
    const bool threadLike = at + 1 < text.size() && isPriority(text[at]) && text[at + 1] == '(';
    if (!threadLike && sawForm_) return;
    std::optional<LogcatRecord> record = parseLine(text, lines_);
    if (!record) return;
    sawForm_ = true;
    if (record->form == LogcatForm::kThread) {
      ++recordLines_;
      sink_(std::move(*record));
    }
    return;
  }
  std::optional<LogcatRecord> record = parseLine(text, lines_);
  if (!record) return;
  sawForm_ = true;
  if (record->form != LogcatForm::kThread && record->tag != tag_) return;
  ++recordLines_;
  if (record->form == LogcatForm::kLong) {
    long_ = std::move(*record);
    longHasText_ = false;
    return;
  }
  sink_(std::move(*record));
}

}  // namespace ccm
