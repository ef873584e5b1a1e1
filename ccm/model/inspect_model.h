// The result of `ccm inspect`: one model of a package, rendered as text and as JSON
// (render/render.h).
// Every offset counts from the file's first byte, the version byte; the library's own log lines
// count positions from the body, which starts at offset 1.
#ifndef CCM_MODEL_INSPECT_MODEL_H_
#define CCM_MODEL_INSPECT_MODEL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input/cplc.h"
#include "input/hex.h"
#include "model/apdu.h"
#include "model/pipeline_run.h"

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
  std::string name;    // "outer", "container", "header", "scripts", ...
  int depth;           // 0 for 37 and 38, 1 for 3F50, 2 inside 3F50
  uint64_t offset;     // first tag byte
  uint32_t tagWidth;   // 1 or 2
  uint8_t lengthByte;  // the first length byte L
  ElementLengthForm form;
  uint32_t headerLength;  // tag and length bytes
  uint64_t valueOffset;
  uint32_t valueLength;
  uint64_t valueInBody;  // how many of the value's bytes lie inside the file
  std::vector<Element> children;
};

// One command of the script stream as the command walk decodes it.
struct Command {
  uint32_t index;
  uint64_t streamOffset;           // from the start of the scripts value
  std::optional<uint64_t> offset;  // in the file; none when the tag byte lies past its end
  uint8_t lengthByte;
  CommandLengthForm form;
  uint32_t headerLength;  // tag, length field (and the skipped byte of the self form)
  uint64_t valueOffset;   // from the start of the scripts value
  uint32_t valueLength;
  uint32_t zerosRead;  // value bytes that lie past the scripts value (they read as zero)
  bool valueKept;      // the value is in `value` (at most 505 bytes)
  Bytes value;
  ApduHeader apdu;
};

struct Scripts {
  Element element;
  uint32_t streamLength;  // bytes walked: the declared length, at most the body's length
  std::vector<Command> commands;
};

enum class EntryStatus {
  kMatches,      // the given CPLC; the library stops here
  kDiffers,      // compared, another CPLC ("try with nex cplc")
  kNotCompared,  // well formed, but no CPLC given or the library stopped before it
  kMalformed,    // the library refuses the list here
};

struct AccessEntry {
  uint32_t index;
  uint64_t offset;
  uint8_t deviceInfo;  // must be 00
  uint8_t cplcInfo;    // must be 2A
  bool fits;           // all 46 bytes lie inside the element
  Bytes cplc;          // the 42 bytes (zeros where they lie past the file)
  EntryStatus status;
  std::vector<CplcField> fields;
};

struct AccessControl {
  Element element;
  uint8_t count;  // the entry count byte
  std::vector<AccessEntry> entries;
  std::optional<uint32_t> match;  // the entry the given CPLC matches
};

struct Scenario {
  Element element;
  Bytes value;                     // at most the first 64 bytes
  std::optional<uint64_t> number;  // a value of 1 to 4 bytes, read big-endian
  std::string starts;              // what the library logs for it
};

struct Signature {
  Element element;
  Bytes value;  // at most the first 64 bytes
};

enum class Severity {
  kRefusal,  // the library refuses the package because of it
  kZeros,    // the library reads zeros past the data here and goes on
  kIgnored,  // the library never reads these bytes
  kNote,     // worth knowing; the library goes on
};
const char* severityName(Severity severity);

struct Problem {
  Severity severity;
  uint64_t offset;  // the bytes it concerns
  uint64_t length;
  std::string element;  // the tag ("3F36") or "" for the package as a whole
  std::string message;  // what is wrong, with the figures
  std::string library;  // what the library does about it
  int32_t endCode = 0;  // refusals: the end code that follows
  int stage = 0;        // refusals: the order in which the library tests (lower first)
};

struct GivenCplc {
  CplcInput input;
  std::vector<CplcField> fields;
};

struct Verdict {
  int32_t endCode;
  std::string meaning;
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
  std::vector<Problem> problems;  // by offset
  // The end code the problems above lead to (the first refusal in the library's order), and what
  // the library itself answered when it ran on the package.
  int32_t expectedEndCode;
  Verdict verdict;
  std::string referenceDate;
};

}  // namespace ccm

#endif  // CCM_MODEL_INSPECT_MODEL_H_
