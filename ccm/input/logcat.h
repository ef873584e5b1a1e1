// Lines of an Android device log as `adb logcat -v FORM[,MODIFIER...]` writes them, read as a
// stream: one line at a time, whatever the log's size, keeping only the record under way.
//
// The forms, as logcat prints a record (P the priority letter, [U] the -v uid field):
//   brief       "P/TAG     ([U]  PID): text"      the tool's own decode lines are the tag form
//   process     "P([U]  PID) text  (TAG)"
//   tag         "P/TAG     : text"
//   thread      "P([U]  PID:  TID) text"          names no tag
//   time        "TIME P/TAG     ([U]  PID): text"
//   threadtime  "TIME [U]  PID   TID P TAG     : text"
//   long        "[ TIME [U]  PID:  TID P/TAG     ]", the text on the lines after it, a blank line
// TIME is "MM-DD HH:MM:SS.mmm"; -v year puts "YYYY-" before it, usec and nsec give 6 and 9
// digits after the point, zone adds " +HHMM", epoch and monotonic write seconds instead of the
// date (right-aligned). -v uid writes the uid (a number, or a name of up to 5 letters) before the
// pid. -v color puts an ANSI colour before each line and its reset after it; -v printable escapes
// the text, which the reader leaves as it stands. -v raw writes the text alone, with nothing to
// tell its tag: it is no form this reader knows.
//
// A line that does not name the wanted tag is skipped by a plain substring test before any
// parsing; the thread form, which names no tag, is read for every line that begins like it. A
// number that does not fit its field (a pid of 20 digits) makes the line no line of that form.
#ifndef CCM_INPUT_LOGCAT_H_
#define CCM_INPUT_LOGCAT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ccm {

enum class LogcatForm { kBrief, kProcess, kTag, kThread, kTime, kThreadtime, kLong };
inline constexpr size_t kLogcatForms = 7;

const char* logcatFormName(LogcatForm form);

// The -v modifiers a line shows, as bits.
enum LogcatModifier : uint32_t {
  kModifierUid = 1u << 0,
  kModifierUsec = 1u << 1,
  kModifierNsec = 1u << 2,
  kModifierYear = 1u << 3,
  kModifierZone = 1u << 4,
  kModifierSeconds = 1u << 5,  // epoch or monotonic: seconds instead of the date
  kModifierColor = 1u << 6,
};

// logcatModifierNames writes the modifiers of `bits`: "uid, usec".
std::string logcatModifierNames(uint32_t bits);

struct LogcatRecord {
  size_t line;  // where the record starts in the log, from 1
  LogcatForm form;
  uint32_t modifiers = 0;
  char priority;            // 'V', 'D', 'I', 'W', 'E', 'F' or 'S'
  std::string tag;          // empty in the thread form
  std::string time;         // as logged, without padding; empty in the forms without time
  std::string uid;          // as logged (a number or a name); empty without -v uid
  std::optional<int32_t> pid;  // none in the tag form
  std::optional<int32_t> tid;  // thread, threadtime and long only
  std::string message;         // a long record's lines joined with '\n'
};

// LogcatReader reads a log line by line and hands on each record of `tag`, and each record of the
// thread form, as soon as it is whole (a long record at the blank line after its text).
class LogcatReader {
 public:
  using Sink = std::function<void(LogcatRecord&&)>;
  LogcatReader(std::string_view tag, Sink sink);

  // feed takes the next bytes of the log; lines may be split anywhere between calls. A line ends
  // at LF; a CR before it is dropped. Lines over kMaxLine bytes are skipped as other lines.
  void feed(std::string_view bytes);
  // finish reads a last line without its LF and hands on the record under way.
  void finish();

  static constexpr size_t kMaxLine = 64 * 1024;

  size_t lines() const { return lines_; }
  // Lines that are none of the records handed on: other tags, banners ("--------- beginning of
  // main"), lines of no form.
  size_t otherLines() const { return lines_ - recordLines_; }
  // Whether any line (of any tag) was in one of the forms; the first line that is not blank, for a
  // log in none.
  bool sawForm() const { return sawForm_; }
  const std::string& firstLine() const { return firstLine_; }

 private:
  void line(std::string_view text, bool mayHoldTag);
  void flushLong();

  std::string tag_;
  Sink sink_;
  std::string carry_;  // a line split between two feeds
  bool skippingLongLine_ = false;
  size_t lines_ = 0;
  size_t recordLines_ = 0;
  bool sawForm_ = false;
  std::string firstLine_;
  std::optional<LogcatRecord> long_;  // a long record of the tag, its text still coming
  bool longHasText_ = false;
};

// parseLogcatLine reads one line (its end removed) as a record of one of the one-line forms, or a
// long record's header (its message empty); nullopt for a line of no form.
std::optional<LogcatRecord> parseLogcatLine(std::string_view text, size_t lineNumber);

}  // namespace ccm

#endif  // CCM_INPUT_LOGCAT_H_
