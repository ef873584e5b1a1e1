// Command lists and card answers in the forms people already have them, as the tools that make
// them print them: a scriptor script and a scriptor session log, a whole `gp -d -v` run, a GPShell
// script or run, a JCShell script or session. The form is recognised from the text itself;
// commands come from command lines only, answers from answer lines only. Within the form, every
// other line a real run prints (banners, reader lines, log lines, echoes, exceptions) is skipped
// and counted; a line that belongs to another form, or a command line that cannot be read, is an
// error with its line and column. Any form may start with a UTF-8 byte order mark, end its lines
// with LF, CRLF or CR, and use tabs for spaces.
#ifndef CCM_INPUT_TRANSCRIPT_H_
#define CCM_INPUT_TRANSCRIPT_H_

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/hex.h"

namespace ccm {

enum class Dialect {
  kScriptorScript,  // hex lines, '#' comments, "reset" lines, '\' continuing a line
  kScriptorLog,     // "> 00 A4 04 00 ...", "> RESET", "< 90 00 : Normal processing.", "< OK: 3B .."
  kGpTrace,         // "A>> T=1 (4+0008) 80500000 08 ...", "A<< (0018+2) (26ms) 6F10... 9000"
  kGpShell,         // "send_apdu -sc 0 -APDU 80CA9F7F00"; with a trace "Command --> 80CA9F7F00"
  kJcShell,         // "/send 80CA9F7F00"; in a session "cm>  /send ..." and "=> 80 CA 9F 7F 00"
};

// dialectName says which form it is: "a scriptor script", "a gp -d trace", ...
const char* dialectName(Dialect dialect);

// One command or answer, with where each of its bytes stands (an answer that the tool wrapped
// over several lines has bytes on each of them).
struct TranscriptEntry {
  enum class Kind {
    kCommand,   // a command of the script or log: what a package would hold
    kAdded,     // an APDU that the tool which ran it added itself (ccm send marks its GET DATA,
                // GET RESPONSE and repeats with Le with a "# ccm: added" line)
    kSent,      // an APDU of a run's trace that the script's own lines already stand for
                // (JCShell's "=>", GPShell's "Command -->")
    kResponse,  // an answer: data and status word
  };
  Kind kind;
  size_t line;                  // from 1, of the first byte
  Bytes bytes;                  // for a response: data and status word
  std::vector<size_t> lines;    // the line of each byte
  std::vector<size_t> columns;  // the column (from 1) of each byte's first digit
};

// A line the reader skipped that the user should hear about: a reset, a secure channel the
// package will not have, a command of the tool that sends APDUs of its own making.
struct TranscriptNote {
  size_t line;
  std::string message;
};

// A line of the form that carries neither command nor answer (a banner, a log line, an echo).
struct SkippedLine {
  size_t line;
  std::string text;  // at most kSkippedTextKept bytes of it
};
inline constexpr size_t kSkippedTextKept = 200;

// What a capture says about the card besides its APDUs, where it says it.
struct CaptureInfo {
  std::string reader;
  std::string protocol;  // "T=0", "T=1"
  Bytes atr;
};

struct Transcript {
  Dialect dialect = Dialect::kScriptorScript;
  std::vector<TranscriptEntry> entries;  // in the order of the text
  std::vector<TranscriptNote> notes;
  std::vector<SkippedLine> skipped;  // other lines of the form, in order
  size_t skippedCount = 0;           // all of them, also those past the first 10,000
  CaptureInfo info;
  std::array<size_t, 4> counted{};  // entries of each kind, kept or not (see TranscriptOptions)

  size_t count(TranscriptEntry::Kind kind) const;
  // exchange answers the APDUs that crossed and their answers, in order: the trace lines where
  // the run has them (kSent), else the commands (kCommand, kAdded); and the answers.
  std::vector<const TranscriptEntry*> exchange() const;
};

// TextError: what is wrong with a line of the text and where; line and column count from 1, and
// line 0 stands for the text as a whole.
struct TextError {
  size_t line = 0;
  size_t column = 0;
  std::string message;
  bool cardRefused = false;  // the text is read, and the card's answer in it is a refusal
  bool namesText = false;    // the message names the text itself (a place would repeat it)
};

struct TranscriptOptions {
  // A command past this many is an error at its line, and the rest of the text is not read.
  size_t maxCommands = std::numeric_limits<size_t>::max();
  // Whether answers, trace lines and added APDUs are kept (a caller that takes only the commands
  // keeps its memory to them); they are counted either way.
  bool keepExchange = true;
};

// readTranscript reads `text` in the dialect its first telling line shows (a text of hex lines
// alone is a scriptor script). nullopt and *error when a line is none of that dialect's lines.
std::optional<Transcript> readTranscript(std::string_view text, TextError* error,
                                         const TranscriptOptions& options = {});

// describeTranscript says in one line what was read: "a gp -d trace: 3 commands, 3 responses;
// 5 other lines skipped; reader OMNIKEY 3121 00 00, T=1, ATR 3B8F8001...".
std::string describeTranscript(const Transcript& transcript);

// The mark `ccm send` writes before an APDU it added itself, in every form it writes; the
// transcript reader takes the APDU after it as kAdded.
inline constexpr std::string_view kAddedMark = "# ccm: added: ";

}  // namespace ccm

#endif  // CCM_INPUT_TRANSCRIPT_H_
