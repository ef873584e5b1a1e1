// The script package format's numbers, once: the version byte, the tags and names of the body's
// elements, the device access control layout, the scenario values, the limits, the end codes of a
// handleCCM call, the CPLC's fields, every log line the package path can print with the part it
// plays, and the checks that refuse a package. The library decides with these; the ccm tool and
// its page take every such number from here (the page through the tool's JSON), so a rule is
// stated in one place.
//
// Positions in this header count from the start of what they describe: a tag or length from the
// element's first byte, an access control offset from the first byte of the 3F40 element's value,
// an entry offset from the entry's first byte, a CPLC field from the CPLC's first byte.
#ifndef TREL_SRC_PACKAGE_FORMAT_H_
#define TREL_SRC_PACKAGE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string_view>
#include <type_traits>

#include "base/cplc_size.h"
#include "base/log.h"
#include "base/status.h"

namespace trel {

// ---- The package --------------------------------------------------------------------------------

// A package is one version byte followed by the body. Body positions are package positions less
// kVersionSize.
inline constexpr uint32_t kVersionSize = 1;
// The one package version processed: LCCM v3.1.
inline constexpr uint32_t kLccmVersion31 = 0x1F;

// Tags of the seven body elements, in the order they stand: 37 { 3F50 { 3F31 3F36 [3F40] [3F51] }
// } 38. A tag up to FF is one byte, a larger one two bytes.
inline constexpr uint32_t kTagOuter = 0x37;
inline constexpr uint32_t kTagContainer = 0x3F50;
inline constexpr uint32_t kTagHeader = 0x3F31;
inline constexpr uint32_t kTagScripts = 0x3F36;
inline constexpr uint32_t kTagAccess = 0x3F40;
inline constexpr uint32_t kTagScenario = 0x3F51;
inline constexpr uint32_t kTagSignature = 0x38;
inline constexpr uint32_t kLargestOneByteTag = 0xFF;

// The `parent` of an element at the body's top level.
inline constexpr uint32_t kBodyTopLevel = 0;

// BodyElement: a body element's place in the layout the metadata parser reads and its names, as
// the tool shows them. `parent` is the tag of the element whose value holds it (0 for the two at
// the body's top level, 37 and 38); `optional` says the parser goes on without it when another tag
// stands at its place. `shortName` names it in a tree or a table ("scripts"), `longName` in a
// sentence ("scripts element"). In the order the elements stand.
struct BodyElement {
  uint32_t tag;
  uint32_t parent;
  bool optional;
  std::string_view shortName;
  std::string_view longName;
};

inline constexpr BodyElement kBodyElements[] = {
    {kTagOuter, kBodyTopLevel, false, "outer", "outer element"},
    {kTagContainer, kTagOuter, false, "container", "container"},
    {kTagHeader, kTagContainer, false, "header", "header"},
    {kTagScripts, kTagContainer, false, "scripts", "scripts element"},
    {kTagAccess, kTagContainer, true, "access control", "access control list"},
    {kTagScenario, kTagContainer, true, "scenario", "scenario"},
    {kTagSignature, kBodyTopLevel, false, "signature", "signature"},
};

// findBodyElement answers the element with `tag`, or nullptr for a tag the body does not have.
constexpr const BodyElement* findBodyElement(uint32_t tag) {
  for (const BodyElement& element : kBodyElements) {
    if (element.tag == tag) return &element;
  }
  return nullptr;
}

// bodyElementDepth answers how many elements hold the element with `tag`: 0 for 37 and 38, 1 for
// 3F50, 2 for the elements inside 3F50 (and 0 for a tag the body does not have).
constexpr int bodyElementDepth(uint32_t tag) {
  int depth = 0;
  for (const BodyElement* element = findBodyElement(tag);
       element != nullptr && element->parent != kBodyTopLevel;
       element = findBodyElement(element->parent)) {
    ++depth;
  }
  return depth;
}

// ---- Limits -------------------------------------------------------------------------------------

// The longest package handleCCM accepts (version byte and body); a shorter one needs one byte.
inline constexpr int32_t kMaxPackageLength = 92160;
// The request record: an 8-byte header and a 92152-byte data area that holds the body. A request
// (header and body) of 92160 bytes or more is refused, so the longest body is 92151 bytes.
inline constexpr uint32_t kRequestHeaderSize = 8;
inline constexpr uint32_t kRequestDataSize = 92152;
inline constexpr uint32_t kRequestSizeLimit = 92160;
inline constexpr uint32_t kMaxBodyLength = kRequestSizeLimit - kRequestHeaderSize - 1;  // 92151
// The response record's data area: the longest scripts value.
inline constexpr uint32_t kResponseDataSize = 92160;
// The longest signature value accepted.
inline constexpr uint32_t kMaxSignatureLength = 64;
// A command's value fills at most the walk's 506-byte value buffer less one, so that its text and
// NUL (1011 bytes) fit the 1012-byte text buffer.
inline constexpr uint32_t kMaxCommandValue = 505;
inline constexpr uint32_t kCommandValueBufferSize = 506;
inline constexpr uint32_t kCommandTextBufferSize = 1012;
// The command list: 1000 entries, so a script stream holds at most 1000 commands.
inline constexpr int32_t kCommandListSize = 1000;
inline constexpr uint32_t kMaxCommands = 1000;
// The longest scenario value read as a number (big-endian).
inline constexpr uint32_t kMaxScenarioLength = 4;

// ---- Device access control (the value of 3F40) --------------------------------------------------

// Two unexamined bytes, the entry count (0 to 255), then the entries without gaps: entry i starts
// at kAccessFirstEntryOffset + kAccessEntrySize * i.
inline constexpr uint32_t kAccessCountOffset = 2;
inline constexpr uint32_t kAccessFirstEntryOffset = 3;
inline constexpr uint32_t kAccessEntrySize = 46;
// One entry: two unexamined bytes, 00 (device info), 2A (the CPLC's length), the 42 CPLC bytes.
inline constexpr uint32_t kAccessDeviceInfoOffset = 2;
inline constexpr uint32_t kAccessCplcInfoOffset = 3;
inline constexpr uint32_t kAccessCplcOffset = 4;
inline constexpr uint8_t kAccessDeviceInfo = 0x00;
inline constexpr uint8_t kAccessCplcInfo = kCplcSize;  // 2A
inline constexpr uint32_t kAccessCplcLength = kCplcSize;
static_assert(kAccessCplcOffset + kAccessCplcLength == kAccessEntrySize);

// ---- Scenario values (the value of 3F51, a big-endian number of 1 to 4 bytes) -------------------

inline constexpr uint64_t kScenario1 = 1;
inline constexpr uint64_t kScenario3 = 3;
inline constexpr uint64_t kScenario1And3 = 15;

// ---- The CPLC's fields --------------------------------------------------------------------------

// CplcField: one field of the 42-byte CPLC. `key` is the name `ccm cplc --json` prints; `offset`
// and `length` place it in the CPLC; `isDate` marks the YDDD dates.
struct CplcField {
  std::string_view key;
  uint32_t offset;
  uint32_t length;
  bool isDate;
};

inline constexpr CplcField kCplcFields[] = {
    {"icFabricator", 0, 2, false},
    {"icType", 2, 2, false},
    {"osIdentifier", 4, 2, false},
    {"osReleaseDate", 6, 2, true},
    {"osReleaseLevel", 8, 2, false},
    {"icFabricationDate", 10, 2, true},
    {"icSerialNumber", 12, 4, false},
    {"icBatchIdentifier", 16, 2, false},
    {"icModuleFabricator", 18, 2, false},
    {"icModulePackagingDate", 20, 2, true},
    {"iccManufacturer", 22, 2, false},
    {"icEmbeddingDate", 24, 2, true},
    {"icPrePersonaliser", 26, 2, false},
    {"icPrePersonalisationEquipmentDate", 28, 2, true},
    {"icPrePersonalisationEquipmentId", 30, 4, false},
    {"icPersonaliser", 34, 2, false},
    {"icPersonalisationDate", 36, 2, true},
    {"icPersonalisationEquipmentId", 38, 4, false},
};
inline constexpr size_t kCplcFieldCount = std::size(kCplcFields);
static_assert(kCplcFields[kCplcFieldCount - 1].offset + kCplcFields[kCplcFieldCount - 1].length ==
              static_cast<uint32_t>(kCplcSize));

// ---- End codes of a handleCCM call --------------------------------------------------------------

namespace detail {

// Sentence: a text made when compiling, from literal pieces and numbers, so that a text that
// names a limit takes the number from its constant. A text longer than kSentenceRoom characters
// does not compile.
inline constexpr size_t kSentenceRoom = 240;

struct Sentence {
  char chars[kSentenceRoom] = {};
  size_t size = 0;
  constexpr std::string_view view() const { return {chars, size}; }
};

// Piece: a literal, or a number in decimal or (at least two) upper-case hexadecimal digits.
struct Piece {
  constexpr Piece(const char* literal) : text(literal) {}
  constexpr Piece(uint64_t decimal) : number(decimal), base(10) {}
  std::string_view text;
  uint64_t number = 0;
  unsigned base = 0;  // 0: `text`
  unsigned width = 1;
};

constexpr Piece hex(uint64_t number) {
  Piece piece(number);
  piece.base = 16;
  piece.width = 2;
  return piece;
}

constexpr Sentence sentence(std::initializer_list<Piece> pieces) {
  Sentence out;
  for (const Piece& piece : pieces) {
    if (piece.base == 0) {
      for (const char c : piece.text) out.chars[out.size++] = c;
      continue;
    }
    char digits[20] = {};
    unsigned count = 0;
    for (uint64_t rest = piece.number; rest != 0 || count < piece.width; rest /= piece.base) {
      digits[count++] = "0123456789ABCDEF"[rest % piece.base];
    }
    while (count != 0) out.chars[out.size++] = digits[--count];
  }
  return out;
}

inline constexpr Sentence kTooLargeMeaning =
    sentence({"too large: a body of ", kRequestDataSize, " bytes or more, a scripts element over ",
              kResponseDataSize, " bytes, a command value over ", kMaxCommandValue,
              " bytes or more than ", kMaxCommands, " commands"});
inline constexpr Sentence kWrongVersionMeaning =
    sentence({"the version byte is not ", hex(kLccmVersion31), " (LCCM v3.1)"});

}  // namespace detail

// EndCode: the value the last line of a call ("JNI, LCCM end: %d") reports. The command list is
// the call's result exactly when it is kCcmOk.
struct EndCode {
  int32_t code;
  std::string_view name;
  std::string_view meaning;
};

inline constexpr EndCode kEndCodes[] = {
    {kCcmOk, "accepted", "accepted: the command list is the call's result"},
    {kResultNok, "notRun",
     "refused before the request core ran (command list, package length, package or CPLC "
     "array), or a command text could not be stored"},
    {kCcmBufferOverflow, "tooLarge", detail::kTooLargeMeaning.view()},
    {kCcmParseFailed, "malformed",
     "malformed: the body's layout does not parse, or the signature is missing or empty"},
    {kCcmInvalidInput, "noBody", "no body: the package is its version byte alone"},
    {kCcmDataOverflow, "scriptsPastBody",
     "the scripts element claims more bytes than the whole body has"},
    {kCcmWrongVersion, "wrongVersion", detail::kWrongVersionMeaning.view()},
    {kCcmAccessDenied, "accessDenied",
     "device access control refused: no CPLC is known, or the device's CPLC is not on the list "
     "(or the list is malformed)"},
};

// findEndCode answers the entry of `code`, or nullptr for a code a call never ends with.
constexpr const EndCode* findEndCode(int32_t code) {
  for (const EndCode& entry : kEndCodes) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

// ---- Log lines of the package path --------------------------------------------------------------

// LineRole: the part a line plays in a call.
enum class LineRole : uint8_t {
  kProgress,  // a step done
  kNote,      // an error line that refuses nothing by itself
  kReason,    // says why the call is refused
  kPassedOn,  // a refusal handed up to the caller
  kBoundary,  // the call's first or last line
};

// Every line the package path can print: name, priority, role, printf format (under the tag
// kLogTag). The call sites log through logLine<LogLine::kName>(...) or refuse<...>(...) below,
// which take the format from this list, so the catalogue and the lines printed cannot drift
// apart; the compiler checks every call's arguments against the format.
#define TREL_PACKAGE_LOG_LINES(X)                                                                 \
  /* The package pipeline (handleCCM). */                                                         \
  X(kAllocationFailed, kLogPriorityError, kReason, "LCCM allocation failed")                      \
  X(kJniStart, kLogPriorityInfo, kBoundary, "JNI, LCCM start")                                    \
  X(kLengthUnsupported, kLogPriorityError, kReason, "Not supporting CCM data length.")            \
  X(kMemAllocFailed, kLogPriorityError, kReason, "LCCM MEM ALLOC failed")                         \
  X(kPackageNull, kLogPriorityError, kReason, "LCCM package array is NULL")                       \
  X(kPackageUnavailable, kLogPriorityError, kReason, "LCCM package bytes not available")          \
  X(kPackageTooShort, kLogPriorityError, kReason, "LCCM package array too short : %zu, %d")       \
  X(kStart, kLogPriorityInfo, kProgress, "***** Start")                                           \
  X(kCplcNull, kLogPriorityError, kNote, "LCCM CPLC array is NULL")                               \
  X(kCplcUnavailable, kLogPriorityError, kNote, "LCCM CPLC bytes not available")                  \
  X(kCplcTooShort, kLogPriorityError, kNote, "LCCM CPLC array too short : %zu")                   \
  X(kReturnedFail, kLogPriorityError, kPassedOn, "LCCM returned fail")                            \
  X(kSwp, kLogPriorityInfo, kProgress, "LCCM SWP")                                                \
  X(kEmptyOrTooBig, kLogPriorityError, kNote, "LCCM returned empty or too big : %d")              \
  X(kCommandTooLong, kLogPriorityError, kReason, "LCCM command too long : index %u, length %u")   \
  X(kTooManyCommands, kLogPriorityError, kReason, "LCCM too many commands : %u")                  \
  X(kCommandStoreFailed, kLogPriorityError, kReason, "LCCM command store failed : %u")            \
  X(kJniEnd, kLogPriorityInfo, kBoundary, "JNI, LCCM end: %d")                                    \
  /* The request core (_handleCCM and its processing step). */                                    \
  X(kInvalidInput, kLogPriorityError, kReason, "Invalid input parameters")                        \
  X(kClearBuffer, kLogPriorityInfo, kProgress, "_handleCCM clear buffer")                         \
  X(kInputIncorrect, kLogPriorityError, kReason, "Input data incorrect.")                         \
  X(kBufferOverflow, kLogPriorityError, kReason, "Buffer overflow")                               \
  X(kWrongVersion, kLogPriorityError, kReason, "Wrong CCM version")                               \
  X(kParseFailed, kLogPriorityError, kPassedOn, "card metadata parsing failed %d, %u")            \
  X(kCplcError, kLogPriorityError, kReason, "CPLC Error")                                         \
  X(kAccessDenied, kLogPriorityError, kReason, "access denied")                                   \
  X(kErrorEnd, kLogPriorityError, kPassedOn, "handleCCMDataPart1 [ error END]")                   \
  X(kCheckScenario, kLogPriorityInfo, kProgress, "Check Scenario Data")                           \
  X(kScenario1And3, kLogPriorityInfo, kProgress, "Start Scenario 1 && 3")                         \
  X(kScenario3, kLogPriorityInfo, kProgress, "Start Scenario 3")                                  \
  X(kScenario1, kLogPriorityInfo, kProgress, "Start Scenario 1")                                  \
  X(kScenarioFail, kLogPriorityError, kNote, "Scenario Check Fail")                               \
  X(kGeneratingScripts, kLogPriorityInfo, kProgress, "handleCCMDataPart1 generating scripts")     \
  X(kScriptsOverflow, kLogPriorityError, kReason, "Buffer overflow could be happen")              \
  X(kCoreSuccess, kLogPriorityInfo, kProgress, "handleCCMDataPart1 [success]")                    \
  X(kCoreFailed, kLogPriorityError, kPassedOn, " CMD_HANDLE_CCM_DATA_P1 failed! [%d]")            \
  X(kDataOverflow, kLogPriorityError, kReason, "handleCCMData() data overflow %d, %d")            \
  X(kCoreSwp, kLogPriorityInfo, kProgress, "_handleCCM SWP")                                      \
  /* The metadata parser. */                                                                      \
  X(kParsingStart, kLogPriorityInfo, kProgress, "Parsing start %u")                               \
  X(kParsingV31, kLogPriorityInfo, kProgress, "LCCM v3.1 Parsing Start")                          \
  X(kWrongData, kLogPriorityError, kReason, "Wrong data: %04X")                                   \
  X(kOptionalAbsent, kLogPriorityError, kNote, "It's ok TAG[%04X] is optional tag")               \
  X(kSignatureOverflow, kLogPriorityError, kReason, "signatureTLV overflow")                      \
  X(kParsingOk, kLogPriorityInfo, kProgress, "Parsing was ok")                                    \
  /* The element reader. */                                                                       \
  X(kNoData, kLogPriorityError, kReason, "ERROR : WRONG BERTLV data. data is NULL or empty : %u") \
  X(kWrongTag, kLogPriorityError, kNote, "ERROR : WRONG TAG %04X : %04X")                         \
  X(kPastData, kLogPriorityError, kNote,                                                          \
    "ERROR length : WRONG BERTLV data. curIndex=0x%x, dataLen=0x%x")                              \
  X(kNotEnoughData, kLogPriorityError, kNote,                                                     \
    "ERROR length : NOT ENOUGH  BERTLV DATA PROVIDED . dataLen=0x%x, length=0x%x, curIndex0x%x")  \
  /* Device access control. */                                                                    \
  X(kNoCplc, kLogPriorityError, kReason, "failed to get cplc")                                    \
  X(kWrongDeviceInfo, kLogPriorityError, kReason, "Wrong device info: %d")                        \
  X(kWrongCplcInfo, kLogPriorityError, kReason, "Wrong cplc info: %d")                            \
  X(kEntryTruncated, kLogPriorityError, kReason, "invalid scripts. device access control error")  \
  X(kNextCplc, kLogPriorityError, kNote, "try with nex cplc")

// LogLine names one line of the catalogue.
enum class LogLine : uint8_t {
#define TREL_LOG_LINE_ENUM(name, priority, role, format) name,
  TREL_PACKAGE_LOG_LINES(TREL_LOG_LINE_ENUM)
#undef TREL_LOG_LINE_ENUM
};

// LogFormat<line>: the line's priority and format as constants, so that a call through logLine
// is checked against the format like a call with a literal.
template <LogLine line>
struct LogFormat;
#define TREL_LOG_LINE_FORMAT(name, linePriority, lineRole, lineFormat) \
  template <>                                                          \
  struct LogFormat<LogLine::name> {                                    \
    static constexpr int priority = linePriority;                      \
    static constexpr char format[] = lineFormat;                       \
  };
TREL_PACKAGE_LOG_LINES(TREL_LOG_LINE_FORMAT)
#undef TREL_LOG_LINE_FORMAT

// LogLineEntry: one line of the catalogue, for a tool that walks it. `name` is the enumerator
// without its k ("WrongTag").
struct LogLineEntry {
  LogLine line;
  std::string_view name;
  int priority;
  LineRole role;
  std::string_view format;
};

inline constexpr LogLineEntry kLogLines[] = {
#define TREL_LOG_LINE_ENTRY(lineName, linePriority, lineRole, lineFormat)                      \
  {LogLine::lineName, std::string_view(#lineName).substr(1), linePriority, LineRole::lineRole, \
   lineFormat},
    TREL_PACKAGE_LOG_LINES(TREL_LOG_LINE_ENTRY)
#undef TREL_LOG_LINE_ENTRY
};

// logLineEntry answers the catalogue entry of `line`.
constexpr const LogLineEntry& logLineEntry(LogLine line) {
  return kLogLines[static_cast<size_t>(line)];
}

// logLineRole answers the part `line` plays in a call.
constexpr LineRole logLineRole(LogLine line) { return logLineEntry(line).role; }

namespace detail {

// The shapes of a catalogue format that the log prints without a formatted print (log.h): no
// conversion at all, or a text without conversions and then one decimal conversion, %d or %u.
constexpr bool withoutConversion(std::string_view format) {
  return format.find('%') == std::string_view::npos;
}
constexpr char trailingDecimal(std::string_view format) {
  if (format.size() < 2 || format[format.size() - 2] != '%') return 0;
  const char conversion = format.back();
  if (conversion != 'd' && conversion != 'u') return 0;
  return withoutConversion(format.substr(0, format.size() - 2)) ? conversion : 0;
}

// logDecimal logs `text` and `number` for a trailing `conversion`, whose argument must have the
// type the conversion takes after the usual promotion (as the compiler checks a formatted print).
template <char conversion, typename Number>
inline void logDecimal(int priority, std::string_view text, Number number) {
  static_assert(
      std::is_same_v<decltype(+number), std::conditional_t<conversion == 'd', int, unsigned>>,
      "%d takes an int, %u an unsigned int");
  logTextAndNumber(priority, text, +number);
}

}  // namespace detail

// printLogLine prints one line of the catalogue with `arguments`, exactly as logInfo or logError
// print its format: a line without a conversion as it stands, a line of a text and a trailing %d
// or %u as the text and the number (each argument of the promoted type the conversion takes, as
// the compiler checks it for a formatted print), any other line through the formatted print.
template <LogLine line, typename... Arguments>
inline void printLogLine(Arguments... arguments) {
  constexpr int priority = LogFormat<line>::priority;
  constexpr std::string_view format(LogFormat<line>::format);
  static_assert(format.size() + 20 < kMaxLogLine, "every line of the catalogue is printed whole");
  static_assert(priority == kLogPriorityInfo || priority == kLogPriorityError);
  if constexpr (sizeof...(Arguments) == 0 && detail::withoutConversion(format)) {
    logText(priority, LogFormat<line>::format);
  } else if constexpr (sizeof...(Arguments) == 1 && detail::trailingDecimal(format) != 0) {
    detail::logDecimal<detail::trailingDecimal(format)>(
        priority, format.substr(0, format.size() - 2), arguments...);
  } else if constexpr (priority == kLogPriorityInfo) {
    logInfo(LogFormat<line>::format, arguments...);
  } else {
    logError(LogFormat<line>::format, arguments...);
  }
}

// logLine prints the line and, when `trace` is enabled (see trace.h), tells it the line and its
// text as printed. With the shipped tracer it is printLogLine and nothing more.
template <LogLine line, typename Trace, typename... Arguments>
inline void logLine(Trace& trace, Arguments... arguments) {
  printLogLine<line>(arguments...);
  if constexpr (Trace::kEnabled) {
    char text[kMaxLogLine];
    // The same text the log made: the format rendered by the C library, cut as the log cuts it.
    if (std::snprintf(text, sizeof text, LogFormat<line>::format, arguments...) < 0) text[0] = 0;
    trace.logged(line, LogFormat<line>::priority, text);
  }
}

// ---- Refusals -----------------------------------------------------------------------------------

// Check: the check that ends a call with a non-zero end code, told in the trace (trace.h).
enum class Check : uint8_t {
  kCommandList,       // the command list could not be made (kResultNok)
  kPackageLength,     // the package length is outside 1 to kMaxPackageLength (kResultNok)
  kPackageCopy,       // no memory for the package copy (kResultNok)
  kPackageArray,      // the package array is null, unavailable or too short (kResultNok)
  kNoBody,            // the package is its version byte alone (kCcmInvalidInput)
  kRequestSize,       // the body fills the request's data area or more (kCcmBufferOverflow)
  kVersion,           // the version byte is not kLccmVersion31 (kCcmWrongVersion)
  kLayout,            // the metadata parser refused the body (kCcmParseFailed); subject: the tag
  kSignatureTooLong,  // the signature is over kMaxSignatureLength bytes (kCcmParseFailed)
  kSignatureEmpty,    // the signature is empty (kCcmParseFailed)
  kNoCplc,            // access control is asked but no CPLC is known (kCcmAccessDenied)
  kAccessMalformed,   // the access control list is malformed (kCcmAccessDenied; access control
                      // itself answered kCcmParseFailed)
  kAccessNoMatch,     // the device's CPLC is not on the list, or the list is empty
                      // (kCcmAccessDenied)
  kScriptsTooLong,    // the scripts element is over kResponseDataSize bytes (kCcmBufferOverflow)
  kScriptsPastBody,   // the scripts element is longer than the whole body (kCcmDataOverflow)
  kCommandTooLong,    // a command's value is over kMaxCommandValue bytes (kCcmBufferOverflow);
                      // subject: the command
  kTooManyCommands,   // the stream holds more than kMaxCommands commands (kCcmBufferOverflow);
                      // subject: the count
  kCommandStore,      // the caller could not store a command text (kResultNok); subject: the
                      // command
};

// What a refusal names besides its check: the element's tag, or the command's index (or count).
// It is always the first argument of the check's log line.
enum class CheckSubject : uint8_t { kNone, kTag, kIndex };

constexpr CheckSubject checkSubject(Check check) {
  switch (check) {
    case Check::kLayout:
      return CheckSubject::kTag;
    case Check::kCommandTooLong:
    case Check::kTooManyCommands:
    case Check::kCommandStore:
      return CheckSubject::kIndex;
    default:
      return CheckSubject::kNone;
  }
}

// refuse is a refusal in one statement: it tells `trace` that `check` decides the call (only the
// first decision of a call counts; the lines after it belong to it) and logs `line` with
// `arguments`. With the shipped tracer it is logLine and nothing more.
template <Check check, LogLine line, typename Trace, typename... Arguments>
inline void refuse(Trace& trace, Arguments... arguments) {
  if constexpr (checkSubject(check) == CheckSubject::kNone) {
    trace.decide(check, 0);
  } else {
    static_assert(sizeof...(Arguments) != 0, "the check's subject is its line's first argument");
    const auto first = [](auto subject, auto...) { return static_cast<uint32_t>(subject); };
    trace.decide(check, first(arguments...));
  }
  logLine<line>(trace, arguments...);
}

}  // namespace trel

#endif  // TREL_SRC_PACKAGE_FORMAT_H_
