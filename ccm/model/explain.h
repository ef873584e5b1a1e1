// `ccm explain`: what an end code of handleCCM means, and what a device log says about each call
// it holds, from the library's own table of end codes and catalogue of log lines (ccm/format.h).
// For each call: which check refused, what it checks, what the device did, what to look at in the
// package, and every line of the library explained in turn.
#ifndef TREL_CCM_MODEL_EXPLAIN_H_
#define TREL_CCM_MODEL_EXPLAIN_H_

#include <cstdint>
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

// The part a line plays in a call.
enum class LineRole {
  kProgress,  // a step done
  kNote,      // an error line that refuses nothing by itself
  kReason,    // says why the call is refused
  kPassedOn,  // a refusal handed up to the caller
  kBoundary,  // the call's first or last line
};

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
LineRole lineRole(trel::LogLine line);

// One line of a call as the log had it.
struct CallLine {
  LogcatRecord record;
  std::optional<MatchedLine> matched;  // none for a line the catalogue does not hold
};

// One handleCCM call: its lines from "JNI, LCCM start" to "JNI, LCCM end: %d" (either may be
// missing where the log is cut).
struct Call {
  std::vector<CallLine> lines;
  std::optional<int32_t> endCode;
  bool started = false;
};

struct LogReading {
  std::vector<Call> calls;
  size_t otherRecords = 0;        // records of other tags or processes
  size_t otherLines = 0;          // lines of no logcat form
  std::vector<LogcatForm> forms;  // the forms met, in order of first use
};

// readCalls splits the library's lines (tag kLogTag) of a log into calls, keeping apart the calls
// of different processes and threads where the form names them.
LogReading readCalls(std::string_view text);

// renderCodeExplanation and renderCallExplanation write the text `ccm explain` prints.
std::string renderCodeExplanation(const trel::EndCode& code, const EndCodeExplanation& why);
std::string renderCallExplanation(size_t index, const Call& call);

}  // namespace ccm

#endif  // TREL_CCM_MODEL_EXPLAIN_H_
