// Command lists and card answers in the forms people already have them: a scriptor script, a
// scriptor session log, a `gp -d` trace, a GPShell script, a JCShell script. The form is
// recognised from the text itself; commands come from command lines only, answers from response
// lines only, and every other line is either a known line of that form (skipped) or an error
// with its line and column.
#ifndef TREL_CCM_INPUT_TRANSCRIPT_H_
#define TREL_CCM_INPUT_TRANSCRIPT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/hex.h"

namespace ccm {

enum class Dialect {
  kScriptorScript,  // hex lines, '#' comments, "reset" lines
  kScriptorLog,     // "> 00 A4 04 00 ...", "> RESET", "< 90 00 : Normal processing.", "< OK: 3B .."
  kGpTrace,         // "A>> T=1 (4+0008) 80500000 08 ...", "A<< (0018+2) (26ms) 6F10... 9000"
  kGpShell,         // "send_apdu -sc 0 -APDU 80CA9F7F00"
  kJcShell,         // "/send 80CA9F7F00"
};

// dialectName says which form it is: "a scriptor script", "a gp -d trace", ...
const char* dialectName(Dialect dialect);

// One command or answer, with where each of its bytes stands.
struct TranscriptEntry {
  enum class Kind { kCommand, kResponse };
  Kind kind;
  size_t line;                  // from 1
  Bytes bytes;                  // for a response: data and status word
  std::vector<size_t> columns;  // the column (from 1) of each byte's first digit
};

// A line the reader skipped that the user should hear about (a reset, a command of the tool that
// sends APDUs of its own making).
struct TranscriptNote {
  size_t line;
  std::string message;
};

struct Transcript {
  Dialect dialect = Dialect::kScriptorScript;
  std::vector<TranscriptEntry> entries;  // in the order of the text
  std::vector<TranscriptNote> notes;
  size_t skipped = 0;  // lines of the form that carry neither (comments, headers, log lines)

  size_t count(TranscriptEntry::Kind kind) const;
};

// TextError: what is wrong with a line of the text and where; line and column count from 1, and
// line 0 stands for the text as a whole.
struct TextError {
  size_t line;
  size_t column;
  std::string message;
};

// readTranscript reads `text` in the dialect its first telling line shows (a text of hex lines
// alone is a scriptor script). nullopt and *error when a line is none of that dialect's lines.
std::optional<Transcript> readTranscript(std::string_view text, TextError* error);

// describeTranscript says in one line what was read: "a gp -d trace: 3 commands; 3 responses and
// 5 other lines skipped".
std::string describeTranscript(const Transcript& transcript);

}  // namespace ccm

#endif  // TREL_CCM_INPUT_TRANSCRIPT_H_
