// The trace of one handleCCM run: what the package path saw and decided, told by the code that
// decides, at the points where it already decides or logs. The ccm tool explains a package from it
// instead of deciding the format's rules again.
//
// The package path is a template over its tracer, with two instantiations. NoTrace (below) is the
// shipped one: it has the tracer's whole interface with empty bodies, so every report compiles to
// nothing and libtrelagent.so's code, exports, log lines and speed are what they are without a
// trace. The other is the tracer of tracePackage (trace.cc), which runs the very same pipeline and
// returns what it reported as a PackageTrace. tracePackage lives in the trelagent_trace library,
// which the tool, the tests and the fuzzers link and libtrelagent.so does not.
//
// Positions. Every Range of a PackageTrace is a half-open range [begin, end) of PACKAGE offsets:
// offset 0 is the version byte, the body starts at offset kVersionSize (1). Ranges are 64-bit and
// may lie past the package's end: an element's declared length can reach there, and the bytes
// there read as zero (ZerosEvent says so). The traced code reports in the positions it reads (body
// offsets; the command walk's in stream offsets), and the tracer stores package offsets, so a
// reader of the trace never sees a body or stream offset.
#ifndef TREL_SRC_PACKAGE_TRACE_H_
#define TREL_SRC_PACKAGE_TRACE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/zero_extended.h"
#include "package/format.h"
#include "trelagent.h"

namespace trel {

class PackageCall;

// Range: package offsets [begin, end).
struct Range {
  uint64_t begin = 0;
  uint64_t end = 0;
  uint64_t size() const { return end - begin; }
  bool operator==(const Range&) const = default;
};

// ---- Events -------------------------------------------------------------------------------------

// The length field of an element as the element reader read its first byte L.
enum class ElementForm : uint8_t {
  kShort,     // 00-7F: L is the length
  kLong1,     // 81: one length byte follows
  kLong2,     // 82: two length bytes follow
  kLong3,     // 83: three length bytes follow
  kNoLength,  // 80, 84-FF: no length; an empty value that starts at L itself
  kNotRead,   // the reader stopped before the length (no data, another tag)
};

// ElementEvent: one call of the element reader, whatever its outcome.
struct ElementEvent {
  uint32_t expectedTag;
  uint32_t foundTag;  // the tag bytes at the position (as wide as the expected tag); 0 for kNoData
  int32_t result;     // kElementRead (0), kElementNoData (-1) or kElementWrongTag (-2)
  Range header;       // tag and length bytes; the tag bytes alone when the tag did not match
  Range value;        // the value as declared; empty when the element was not read
  ElementForm form;
  // The lines the reader logged for it (bound checks, another tag): [firstLine, endLine) of the
  // call's lines (PackageTrace::lines).
  uint32_t firstLine;
  uint32_t endLine;
};

// Why zeros were read past the data: past the body's end (its bytes end at package offset
// packageLength) for the request core's reads; past the stream's held bytes for the command walk,
// since the core hands back the stream alone and everything after it reads as zero to the walk
// (so such a range may cover package bytes that the walk nonetheless read as 0).
enum class ZerosReason : uint8_t {
  kElementHeader,   // the element reader read tag or length bytes there
  kSignatureValue,  // the signature value is copied from there
  kAccessList,      // the access control count or an entry's bytes are read from there
  kScenarioValue,   // the scenario number is read from there
  kScriptsValue,    // the script stream runs on there (the scripts element's declared length)
  kCommandHeader,   // a command's length bytes are read from there
  kCommandValue,    // a command's value takes zeros from there
};

// ZerosEvent: bytes past the body's end that the library read, each of them as 0.
struct ZerosEvent {
  Range range;
  ZerosReason why;
};

// AccessListEvent: the device access control element's value is examined.
struct AccessListEvent {
  Range value;       // the 3F40 value as declared
  uint64_t countAt;  // package offset of the entry count
  uint8_t count;
};

// How the examination of one access control entry ended.
enum class AccessEntryOutcome : uint8_t {
  kMatched,          // the device's CPLC: access allowed, no further entry is looked at
  kDiffers,          // another CPLC ("try with nex cplc"); the next entry follows
  kWrongDeviceInfo,  // entry byte 2 is not kAccessDeviceInfo ("Wrong device info: %d"):
                     // kAccessMalformed
  kWrongCplcInfo,    // entry byte 3 is not kAccessCplcInfo ("Wrong cplc info: %d"):
                     // kAccessMalformed
  kTruncated,        // the entry does not fit in the element
                     // ("invalid scripts. device access control error"): kAccessMalformed
  kPastElement,      // the element ends before the entry's checked bytes: kAccessDenied, no
                     // message
};

// AccessEntryEvent: one entry of the list, as far as it was examined.
struct AccessEntryEvent {
  uint32_t index;
  Range range;  // the entry's kAccessEntrySize bytes
  AccessEntryOutcome outcome;
  // Bit i set: field kCplcFields[i] of the entry's CPLC differs from the device's CPLC. Only for
  // kMatched (0) and kDiffers; 0 otherwise.
  uint32_t differing;
  uint32_t firstLine;  // the lines logged for the entry, as in ElementEvent
  uint32_t endLine;
  bool matched() const { return outcome == AccessEntryOutcome::kMatched; }
};

// ScenarioEvent: the scenario element's value was classified (only logged; nothing depends on it).
struct ScenarioEvent {
  Range value;
  bool numeric;     // the value is 1 to kMaxScenarioLength bytes, read as a big-endian number
  uint64_t number;  // when numeric
  LogLine line;     // kScenario1And3, kScenario3, kScenario1 or kScenarioFail
};

// StreamEvent: the request core handed back the script stream (the scripts element's value).
struct StreamEvent {
  Range range;       // the stream: the 3F36 value as declared
  uint64_t heldEnd;  // the body's bytes of it end here; from there to range.end it reads as zero
  bool walked;       // false: "LCCM returned empty or too big : %d", no command is stored
};

// CommandEvent: one command decoded by the command walk (also past the kMaxCommands-th, which the
// walk only counts). Decoded before any is stored: a refused stream still reports its commands.
struct CommandEvent {
  uint32_t index;
  Range element;  // tag, length field and value
  Range value;    // the command's value
  // Length bytes and value bytes that lie past the stream's held bytes, each read as 0 (also told
  // as ZerosEvents kCommandHeader and kCommandValue). The tag byte is never read.
  uint32_t zerosTaken;
};

// RefusedEvent: the one deciding refusal of a call, told once, after its last line.
struct RefusedEvent {
  Check check;
  int32_t endCode;
  uint32_t tag;    // kLayout: the element that could not be read (kTagSignature too); else 0
  uint32_t index;  // the command (or the count) for the command checks; else 0
  // The lines the refusal logged: [firstLine, endLine) of the call's lines, from the deciding
  // check's first line to "JNI, LCCM end: %d".
  uint32_t firstLine;
  uint32_t endLine;
};

// LoggedLine: a line the call printed, with its exact text.
struct LoggedLine {
  LogLine line;
  int priority;
  std::string text;
};

// ---- The trace of a run -------------------------------------------------------------------------

// PackageTrace: what one traced call reported, each kind of event in the order it came.
struct PackageTrace {
  int32_t endCode = kResultNok;
  std::vector<LoggedLine> lines;  // every line of the call: lines[i] is its line i
  std::vector<ElementEvent> elements;
  std::vector<ZerosEvent> zeros;
  std::optional<AccessListEvent> accessList;  // at most one of each of these per call
  std::vector<AccessEntryEvent> entries;
  std::optional<ScenarioEvent> scenario;
  std::optional<StreamEvent> stream;
  std::vector<CommandEvent> commands;
  std::optional<RefusedEvent> refused;  // exactly when endCode is not 0

  // texts answers the texts of lines [first, end), as the library printed them.
  std::vector<std::string> texts(uint32_t first, uint32_t end) const;
  // firstText answers the text of the first line `line` the call printed, if it printed one.
  std::optional<std::string> firstText(LogLine line) const;
};

// tracePackage runs processPackage (the whole handleCCM pipeline: the same code, the same log
// lines, the same end code, the same effect on the CPLC record and on `call`) and answers its
// trace, whose endCode is the call's end code.
PackageTrace tracePackage(PackageCall& call, int32_t packageLength, int32_t cplcLength);

// ---- The shipped tracer -------------------------------------------------------------------------

struct CommandElement;

// NoTrace: the shipped path's tracer, a null object with the tracer's whole interface and empty
// bodies, so a report site is one plain call that compiles to nothing. Being empty it is passed
// by value in no register at all; every stage takes one by default. kEnabled is asked only where
// an argument costs work to compute (a formatted line, the CPLC fields that differ).
//
// A site hands over values it already has and the tracer computes the rest (ranges, package
// offsets, the zeros read past the data), so that no report adds an expression to the shipped
// code's: the optimiser would reuse one it found there even where the report itself vanishes.
// Positions are the reporting code's own: body offsets, the command walk's stream offsets.
struct NoTrace {
  static constexpr bool kEnabled = false;

  // The log: the number of lines so far, and a line as printed (asked only under kEnabled).
  uint32_t lineCount() const { return 0; }
  void logged(LogLine /*line*/, int /*priority*/, std::string_view /*text*/) const {}
  // The deciding refusal (refuse in format.h), and the end of the call.
  void decide(Check /*check*/, uint32_t /*subject*/) const {}
  void finish(int32_t /*endCode*/) const {}

  // The package copy stands: the body is its bytes after the version byte.
  void setPackage(int32_t /*packageLength*/) const {}
  // One call of the element reader: the header is [start, valueStart), the value the `length`
  // bytes from valueStart; `firstLine` is lineCount() when the call began.
  void element(uint32_t /*expectedTag*/, uint32_t /*foundTag*/, int32_t /*result*/,
               uint64_t /*start*/, uint64_t /*valueStart*/, uint64_t /*length*/,
               ElementForm /*form*/, uint32_t /*firstLine*/) const {}
  // The signature value is copied from `length` bytes at `valueOffset`.
  void signature(uint64_t /*valueOffset*/, uint32_t /*length*/) const {}
  // The access control list at `valueOffset` (`length` bytes) holds `count` entries; entry
  // `index`, at `entry` in the list, ended with `outcome` after its first `read` bytes.
  void accessList(uint64_t /*valueOffset*/, uint32_t /*length*/, uint8_t /*count*/) const {}
  void accessEntry(uint64_t /*index*/, uint64_t /*valueOffset*/, uint64_t /*entry*/,
                   AccessEntryOutcome /*outcome*/, uint64_t /*read*/, uint32_t /*differing*/,
                   uint32_t /*firstLine*/) const {}
  // The scenario element's value was read as `number` (none: longer than kMaxScenarioLength) and
  // logged `line`.
  void scenario(const BERTLVParseResult& /*scenario*/, const std::optional<uint64_t>& /*number*/,
                LogLine /*line*/) const {}
  // The request core found the scripts element, whose value is the script stream.
  void scripts(const BERTLVParseResult& /*scripts*/) const {}
  // The core handed back the stream: `streamLength` bytes, the first `held` of them in the body.
  void stream(int32_t /*streamLength*/, uint32_t /*held*/, bool /*walked*/) const {}
  // The command walk decoded command `index` at `offset` in `stream`.
  void command(const ZeroExtended& /*stream*/, uint32_t /*index*/, uint64_t /*offset*/,
               const CommandElement& /*element*/) const {}
};

}  // namespace trel

#endif  // TREL_SRC_PACKAGE_TRACE_H_
