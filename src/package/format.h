// The script package format's numbers, once: the version byte, the tags of the body's elements,
// the device access control layout, the scenario values, the limits, the end codes of a handleCCM
// call, the CPLC's fields and every log line the package path can print. The library decides with
// these; the ccm tool and its page take every such number from here (the page through the tool's
// JSON), so a rule is stated in one place.
//
// Positions in this header count from the start of what they describe: a tag or length from the
// element's first byte, an access control offset from the first byte of the 3F40 element's value,
// an entry offset from the entry's first byte, a CPLC field from the CPLC's first byte.
#ifndef TREL_SRC_PACKAGE_FORMAT_H_
#define TREL_SRC_PACKAGE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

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
    {kCcmBufferOverflow, "tooLarge",
     "too large: a body of 92152 bytes or more, a scripts element over 92160 bytes, a command "
     "value over 505 bytes or more than 1000 commands"},
    {kCcmParseFailed, "malformed",
     "malformed: the body's layout does not parse, or the signature is missing or empty"},
    {kCcmInvalidInput, "noBody", "no body: the package is its version byte alone"},
    {kCcmDataOverflow, "scriptsPastBody",
     "the scripts element claims more bytes than the whole body has"},
    {kCcmWrongVersion, "wrongVersion", "the version byte is not 1F (LCCM v3.1)"},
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

// Every line the package path can print: name, priority, printf format (under the tag kLogTag).
// The call sites log through logLine<LogLine::kName>(...) below, which takes the format from this
// list, so the catalogue and the lines printed cannot drift apart; the compiler checks every
// call's arguments against the format.
#define TREL_PACKAGE_LOG_LINES(X)                                                                  \
  /* The package pipeline (handleCCM). */                                                          \
  X(kAllocationFailed, kLogPriorityError, "LCCM allocation failed")                                \
  X(kJniStart, kLogPriorityInfo, "JNI, LCCM start")                                                \
  X(kLengthUnsupported, kLogPriorityError, "Not supporting CCM data length.")                      \
  X(kMemAllocFailed, kLogPriorityError, "LCCM MEM ALLOC failed")                                   \
  X(kPackageNull, kLogPriorityError, "LCCM package array is NULL")                                 \
  X(kPackageUnavailable, kLogPriorityError, "LCCM package bytes not available")                    \
  X(kPackageTooShort, kLogPriorityError, "LCCM package array too short : %zu, %d")                 \
  X(kStart, kLogPriorityInfo, "***** Start")                                                       \
  X(kCplcNull, kLogPriorityError, "LCCM CPLC array is NULL")                                       \
  X(kCplcUnavailable, kLogPriorityError, "LCCM CPLC bytes not available")                          \
  X(kCplcTooShort, kLogPriorityError, "LCCM CPLC array too short : %zu")                           \
  X(kReturnedFail, kLogPriorityError, "LCCM returned fail")                                        \
  X(kSwp, kLogPriorityInfo, "LCCM SWP")                                                            \
  X(kEmptyOrTooBig, kLogPriorityError, "LCCM returned empty or too big : %d")                      \
  X(kCommandTooLong, kLogPriorityError, "LCCM command too long : index %u, length %u")             \
  X(kTooManyCommands, kLogPriorityError, "LCCM too many commands : %u")                            \
  X(kCommandStoreFailed, kLogPriorityError, "LCCM command store failed : %u")                      \
  X(kJniEnd, kLogPriorityInfo, "JNI, LCCM end: %d")                                                \
  /* The request core (_handleCCM and its processing step). */                                     \
  X(kInvalidInput, kLogPriorityError, "Invalid input parameters")                                  \
  X(kClearBuffer, kLogPriorityInfo, "_handleCCM clear buffer")                                     \
  X(kInputIncorrect, kLogPriorityError, "Input data incorrect.")                                   \
  X(kBufferOverflow, kLogPriorityError, "Buffer overflow")                                         \
  X(kWrongVersion, kLogPriorityError, "Wrong CCM version")                                         \
  X(kParseFailed, kLogPriorityError, "card metadata parsing failed %d, %u")                        \
  X(kCplcError, kLogPriorityError, "CPLC Error")                                                   \
  X(kAccessDenied, kLogPriorityError, "access denied")                                             \
  X(kErrorEnd, kLogPriorityError, "handleCCMDataPart1 [ error END]")                               \
  X(kCheckScenario, kLogPriorityInfo, "Check Scenario Data")                                       \
  X(kScenario1And3, kLogPriorityInfo, "Start Scenario 1 && 3")                                     \
  X(kScenario3, kLogPriorityInfo, "Start Scenario 3")                                              \
  X(kScenario1, kLogPriorityInfo, "Start Scenario 1")                                              \
  X(kScenarioFail, kLogPriorityError, "Scenario Check Fail")                                       \
  X(kGeneratingScripts, kLogPriorityInfo, "handleCCMDataPart1 generating scripts")                 \
  X(kScriptsOverflow, kLogPriorityError, "Buffer overflow could be happen")                        \
  X(kCoreSuccess, kLogPriorityInfo, "handleCCMDataPart1 [success]")                                \
  X(kCoreFailed, kLogPriorityError, " CMD_HANDLE_CCM_DATA_P1 failed! [%d]")                        \
  X(kDataOverflow, kLogPriorityError, "handleCCMData() data overflow %d, %d")                      \
  X(kCoreSwp, kLogPriorityInfo, "_handleCCM SWP")                                                  \
  /* The metadata parser. */                                                                       \
  X(kParsingStart, kLogPriorityInfo, "Parsing start %u")                                           \
  X(kParsingV31, kLogPriorityInfo, "LCCM v3.1 Parsing Start")                                      \
  X(kWrongData, kLogPriorityError, "Wrong data: %04X")                                             \
  X(kOptionalAbsent, kLogPriorityError, "It's ok TAG[%04X] is optional tag")                       \
  X(kSignatureOverflow, kLogPriorityError, "signatureTLV overflow")                                \
  X(kParsingOk, kLogPriorityInfo, "Parsing was ok")                                                \
  /* The element reader. */                                                                        \
  X(kNoData, kLogPriorityError, "ERROR : WRONG BERTLV data. data is NULL or empty : %u")           \
  X(kWrongTag, kLogPriorityError, "ERROR : WRONG TAG %04X : %04X")                                 \
  X(kPastData, kLogPriorityError, "ERROR length : WRONG BERTLV data. curIndex=0x%x, dataLen=0x%x") \
  X(kNotEnoughData, kLogPriorityError,                                                             \
    "ERROR length : NOT ENOUGH  BERTLV DATA PROVIDED . dataLen=0x%x, length=0x%x, curIndex0x%x")   \
  /* Device access control. */                                                                     \
  X(kNoCplc, kLogPriorityError, "failed to get cplc")                                              \
  X(kWrongDeviceInfo, kLogPriorityError, "Wrong device info: %d")                                  \
  X(kWrongCplcInfo, kLogPriorityError, "Wrong cplc info: %d")                                      \
  X(kEntryTruncated, kLogPriorityError, "invalid scripts. device access control error")            \
  X(kNextCplc, kLogPriorityError, "try with nex cplc")

// LogLine names one line of the catalogue.
enum class LogLine : uint8_t {
#define TREL_LOG_LINE_ENUM(name, priority, format) name,
  TREL_PACKAGE_LOG_LINES(TREL_LOG_LINE_ENUM)
#undef TREL_LOG_LINE_ENUM
};

// LogFormat<line>: the line's priority and format as constants, so that a call through logLine
// is checked against the format like a call with a literal.
template <LogLine line>
struct LogFormat;
#define TREL_LOG_LINE_FORMAT(name, linePriority, lineFormat) \
  template <>                                                \
  struct LogFormat<LogLine::name> {                          \
    static constexpr int priority = linePriority;            \
    static constexpr char format[] = lineFormat;             \
  };
TREL_PACKAGE_LOG_LINES(TREL_LOG_LINE_FORMAT)
#undef TREL_LOG_LINE_FORMAT

// LogLineEntry: one line of the catalogue, for a tool that walks it. `name` is the enumerator
// without its k ("WrongTag").
struct LogLineEntry {
  LogLine line;
  std::string_view name;
  int priority;
  std::string_view format;
};

inline constexpr LogLineEntry kLogLines[] = {
#define TREL_LOG_LINE_ENTRY(lineName, linePriority, lineFormat) \
  {LogLine::lineName, std::string_view(#lineName).substr(1), linePriority, lineFormat},
    TREL_PACKAGE_LOG_LINES(TREL_LOG_LINE_ENTRY)
#undef TREL_LOG_LINE_ENTRY
};

// logLineEntry answers the catalogue entry of `line`.
constexpr const LogLineEntry& logLineEntry(LogLine line) {
  return kLogLines[static_cast<size_t>(line)];
}

// printLogLine prints one line of the catalogue with `arguments`, exactly as logInfo or logError
// print its format.
template <LogLine line, typename... Arguments>
inline void printLogLine(Arguments... arguments) {
  if constexpr (LogFormat<line>::priority == kLogPriorityInfo) {
    logInfo(LogFormat<line>::format, arguments...);
  } else {
    static_assert(LogFormat<line>::priority == kLogPriorityError);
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

}  // namespace trel

#endif  // TREL_SRC_PACKAGE_FORMAT_H_
