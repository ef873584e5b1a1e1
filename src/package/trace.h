// The trace of one handleCCM run: what the package path saw and decided, told by the code that
// decides, at the points where it already decides or logs. The ccm tool explains a package from it
// instead of deciding the format's rules again.
//
// Two observers exist. NoTrace is the shipped one: the package path is a template over its
// tracer, the library instantiates it with NoTrace alone, and every report is `if constexpr`-ed
// away, so libtrelagent.so's code, exports, log lines and speed are what they are without a trace.
// TraceObserver is the tool's: tracePackage runs the very same pipeline with a tracer that hands
// each event to it. tracePackage and its instantiation live in the trelagent_trace library, which
// the tool, the tests and the fuzzers link and libtrelagent.so does not.
//
// Positions. Every Range in an event is a half-open range [begin, end) of PACKAGE offsets: offset
// 0 is the version byte, the body starts at offset kVersionSize (1). Ranges are 64-bit and may lie
// past the package's end: an element's declared length can reach there, and the bytes there read
// as zero (ZerosEvent says so). The library itself reads body offsets (package offset - 1); the
// tracer converts, so an observer never sees a body or stream offset.
#ifndef TREL_SRC_PACKAGE_TRACE_H_
#define TREL_SRC_PACKAGE_TRACE_H_

#include <cstdint>
#include <string_view>

#include "package/format.h"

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
  // The lines the reader logged for it (bound checks, another tag): ordinals [firstLine, endLine)
  // of the call's log lines (see LoggedEvent).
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
  kWrongDeviceInfo,  // entry byte 2 is not 00 ("Wrong device info: %d"), -101
  kWrongCplcInfo,    // entry byte 3 is not 2A ("Wrong cplc info: %d"), -101
  kTruncated,        // the entry does not fit in the element
                     // ("invalid scripts. device access control error"), -101
  kPastElement,      // the element ends before the entry's checked bytes: -119, no message
};

// AccessEntryEvent: one entry of the list, as far as it was examined.
struct AccessEntryEvent {
  uint32_t index;
  Range range;  // the entry's 46 bytes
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
  bool numeric;     // the value is 1 to 4 bytes, read as a big-endian number
  uint64_t number;  // when numeric
  LogLine line;     // kScenario1And3, kScenario3, kScenario1 or kScenarioFail
};

// StreamEvent: the request core handed back the script stream (the scripts element's value).
struct StreamEvent {
  Range range;       // the stream: the 3F36 value as declared
  uint64_t heldEnd;  // the body's bytes of it end here; from there to range.end it reads as zero
  bool walked;       // false: "LCCM returned empty or too big : %d", no command is stored
};

// CommandEvent: one command decoded by the command walk (also past the 1000th, which the walk
// only counts). Decoded before any is stored: a refused stream still reports its commands.
struct CommandEvent {
  uint32_t index;
  Range element;  // tag, length field and value
  Range value;    // the command's value
  // Length bytes and value bytes that lie past the stream's held bytes, each read as 0 (also told
  // as ZerosEvents kCommandHeader and kCommandValue). The tag byte is never read.
  uint32_t zerosTaken;
};

// The check that ended a call with a non-zero end code.
enum class Check : uint8_t {
  kCommandList,       // the command list could not be made (-1)
  kPackageLength,     // the package length is outside 1 to 92160 (-1)
  kPackageCopy,       // no memory for the package copy (-1)
  kPackageArray,      // the package array is null, unavailable or too short (-1)
  kNoBody,            // the package is its version byte alone (-116)
  kRequestSize,       // the body fills the request's data area or more (-25)
  kVersion,           // the version byte is not 1F (-118)
  kLayout,            // the metadata parser refused the body (-101); `tag`: the element
  kSignatureTooLong,  // the signature is longer than 64 bytes (-101)
  kSignatureEmpty,    // the signature is empty (-101)
  kNoCplc,            // access control is asked but no CPLC is known (-119)
  kAccessMalformed,   // the access control list is malformed (-119, access control said -101)
  kAccessNoMatch,     // the device's CPLC is not on the list, or the list is empty (-119)
  kScriptsTooLong,    // the scripts element is longer than 92160 bytes (-25)
  kScriptsPastBody,   // the scripts element is longer than the whole body (-117)
  kCommandTooLong,    // a command's value is longer than 505 bytes (-25); `index`
  kTooManyCommands,   // the stream holds more than 1000 commands (-25); `index`: the count
  kCommandStore,      // the caller could not store a command text (-1); `index`
};

// RefusedEvent: the one deciding refusal of a call, told once, after its last line.
struct RefusedEvent {
  Check check;
  int32_t endCode;
  uint32_t tag;    // kLayout: the element that could not be read (38 for the signature); else 0
  uint32_t index;  // the command for the command checks; else 0
  // The lines the refusal logged: ordinals [firstLine, endLine) of this call's log lines (see
  // LoggedEvent), from the deciding check's first line to "JNI, LCCM end: %d".
  uint32_t firstLine;
  uint32_t endLine;
};

// LoggedEvent: a line the call printed, right after it was printed, with its exact text.
struct LoggedEvent {
  uint32_t ordinal;  // 0 for the call's first line, then 1, 2, ...
  LogLine line;
  int priority;
  std::string_view text;  // lives only during the call to the observer
};

// ---- Observers ----------------------------------------------------------------------------------

// TraceObserver: the tool's observer. Every event is a virtual call whose default does nothing;
// an observer overrides what it needs. Events arrive in the order the library does things.
class TraceObserver {
 public:
  virtual ~TraceObserver() = default;
  virtual void logged(const LoggedEvent&) {}
  virtual void element(const ElementEvent&) {}
  virtual void zeros(const ZerosEvent&) {}
  virtual void accessList(const AccessListEvent&) {}
  virtual void accessEntry(const AccessEntryEvent&) {}
  virtual void scenario(const ScenarioEvent&) {}
  virtual void stream(const StreamEvent&) {}
  virtual void command(const CommandEvent&) {}
  virtual void refused(const RefusedEvent&) {}
};

// tracePackage runs processPackage (the whole handleCCM pipeline: the same code, the same log
// lines, the same end code, the same effect on the CPLC record) and reports its trace to
// `observer`. Returns the end code.
int32_t tracePackage(PackageCall& call, int32_t packageLength, int32_t cplcLength,
                     TraceObserver& observer);

// ---- The tracers inside the library -------------------------------------------------------------

// NoTrace: the shipped path's tracer. kEnabled is false, so every report site compiles to nothing,
// and being empty it is passed by value in no register at all; the library's plain entry points
// pass one made on the spot.
struct NoTrace {
  static constexpr bool kEnabled = false;
};

}  // namespace trel

#endif  // TREL_SRC_PACKAGE_TRACE_H_
