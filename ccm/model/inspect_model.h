// The result of `ccm inspect`: one model of a package, rendered as text and as JSON
// (render/render.h). It is made from the trace of the library's own run on the package
// (model/inspect_package.h): what the library located, compared, walked and refused, and the lines
// it printed. Every offset counts from the file's first byte, the version byte; the library's own
// log lines count positions from the body, which starts at offset 1.
#ifndef CCM_MODEL_INSPECT_MODEL_H_
#define CCM_MODEL_INSPECT_MODEL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input/cplc_fields.h"
#include "input/hex.h"
#include "model/apdu.h"
#include "model/pipeline_run.h"
#include "package/trace.h"

namespace ccm {

// How the element reader reads an element's first length byte L.
enum class ElementLengthForm {
  kShort,      // 00-7F: L is the length
  kLong1,      // 81: one length byte follows
  kLong2,      // 82: two
  kLong3,      // 83: three
  kNotLength,  // 80, 84-FF: not a length byte; the value is empty and starts at L itself
};

// How the command walk reads a command's first length byte L.
enum class CommandLengthForm {
  kShort,  // 00-7F: L is the length, the value follows
  kLong1,  // 81, 82, 83: one, two or three length bytes follow
  kLong2,
  kLong3,
  kSelf,  // 80, 84-FF: L itself is the length (80 is 128); the byte after L is skipped
};

const char* formName(ElementLengthForm form);
const char* formName(CommandLengthForm form);

// One element of the body as the library locates it.
struct Element {
  uint32_t tag;
  std::string name;      // in a tree: "outer", "container", "header", "scripts", ...
  std::string longName;  // in a sentence: "outer element", ..., "scripts element", ...
  int depth;             // 0 for 37 and 38, 1 for 3F50, 2 inside 3F50
  uint64_t offset;       // first tag byte
  uint32_t tagWidth;     // 1 or 2
  uint8_t lengthByte;    // the first length byte L
  ElementLengthForm form;
  uint32_t headerLength;  // tag and length bytes
  uint64_t valueOffset;
  uint32_t valueLength;
  uint64_t valueInFile;  // how many of the value's bytes lie inside the file
  trel::Range header;    // tag and length bytes
  trel::Range value;     // the value as declared (it may reach past the file)
  std::vector<Element> children;
};

// One command of the script stream as the command walk decodes it.
struct Command {
  uint32_t index;
  bool walked;        // the library's walk decoded it (else: refused before)
  trel::Range range;  // tag, length field and value, as declared
  trel::Range valueRange;
  uint64_t streamOffset;           // from the start of the scripts value
  std::optional<uint64_t> offset;  // in the file; none when the tag byte lies past its end
  uint8_t lengthByte;
  CommandLengthForm form;
  uint32_t headerLength;  // tag, length field (and the skipped byte of the self form)
  uint64_t valueOffset;   // from the start of the scripts value
  uint32_t valueLength;
  uint32_t zerosRead;  // length and value bytes past the stream's bytes (they read as zero)
  bool valueKept;      // the value is in `value` (at most 505 bytes)
  Bytes value;
  ApduHeader apdu;
};

struct Scripts {
  Element element;
  bool walked;            // the library walked the stream (else: it refused before)
  uint32_t streamLength;  // bytes walked; when not walked, the value's bytes in the file
  trel::Range stream;     // the stream
  uint64_t heldEnd;       // the file's bytes of the stream end here; zeros follow
  std::vector<Command> commands;
  // Commands the stream holds past those in `commands`, when the reading kept only the first
  // InspectLimits::maxCommands of them (model/inspect_package.h); 0 otherwise.
  uint64_t commandsNotKept = 0;
};

enum class EntryStatus {
  kMatches,      // the given CPLC; the library stops here
  kDiffers,      // compared, another CPLC
  kNotExamined,  // the library never looked at it (no CPLC, or it stopped before)
  kMalformed,    // the library refuses the list here
};

struct AccessEntry {
  uint32_t index;
  uint64_t offset;
  trel::Range range;  // its 46 bytes
  trel::Range head;   // the bytes before the CPLC
  trel::Range cplcRange;
  uint8_t deviceInfo;  // must be 00
  uint8_t cplcInfo;    // must be 2A
  bool fits;           // all 46 bytes lie inside the element
  Bytes cplc;          // the 42 bytes (zeros where they lie past the file)
  EntryStatus status;
  // The keys (as `ccm cplc --json` names them) of the fields that differ from the given CPLC;
  // none without a CPLC. For an examined entry the library's own comparison.
  std::optional<std::vector<std::string>> differs;
  std::vector<CplcField> fields;
};

struct AccessControl {
  Element element;
  bool examined;     // the library looked at the list
  trel::Range head;  // the bytes before the first entry, the count among them
  uint8_t count;     // the entry count byte
  std::vector<AccessEntry> entries;
  std::optional<uint32_t> match;  // the entry the given CPLC matches
};

struct Scenario {
  Element element;
  Bytes value;                     // at most the first 64 bytes
  std::optional<uint64_t> number;  // a value of 1 to 4 bytes, read big-endian, as the library did
  std::string starts;  // the line the library logged for it; "" when it did not get there
};

struct Signature {
  Element element;
  Bytes value;  // at most the first 64 bytes
};

enum class Severity {
  kError,    // the library refuses the package because of it: the deciding problem
  kWarning,  // the device gets something other than the package's structure says, or zeros are
             // read past the data
  kNote,     // bytes the library ignores and the like
};
const char* severityName(Severity severity);

struct Problem {
  Severity severity;
  std::string kind;              // finer: "refusal", "zeros", "truncated", "length", "ignored", ...
  bool decisive = false;         // the check that refused the package (the one error)
  std::optional<size_t> cause;   // the problem this one follows from
  std::vector<std::string> log;  // the lines of the library's run it refers to, as printed
  uint64_t offset;               // the bytes it concerns
  uint64_t length;
  std::string element;             // the tag ("3F36") or "" for the package as a whole
  std::string message;             // what is wrong, with the figures
  std::string library;             // what the library does about it
  std::optional<int32_t> endCode;  // the decisive problem: the end code of the run
};

struct GivenCplc {
  CplcInput input;
  std::vector<CplcField> fields;
};

struct Verdict {
  int32_t endCode;
  std::string meaning;
  // One sentence: the decision and the problem it rests on ("refused (-101): the file ends at
  // byte 855 of the 1,546 that 0037 declares, so the signature 0038 is not where the layout puts
  // it"; "accepted (0): the device gets 3 commands").
  std::string sentence;
  std::vector<std::string> commands;
  std::vector<LibraryLogLine> log;
};

struct InspectResult {
  std::string source;  // the file name as given
  uint64_t size;
  std::optional<uint8_t> version;
  uint64_t bodyLength;
  std::vector<Element> elements;  // 37 (with 3F50 and its children) and 38, as located
  std::optional<Scripts> scripts;
  std::optional<AccessControl> access;
  std::optional<Scenario> scenario;
  std::optional<Signature> signature;
  std::optional<GivenCplc> cplc;
  // The deciding problem first (when the library refused), then the others by offset. A problem
  // that follows from another names it; the deciding problem names the root of its chain.
  std::vector<Problem> problems;
  Verdict verdict;  // what the library answered and printed
  std::string referenceDate;
};

}  // namespace ccm

#endif  // CCM_MODEL_INSPECT_MODEL_H_
