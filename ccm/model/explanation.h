// `ccm explain`: what an end code of handleCCM means, and what a device log says about each call
// it holds, from the library's own table of end codes and catalogue of log lines
// (package/format.h). For each call: which check refused, what it checks, what the device did,
// what to look at in the package, and every line of the library explained in turn.
#ifndef CCM_MODEL_EXPLANATION_H_
#define CCM_MODEL_EXPLANATION_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/logcat.h"
#include "package/format.h"

namespace ccm {

// EndCodeExplanation: what a call that ended with the code went through.
struct EndCodeExplanation {
  std::string check;   // the check that refused ("none" for an accepted call)
  std::string checks;  // what it checks
  std::string device;  // what the device did
  std::string lookAt;  // what to look at in the package
};

// explainEndCode answers the explanation of an end code of the library's table, nullopt for a
// code no call ends with.
std::optional<EndCodeExplanation> explainEndCode(int32_t code);

// MatchedLine: a log text read as a line of the catalogue, with its arguments as printed.
struct MatchedLine {
  trel::LogLine line;
  std::vector<std::string> arguments;
};

// matchLogLine answers the catalogue line whose format prints `text`, nullopt for none.
std::optional<MatchedLine> matchLogLine(std::string_view text);

// explainLine says what the line means, its arguments read ("" only for a line of the catalogue
// that explain has not been taught).
std::string explainLine(const MatchedLine& matched);

// One line of a call as the log had it.
struct CallLine {
  LogcatRecord record;
  std::optional<MatchedLine> matched;  // none for a line the catalogue does not hold
};

// One handleCCM call: its lines from "JNI, LCCM start" to "JNI, LCCM end: %d" (either may be
// missing where the log is cut).
struct Call {
  std::vector<CallLine> lines;  // the first kMaxCallLines of them
  size_t linesNotKept = 0;      // the lines past those, counted
  std::optional<int32_t> endCode;
  bool started = false;
  // Lines of another call of the same process may be among its lines: the form names no thread,
  // and the two calls overlapped.
  bool mixed = false;
};

// A call keeps at most this many lines (a call logs a few dozen; a log of one call that never
// ends must not hold the whole log).
inline constexpr size_t kMaxCallLines = 10000;
// At most this many calls are under way at once; past it the oldest is handed on as cut.
inline constexpr size_t kMaxOpenCalls = 1000;

// A warning about the log as a whole, at the line it concerns.
struct LogWarning {
  size_t line;
  std::string message;
};

// CallReader splits the library's records (tag kLogTag; records of the thread form, which names
// no tag, when their text is a line of the library's catalogue) into calls, keeping apart the
// calls of different processes and threads where the form names them, and hands on each call as
// soon as its end line arrives. Memory is bounded by the calls still under way.
class CallReader {
 public:
  using CallSink = std::function<void(Call&&)>;
  using WarningSink = std::function<void(LogWarning&&)>;
  CallReader(CallSink calls, WarningSink warnings);

  void record(LogcatRecord&& record);
  // finish hands on the calls still under way (their end is not in the log), in the order they
  // started.
  void finish();

  const std::vector<LogcatForm>& forms() const { return forms_; }  // in order of first use
  uint32_t modifiers() const { return modifiers_; }
  size_t callsHandedOn() const { return handedOn_; }
  size_t libraryLines() const { return libraryLines_; }
  size_t threadFormOtherLines() const { return threadOther_; }  // thread lines not the library's

 private:
  struct Open {
    Call call;
    std::pair<int64_t, int64_t> key;
  };
  void handOn(size_t id);

  CallSink calls_;
  WarningSink warnings_;
  std::map<size_t, Open> open_;  // by the order the calls started
  std::map<std::pair<int64_t, int64_t>, std::vector<size_t>> stacks_;  // open calls of each key
  size_t nextId_ = 0;
  std::vector<LogcatForm> forms_;
  uint32_t modifiers_ = 0;
  size_t handedOn_ = 0;
  size_t libraryLines_ = 0;
  size_t threadOther_ = 0;
};

struct LogReading {
  std::vector<Call> calls;  // in the order they were handed on
  std::vector<LogWarning> warnings;
  size_t otherLines = 0;          // lines of other tags, banners, lines of no form
  std::vector<LogcatForm> forms;  // the forms met, in order of first use
  uint32_t modifiers = 0;
  bool sawForm = false;
  std::string firstLine;
};

// readCalls reads a whole log held in memory with LogcatReader and CallReader.
LogReading readCalls(std::string_view text);

// callSentence says a call's decision and, where the call's lines show it, the root it rests on,
// in one sentence in the words `ccm inspect` opens with: "refused (-101): the package ends at
// byte 3000 of the 5341 that an element declares, so the signature 0038 is not where the layout
// puts it". Where the lines show no root, the decision and what the deciding line says: "refused
// (-118): the version byte is not 1F, the only one the library takes (LCCM v3.1)". Only the call's
// lines and their arguments are read, with the library's catalogue; of a call whose lines may be
// mixed with another's, only the deciding line. Offsets count from the package's first byte, as
// inspect's do. Empty for a call whose end is not in the log or ends with a code the library does
// not have.
std::string callSentence(const Call& call);

// renderCodeExplanation and renderCallExplanation write the text `ccm explain` prints; a call's
// explanation starts with the time of its first line, where the form has one, then its sentence
// (callSentence). Every text of the log in it is shown escaped (input/shown_text.h).
std::string renderCodeExplanation(const trel::EndCode& code, const EndCodeExplanation& why);
std::string renderCallExplanation(size_t index, const Call& call);

}  // namespace ccm

#endif  // CCM_MODEL_EXPLANATION_H_
