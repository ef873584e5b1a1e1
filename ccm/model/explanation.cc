#include "model/explanation.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "input/hex.h"
#include "input/shown_text.h"
#include "input/words.h"

namespace ccm {
namespace {

using trel::LogLine;

// An element of the body in a line's explanation, its tag as it stands in the package: "the
// scripts element 3F36".
std::string element(uint32_t tag) {
  return "the " + std::string(trel::findBodyElement(tag)->longName) + " " + tagText(tag);
}

// The name of an element of the body, from its tag as a log line prints it ("3F36", "0037"):
// "3F36 (the scripts element)".
std::string elementName(const std::string& printed) {
  uint32_t tag = 0;
  try {
    tag = static_cast<uint32_t>(std::stoul(printed, nullptr, 16));
  } catch (...) {
    return printed;
  }
  const trel::BodyElement* named = trel::findBodyElement(tag);
  if (named == nullptr) return tagText(tag);
  return tagText(tag) + " (the " + std::string(named->longName) + ")";
}

// matchFormat reads `text` as printed by the printf `format` (conversions d, i, u, x, X with
// flags, width and length modifiers, and %%); the arguments as printed come back in *arguments. A
// number the conversion's type cannot hold (an end code outside 32 bits) is no print of it.
bool matchFormat(std::string_view format, std::string_view text,
                 std::vector<std::string>* arguments) {
  size_t t = 0;
  for (size_t f = 0; f < format.size(); ++f) {
    if (format[f] != '%') {
      if (t >= text.size() || text[t] != format[f]) return false;
      ++t;
      continue;
    }
    ++f;
    if (f < format.size() && format[f] == '%') {
      if (t >= text.size() || text[t] != '%') return false;
      ++t;
      continue;
    }
    bool wide = false;  // l, ll, z, j, t: 64 bits on the platforms the library runs on
    while (f < format.size() && std::strchr("-+ #0123456789hlzjt", format[f]) != nullptr) {
      wide = wide || std::strchr("lzjt", format[f]) != nullptr;
      ++f;
    }
    if (f >= format.size()) return false;
    const char conversion = format[f];
    const bool hex = conversion == 'x' || conversion == 'X';
    const bool isSigned = conversion == 'd' || conversion == 'i';
    const size_t start = t;
    bool negative = false;
    if (isSigned && t < text.size() && text[t] == '-') {
      negative = true;
      ++t;
    }
    const size_t digits = t;
    uint64_t value = 0;
    bool overflow = false;
    while (t < text.size() && (hex ? std::isxdigit(static_cast<unsigned char>(text[t])) != 0
                                   : std::isdigit(static_cast<unsigned char>(text[t])) != 0)) {
      const char c = text[t];
      const uint64_t digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                         : (c | 0x20) - 'a' + 10;
      const uint64_t base = hex ? 16 : 10;
      if (value > (UINT64_MAX - digit) / base) overflow = true;
      value = value * base + digit;
      ++t;
    }
    if (t == digits || overflow) return false;
    // What the conversion's type holds: 32 bits, or 64 with a wide length modifier.
    const uint64_t largest = wide ? (isSigned ? INT64_MAX : UINT64_MAX)
                                  : (isSigned ? INT32_MAX : UINT32_MAX);
    if (value > largest + (negative ? 1 : 0)) return false;
    arguments->emplace_back(text.substr(start, t - start));
  }
  return t == text.size();
}

std::string argument(const MatchedLine& matched, size_t index) {
  return index < matched.arguments.size() ? matched.arguments[index] : "?";
}

// A count of bytes as the library printed it, with the word in the right number.
std::string bytes(const std::string& count) { return count + (count == "1" ? " byte" : " bytes"); }

// A number printed in hex by %x, as decimal.
std::string hexNumber(const std::string& printed) {
  try {
    return number(std::stoull(printed, nullptr, 16));
  } catch (...) {
    return printed;
  }
}

// The layout the metadata parser checks, in words, from the library's table of the body's
// elements in the order they stand: "37 at the body's first byte holding 3F50, which begins with
// 3F31 and 3F36 (then 3F40 and 3F51, both optional), and 38 where the value of 37 ends".
std::string layoutInWords() {
  std::string outer, container, signature;
  std::vector<std::string> required, optional;
  for (const trel::BodyElement& element : trel::kBodyElements) {
    const std::string tag = tagText(element.tag);
    const int depth = trel::bodyElementDepth(element.tag);
    if (depth == 0) {
      (outer.empty() ? outer : signature) = tag;
    } else if (depth == 1) {
      container = tag;
    } else {
      (element.optional ? optional : required).push_back(tag);
    }
  }
  const auto joined = [](const std::vector<std::string>& tags) {
    std::string text;
    for (size_t i = 0; i < tags.size(); ++i) {
      text += (i == 0 ? "" : i + 1 == tags.size() ? " and " : ", ") + tags[i];
    }
    return text;
  };
  return outer + " at the body's first byte holding " + container + ", which begins with " +
         joined(required) + " (then " + joined(optional) + ", " +
         (optional.size() == 1   ? ""
          : optional.size() == 2 ? "both "
                                 : "all ") +
         "optional), and " + signature + " where the value of " + outer + " ends";
}

// The first character of the version byte written as hex text: a package sent as that text
// begins with this character's byte.
char versionDigit() { return hexByte(trel::kLccmVersion31)[0]; }

const std::string kNothingSent =
    "handleCCM returned null: the agent got no command list and sent nothing to the secure "
    "element (it never receives half a script)";

}  // namespace

std::optional<EndCodeExplanation> explainEndCode(int32_t code) {
  switch (code) {
    case trel::kCcmOk:
      return EndCodeExplanation{
          "none: every check passed",
          "the version, the layout and signature, device access control, the sizes and the "
          "command stream",
          "handleCCM returned the command list; the agent sends the commands to the secure "
          "element in order",
          "the commands as the device gets them (ccm decode PACKAGE); with \"LCCM returned empty "
          "or too big : 0\" the scripts element is empty and the list holds no command"};
    case trel::kResultNok:
      return EndCodeExplanation{
          "the call's arguments, before the request core runs",
          "the package is 1 to " + number(trel::kMaxPackageLength) +
              " bytes long, the package array holds the packageLength the caller gives, the "
              "VM supplies the bytes and the list; every command text is stored",
          kNothingSent,
          "the line before the end says which: the package's size against packageLength "
          "(\"Not supporting CCM data length.\", \"LCCM package array too short\"), or the VM's "
          "memory (\"LCCM allocation failed\", \"LCCM MEM ALLOC failed\", \"LCCM command store "
          "failed\")"};
    case trel::kCcmBufferOverflow:
      return EndCodeExplanation{
          "the size limits",
          "a body of fewer than " + number(trel::kRequestDataSize) +
              " bytes, a scripts value of at most " + number(trel::kResponseDataSize) +
              " bytes, every command of at most " + number(trel::kMaxCommandValue) +
              " bytes, at most " + number(trel::kMaxCommands) + " commands",
          kNothingSent,
          "the line before says which limit: \"Buffer overflow\" the body's size, \"Buffer "
          "overflow could be happen\" the length of " +
              tagText(trel::kTagScripts) +
              ", \"LCCM command too long : index I, length L\" command I (from 0), \"LCCM too "
              "many commands\" the number of commands; ccm inspect PACKAGE lists every command "
              "with its length"};
    case trel::kCcmParseFailed:
      return EndCodeExplanation{
          "the layout and the signature (the metadata parser)",
          layoutInWords() + ", with a signature of 1 to " + number(trel::kMaxSignatureLength) +
              " bytes",
          kNothingSent,
          "\"Wrong data: T\" names the element T that is not where the layout puts it (the "
          "\"ERROR : WRONG TAG\" line before it says what stands there); \"signatureTLV "
          "overflow\" a signature over " +
              number(trel::kMaxSignatureLength) +
              " bytes; \"card metadata parsing failed 0, 0\" an empty signature; ccm inspect "
              "PACKAGE shows the element tree with offsets"};
    case trel::kCcmInvalidInput:
      return EndCodeExplanation{"the body's presence",
                                "the package has at least one byte after the version byte",
                                kNothingSent, "the package's size: it is its version byte alone"};
    case trel::kCcmDataOverflow:
      return EndCodeExplanation{
          "the length of the scripts element against the body",
          tagText(trel::kTagScripts) + " declares no more bytes than the whole body has",
          kNothingSent,
          "the length field of " + tagText(trel::kTagScripts) +
              ": \"handleCCMData() data overflow D, B\" gives the length it declares (D) and the "
              "body's length (B); a package cut short in transfer looks like this"};
    case trel::kCcmWrongVersion:
      return EndCodeExplanation{
          "the version byte",
          "the package's first byte is " + hexByte(trel::kLccmVersion31) + " (LCCM v3.1)",
          kNothingSent,
          "the file's first byte; a package written as hex text and sent as it is begins with " +
              hexByte(static_cast<uint8_t>(versionDigit())) + " (the digit " + versionDigit() +
              ")"};
    case trel::kCcmAccessDenied:
      return EndCodeExplanation{
          "device access control (" + tagText(trel::kTagAccess) + ")",
          "the device's CPLC (handed to handleCCM once, and kept for later calls) equals the "
          "CPLC of an entry of the package's list; each entry is " +
              hexByte(trel::kAccessDeviceInfo) + " " + hexByte(trel::kAccessCplcInfo) +
              " and the " + number(trel::kAccessCplcLength) + " CPLC bytes",
          kNothingSent,
          "\"CPLC Error\": the library holds no CPLC yet (the agent hands it over with a "
          "package); \"try with nex cplc\" once for each entry that differs; \"Wrong device "
          "info\", \"Wrong cplc info\", \"invalid scripts. device access control error\": a "
          "malformed entry; ccm inspect PACKAGE --cplc CPLC shows which fields of each entry "
          "differ"};
    default:
      return std::nullopt;
  }
}

std::string explainLine(const MatchedLine& m) {
  const auto a = [&m](size_t i) { return argument(m, i); };
  switch (m.line) {
    case LogLine::kAllocationFailed:
      return "the VM could not make the command list (" + number(trel::kMaxCommands) +
             " strings): out of memory; nothing was processed";
    case LogLine::kJniStart:
      return "handleCCM was called";
    case LogLine::kLengthUnsupported:
      return "the packageLength given is not 1 to " + number(trel::kMaxPackageLength);
    case LogLine::kMemAllocFailed:
      return "the library could not allocate its copy of the package";
    case LogLine::kPackageNull:
      return "the package array is null";
    case LogLine::kPackageUnavailable:
      return "the VM could not supply the package array's bytes";
    case LogLine::kPackageTooShort:
      return "the package array holds " + bytes(a(0)) + ", fewer than the packageLength " + a(1) +
             " the caller gave";
    case LogLine::kStart:
      return "the package was copied; the request core starts";
    case LogLine::kCplcNull:
      return "the CPLC array is null; the call goes on with the CPLC the library already holds, "
             "or none";
    case LogLine::kCplcUnavailable:
      return "the VM could not supply the CPLC's bytes; the call goes on with the CPLC the "
             "library already holds, or none";
    case LogLine::kCplcTooShort:
      return "the CPLC array holds " + bytes(a(0)) + ", fewer than " + number(trel::kCplcSize) +
             "; the call goes on with the CPLC the library already holds, or none";
    case LogLine::kReturnedFail:
      return "the request core refused the package; handleCCM returns null";
    case LogLine::kSwp:
      return "the request core accepted the package; the command walk starts";
    case LogLine::kEmptyOrTooBig:
      return "the scripts value is " + bytes(a(0)) +
             " long (0: an empty scripts element): no command is stored, and the call "
             "still ends with 0";
    case LogLine::kCommandTooLong:
      return "command " + a(0) + " (counting from 0) is " + a(1) + " bytes long; a command has " +
             "at most " + number(trel::kMaxCommandValue);
    case LogLine::kTooManyCommands:
      return "the script stream holds " + a(0) + " commands, more than the command list's " +
             number(trel::kMaxCommands);
    case LogLine::kCommandStoreFailed:
      return "the text of command " + a(0) +
             " could not be stored in the list (the VM is out of "
             "memory)";
    case LogLine::kJniEnd:
      return "the call ended with " + a(0);
    case LogLine::kInvalidInput:
      return "the request core got no body: the package is its version byte alone";
    case LogLine::kClearBuffer:
      return "the request core starts on the body";
    case LogLine::kInputIncorrect:
      return "the request record's length does not fit the request it came in";
    case LogLine::kBufferOverflow:
      return "the body has " + number(trel::kRequestDataSize) +
             " bytes or more; the request's data area holds at most " +
             number(trel::kMaxBodyLength);
    case LogLine::kWrongVersion:
      return "the version byte is not " + hexByte(trel::kLccmVersion31) +
             "; nothing of the body is read";
    case LogLine::kParseFailed:
      return "the metadata parser answered " + a(0) + " with a signature of " + bytes(a(1)) +
             ": an element is missing (see the \"Wrong data\" line) or the signature is "
             "empty";
    case LogLine::kCplcError:
      return "the package has an access control list and the library holds no CPLC: the agent "
             "hands the device's CPLC over with a package, and the library keeps it";
    case LogLine::kAccessDenied:
      return "no entry of the access control list matched the device's CPLC (the lines before "
             "say how each entry was found)";
    case LogLine::kErrorEnd:
      return "the request core's checks ended in a refusal";
    case LogLine::kCheckScenario:
      return "the package has a scenario element";
    case LogLine::kScenario1And3:
      return "scenario 15 (1 and 3); the scenario is only logged, the commands are the same";
    case LogLine::kScenario3:
      return "scenario 3; the scenario is only logged, the commands are the same";
    case LogLine::kScenario1:
      return "scenario 1; the scenario is only logged, the commands are the same";
    case LogLine::kScenarioFail:
      return "the scenario is none of 1, 3 and 15 (or longer than " +
             number(trel::kMaxScenarioLength) + " bytes); only logged, the call goes on";
    case LogLine::kGeneratingScripts:
      return "device access control passed (or the package has no list)";
    case LogLine::kScriptsOverflow:
      return element(trel::kTagScripts) + " declares more than " + number(trel::kResponseDataSize) +
             " bytes";
    case LogLine::kCoreSuccess:
      return "the request core's checks passed";
    case LogLine::kCoreFailed:
      return "the request core ended with " + a(0);
    case LogLine::kDataOverflow:
      return element(trel::kTagScripts) + " declares " + bytes(a(0)) + "; the whole body has " +
             a(1);
    case LogLine::kCoreSwp:
      return "the scripts element fits the body";
    case LogLine::kParsingStart:
      return "the metadata parser starts on version " + a(0) + " (" +
             hexByte(trel::kLccmVersion31) + " is " + number(trel::kLccmVersion31) + ")";
    case LogLine::kParsingV31:
      return "the body is read as LCCM v3.1";
    case LogLine::kWrongData:
      return elementName(a(0)) + " is not where the layout puts it";
    case LogLine::kOptionalAbsent:
      return "the optional element " + elementName(a(0)) + " is absent; that is allowed";
    case LogLine::kSignatureOverflow:
      return element(trel::kTagSignature) + " is longer than " + number(trel::kMaxSignatureLength) +
             " bytes";
    case LogLine::kParsingOk:
      return "every element was found where it belongs";
    case LogLine::kNoData:
      return "the element reader got no data to read (length " + a(0) + ")";
    case LogLine::kWrongTag:
      return "the element reader looked for " + elementName(a(0)) + " and found " + a(1) +
             " in its place";
    case LogLine::kPastData:
      return "the element reader is at body position " + hexNumber(a(0)) +
             ", at or past the body's end (" + bytes(hexNumber(a(1))) + "): it reads zeros there";
    case LogLine::kNotEnoughData:
      return "an element's value of " + bytes(hexNumber(a(1))) + " from body position " +
             hexNumber(a(2)) + " runs past the body's " + bytes(hexNumber(a(0))) +
             ": the rest reads as zeros";
    case LogLine::kNoCplc:
      return "access control found no CPLC in the library's record";
    case LogLine::kWrongDeviceInfo:
      return "an access list entry's third byte is " + a(0) + " (decimal), not 0";
    case LogLine::kWrongCplcInfo:
      return "an access list entry's fourth byte is " + a(0) + " (decimal), not " +
             number(trel::kAccessCplcInfo);
    case LogLine::kEntryTruncated:
      return "an access list entry's " + number(trel::kAccessEntrySize) +
             " bytes run past the end of " + tagText(trel::kTagAccess);
    case LogLine::kNextCplc:
      return "an entry's CPLC differs from the device's; the next entry is compared";
  }
  // A line added to the catalogue and not here: the compiler warns about the switch, and the
  // test that walks the catalogue fails on the empty explanation.
  return "";
}

std::optional<MatchedLine> matchLogLine(std::string_view text) {
  for (const trel::LogLineEntry& entry : trel::kLogLines) {
    std::vector<std::string> arguments;
    if (matchFormat(entry.format, text, &arguments)) return MatchedLine{entry.line, arguments};
  }
  return std::nullopt;
}

CallReader::CallReader(CallSink calls, WarningSink warnings)
    : calls_(std::move(calls)), warnings_(std::move(warnings)) {}

void CallReader::handOn(size_t id) {
  const auto at = open_.find(id);
  if (at == open_.end()) return;
  Call call = std::move(at->second.call);
  std::vector<size_t>& stack = stacks_[at->second.key];
  stack.erase(std::remove(stack.begin(), stack.end(), id), stack.end());
  if (stack.empty()) stacks_.erase(at->second.key);
  open_.erase(at);
  ++handedOn_;
  calls_(std::move(call));
}

void CallReader::record(LogcatRecord&& record) {
  std::optional<MatchedLine> matched = matchLogLine(record.message);
  // The thread form names no tag: its line is the library's when its text is a line of the
  // library's catalogue.
  if (record.form == LogcatForm::kThread && !matched) {
    ++threadOther_;
    return;
  }
  ++libraryLines_;
  if (std::find(forms_.begin(), forms_.end(), record.form) == forms_.end()) {
    forms_.push_back(record.form);
  }
  modifiers_ |= record.modifiers;
  const bool threadNamed = record.tid.has_value();
  const std::pair<int64_t, int64_t> key{record.pid.value_or(-1), record.tid.value_or(-1)};
  const bool starts = matched && matched->line == LogLine::kJniStart;
  const bool ends = matched && matched->line == LogLine::kJniEnd;
  std::vector<size_t>* stack = stacks_.count(key) != 0 ? &stacks_[key] : nullptr;
  if (starts && stack != nullptr) {
    // Lines from before the log's first start of this key: the tail of a call begun before the
    // log; a start ends it.
    if (!threadNamed && !open_.at(stack->back()).call.started) {
      handOn(stack->back());
      stack = stacks_.count(key) != 0 ? &stacks_[key] : nullptr;
    }
  }
  if (starts && stack != nullptr) {
    if (threadNamed) {
      // The thread's last call never logged its end (the log is cut, or the process died).
      const std::vector<size_t> cut = *stack;
      for (const size_t id : cut) handOn(id);
      stack = nullptr;
    } else {
      const Call& under = open_.at(stack->back()).call;
      const size_t since = under.lines.empty() ? record.line : under.lines.front().record.line;
      const std::string who = record.pid ? "process " + std::to_string(*record.pid)
                                         : std::string("the log");
      warnings_({record.line,
                 "a call of " + who + " starts while the call from log line " +
                     std::to_string(since) + " is under way; the " +
                     logcatFormName(record.form) +
                     " form names no thread, so the lines of the two cannot be told apart (adb "
                     "logcat -v threadtime names each line's thread)"});
      for (const size_t id : *stack) open_.at(id).call.mixed = true;
    }
  }
  if (starts || stack == nullptr) {
    if (open_.size() == kMaxOpenCalls) handOn(open_.begin()->first);
    const size_t id = nextId_++;
    Open opened{Call{}, key};
    opened.call.started = starts;
    opened.call.mixed = starts && stack != nullptr;
    open_.emplace(id, std::move(opened));
    stacks_[key].push_back(id);
    stack = &stacks_[key];
  }
  const size_t id = stack->back();
  Call& call = open_.at(id).call;
  if (ends) {
    // The argument is an int by the line's format: matchLogLine took only what fits.
    call.endCode = static_cast<int32_t>(std::stoll(matched->arguments.at(0)));
  }
  if (call.lines.size() < kMaxCallLines) {
    call.lines.push_back({std::move(record), std::move(matched)});
  } else {
    ++call.linesNotKept;
  }
  if (ends) handOn(id);
}

void CallReader::finish() {
  while (!open_.empty()) handOn(open_.begin()->first);
}

LogReading readCalls(std::string_view text) {
  LogReading out;
  CallReader calls([&out](Call&& call) { out.calls.push_back(std::move(call)); },
                   [&out](LogWarning&& warning) { out.warnings.push_back(std::move(warning)); });
  LogcatReader reader(trel::kLogTag,
                      [&calls](LogcatRecord&& record) { calls.record(std::move(record)); });
  reader.feed(text);
  reader.finish();
  calls.finish();
  out.otherLines = reader.otherLines() + calls.threadFormOtherLines();
  out.forms = calls.forms();
  out.modifiers = calls.modifiers();
  out.sawForm = reader.sawForm();
  out.firstLine = reader.firstLine();
  return out;
}

namespace {

// ---- The sentence a call's explanation opens with ----------------------------------------------
// Built from the call's own lines and their arguments alone, in the words ccm inspect opens with
// where the facts are the same (model/problems.cc). The log counts positions from the body; the
// sentence counts from the package's first byte, the version byte, as inspect does.

// An argument printed by %x or %X as a number; one printed by %u or %d, nullopt for a negative
// one. matchFormat took only digits that fit the conversion.
std::optional<uint64_t> hexArgument(const MatchedLine& m, size_t index) {
  if (index >= m.arguments.size()) return std::nullopt;
  return std::stoull(m.arguments[index], nullptr, 16);
}
std::optional<uint64_t> decimalArgument(const MatchedLine& m, size_t index) {
  if (index >= m.arguments.size() || m.arguments[index].front() == '-') return std::nullopt;
  return std::stoull(m.arguments[index]);
}

// A byte the library printed with %d, in hex as inspect writes bytes ("01"); a number no byte holds
// (not a line the library printed) as it stands.
std::string printedByte(const MatchedLine& m, size_t index) {
  const std::optional<uint64_t> value = decimalArgument(m, index);
  return value && *value <= 0xFF ? hexByte(static_cast<uint8_t>(*value)) : argument(m, index);
}

// The matched lines of a call, in order.
using Lines = std::vector<const MatchedLine*>;

bool is(const Lines& lines, size_t at, LogLine line) {
  return at < lines.size() && lines[at]->line == line;
}

// The lines of the element reader that show the package ended. Its enough check: a value that
// runs past the body ("the package ends at byte 3,000 of the 5,341 that an element declares"). Its
// border check on a header's length byte: the header runs past the body ("the package ends at byte
// 2, inside an element's header"); a border check on a tag position is no such line, the tag test
// that fails on its zeros follows it.
std::string valueCut(const MatchedLine& m) {
  const uint64_t body = hexArgument(m, 0).value_or(0);
  const uint64_t end = hexArgument(m, 2).value_or(0) + hexArgument(m, 1).value_or(0);
  return "the package ends at byte " + grouped(body + trel::kVersionSize) + " of the " +
         grouped(end + trel::kVersionSize) + " that an element declares";
}
std::string headerCut(const MatchedLine& m) {
  return "the package ends at byte " + grouped(hexArgument(m, 1).value_or(0) + trel::kVersionSize) +
         ", inside an element's header";
}
bool isHeaderCut(const Lines& lines, size_t at) {
  return is(lines, at, LogLine::kPastData) && !is(lines, at + 1, LogLine::kWrongTag);
}
bool isValueCut(const Lines& lines, size_t at, std::optional<uint64_t> endingAt = std::nullopt) {
  if (!is(lines, at, LogLine::kNotEnoughData)) return false;
  const uint64_t end =
      hexArgument(*lines[at], 2).value_or(0) + hexArgument(*lines[at], 1).value_or(0);
  return !endingAt || end == *endingAt;
}

// "Wrong data: T": the element reader's lines for T stand right before it, its tag test and, when
// T was looked for at or past the body's end, the border check of that position.
std::string layoutSentence(const Lines& lines, size_t at, bool context) {
  // "Wrong data: %04X": a tag of at most 32 bits, as matchFormat took it.
  const uint32_t tag = static_cast<uint32_t>(hexArgument(*lines[at], 0).value_or(0));
  const std::string misplaced = elementPhrase(tag) + " is not where the layout puts it";
  const bool tested =
      at >= 1 && is(lines, at - 1, LogLine::kWrongTag) && hexArgument(*lines[at - 1], 0) == tag;
  if (!context || !tested) return misplaced;
  if (at < 2 || !is(lines, at - 2, LogLine::kPastData)) {
    return elementPhrase(tag) + " is missing: the element reader found " +
           argument(*lines[at - 1], 1) + " in its place";
  }
  const uint64_t position = hexArgument(*lines[at - 2], 0).value_or(0);
  const uint64_t body = hexArgument(*lines[at - 2], 1).value_or(0);
  // Looked for past the body because the package ended before: inside a header, or inside a value
  // that ends right where T was looked for (the signature stands where 37's value ends), whichever
  // the reader met first.
  for (size_t i = 0; i + 2 < at; ++i) {
    if (isHeaderCut(lines, i)) return headerCut(*lines[i]) + ", so " + misplaced;
    if (isValueCut(lines, i, position)) return valueCut(*lines[i]) + ", so " + misplaced;
  }
  return elementPhrase(tag) + " is looked for at offset " + number(position + trel::kVersionSize) +
         ", past the end of the package (" + counted(body + trel::kVersionSize, "byte", "bytes") +
         "), where zeros are";
}

// What a line of handleCCM says of the CPLC array the call was given, when the library could
// not take it.
std::optional<std::string> unusableCplc(const MatchedLine& m) {
  switch (m.line) {
    case LogLine::kCplcNull:
      return "the CPLC array handed over is null";
    case LogLine::kCplcUnavailable:
      return "the VM could not supply the CPLC's bytes";
    case LogLine::kCplcTooShort:
      return "the CPLC array holds " + counted(decimalArgument(m, 0).value_or(0), "byte", "bytes") +
             ", fewer than " + number(trel::kCplcSize);
    default:
      return std::nullopt;
  }
}

// The entries of the access list compared before line `at`: one "try with nex cplc" each.
size_t entriesCompared(const Lines& lines, size_t at) {
  size_t compared = 0;
  for (size_t i = 0; i < at; ++i) compared += is(lines, i, LogLine::kNextCplc);
  return compared;
}

// What the deciding line at `at` says, with its root where the lines before it show one. Without
// `context` (the call's lines may be another call's too), the line alone.
std::string decidingClause(const Lines& lines, size_t at, bool context) {
  const MatchedLine& m = *lines[at];
  const std::string accessList = "the access control list";
  const auto entry = [&] {
    return context ? "entry " + number(entriesCompared(lines, at)) + " of " + accessList
                   : "an entry of " + accessList;
  };
  switch (m.line) {
    case LogLine::kWrongData:
      return layoutSentence(lines, at, context);
    case LogLine::kParseFailed: {
      // "card metadata parsing failed 0, 0": the signature was found, and it is empty. A header
      // cut before it is the signature's own: after any other, it would be looked for past the
      // body, and not found.
      const std::string empty = elementPhrase(trel::kTagSignature) + " is empty";
      for (size_t i = 0; context && i < at; ++i) {
        if (isHeaderCut(lines, i)) return headerCut(*lines[i]) + ", so " + empty;
      }
      return empty;
    }
    case LogLine::kSignatureOverflow:
      return elementPhrase(trel::kTagSignature) + " has more than " +
             number(trel::kMaxSignatureLength) + " bytes; at most " +
             number(trel::kMaxSignatureLength) + " are taken";
    case LogLine::kCplcError:
    case LogLine::kNoCplc: {
      // The call's own CPLC array could not be taken, and the library held none from before.
      for (size_t i = 0; context && i < at; ++i) {
        if (const std::optional<std::string> root = unusableCplc(*lines[i])) {
          return *root + ", so the library holds no CPLC to check " + accessList + " against";
        }
      }
      if (m.line == LogLine::kNoCplc) return "access control found no CPLC in the library's record";
      return "the package carries an access control list and the library holds no CPLC";
    }
    case LogLine::kAccessDenied: {
      if (!context) return "the device's CPLC is on none of the entries of " + accessList;
      const size_t compared = entriesCompared(lines, at);
      if (compared == 0) return accessList + " holds no entry to compare the device's CPLC with";
      if (compared == 1) return "the device's CPLC is not on the one entry the library compared";
      return "the device's CPLC is on none of the " + number(compared) +
             " entries the library compared";
    }
    case LogLine::kWrongDeviceInfo:
      return entry() + ": its third byte is " + printedByte(m, 0) + ", not " +
             hexByte(trel::kAccessDeviceInfo);
    case LogLine::kWrongCplcInfo:
      return entry() + ": its fourth byte (the CPLC's length) is " + printedByte(m, 0) + ", not " +
             hexByte(trel::kAccessCplcInfo);
    case LogLine::kEntryTruncated:
      return entry() + " needs " + number(trel::kAccessEntrySize) + " bytes; " +
             logTag(trel::kTagAccess) + " ends before them";
    case LogLine::kCommandTooLong:
      return "command " + argument(m, 0) + " declares " + bytes(argument(m, 1)) +
             "; a command holds at most " + number(trel::kMaxCommandValue);
    case LogLine::kTooManyCommands:
      return "the scripts hold " + argument(m, 0) + " commands; the command list has " +
             number(trel::kMaxCommands) + " entries";
    case LogLine::kDataOverflow: {
      const std::string longer = logTag(trel::kTagScripts) + " declares " + bytes(argument(m, 0)) +
                                 ", more than the whole body's " + argument(m, 1);
      // The package cut short in transfer: the enough check of the value that 3F36 declares.
      for (size_t i = 0; context && i < at; ++i) {
        if (isValueCut(lines, i) && hexArgument(*lines[i], 0) == decimalArgument(m, 1) &&
            hexArgument(*lines[i], 1) == decimalArgument(m, 0)) {
          return valueCut(*lines[i]) + ", so " + longer;
        }
      }
      return longer;
    }
    case LogLine::kScriptsOverflow:
      return logTag(trel::kTagScripts) + " declares more than " + number(trel::kResponseDataSize) +
             " bytes; the library's response holds at most " + number(trel::kResponseDataSize);
    case LogLine::kBufferOverflow:
      return "the body has " + number(trel::kRequestDataSize) +
             " bytes or more; the library takes at most " + number(trel::kMaxBodyLength);
    case LogLine::kWrongVersion:
      return "the version byte is not " + hexByte(trel::kLccmVersion31) +
             ", the only one the library takes (LCCM v3.1)";
    case LogLine::kInvalidInput:
      return "the package is the version byte alone: no body";
    default:
      return explainLine(m);
  }
}

}  // namespace

std::string callSentence(const Call& call) {
  const trel::EndCode* code = call.endCode ? trel::findEndCode(*call.endCode) : nullptr;
  if (code == nullptr) return "";
  Lines lines;
  for (const CallLine& line : call.lines) {
    if (line.matched) lines.push_back(&*line.matched);
  }
  const bool context = !call.mixed;
  if (code->code == trel::kCcmOk) {
    std::string sentence = "accepted (0): the device gets ";
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i]->line == LogLine::kEmptyOrTooBig) {
        return sentence + "no command: the scripts value is " + bytes(argument(*lines[i], 0)) +
               " long";
      }
    }
    sentence += "the package's commands";
    // Zeros read past the package: a value that runs past it (a header cut would have refused).
    for (size_t i = 0; context && i < lines.size(); ++i) {
      if (isValueCut(lines, i)) {
        return sentence + ", though " + valueCut(*lines[i]) +
               ": the library reads zeros for the rest";
      }
    }
    return sentence;
  }
  std::string sentence = "refused (" + std::to_string(code->code) + "): ";
  // The deciding line: the first that says why; for an empty signature the parser's answer.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (trel::logLineRole(lines[i]->line) == trel::LineRole::kReason ||
        (lines[i]->line == LogLine::kParseFailed && argument(*lines[i], 0) == "0")) {
      return sentence + decidingClause(lines, i, context);
    }
  }
  return sentence + std::string(code->meaning);
}

std::string renderCodeExplanation(const trel::EndCode& code, const EndCodeExplanation& why) {
  std::string text = "end code " + std::to_string(code.code) + " (" + std::string(code.name) +
                     "): " + std::string(code.meaning) + "\n";
  text += "  the check that decided: " + why.check + "\n";
  text += "  what it checks: " + why.checks + "\n";
  text += "  what the device did: " + why.device + "\n";
  text += "  what to look at: " + why.lookAt + "\n";
  return text;
}

std::string renderCallExplanation(size_t index, const Call& call) {
  const LogcatRecord& first = call.lines.front().record;
  std::string text = first.time.empty() ? "" : shownText(first.time) + " ";
  text += "call " + std::to_string(index + 1) + ", log line " + std::to_string(first.line);
  if (first.pid) text += ", process " + std::to_string(*first.pid);
  if (first.tid) text += ", thread " + std::to_string(*first.tid);
  if (!call.started) text += " (its start is not in the log)";
  if (call.mixed) {
    text += " (another call of the process overlapped it: lines of the two may be mixed)";
  }
  text += "\n";
  // The first line that says why the call was refused, as the library logged it.
  const CallLine* reason = nullptr;
  for (const CallLine& line : call.lines) {
    if (line.matched && trel::logLineRole(line.matched->line) == trel::LineRole::kReason) {
      reason = &line;
      break;
    }
  }
  const trel::EndCode* code = call.endCode ? trel::findEndCode(*call.endCode) : nullptr;
  const std::optional<EndCodeExplanation> why = code ? explainEndCode(code->code) : std::nullopt;
  const auto said = [](const CallLine& line) {
    return "\"" + shownText(line.record.message) + "\": " + explainLine(*line.matched) + "\n";
  };
  // The decision and what it rests on, in one sentence, before the rest.
  const std::string sentence = callSentence(call);
  if (!sentence.empty()) text += "  " + sentence + "\n";
  if (code && why) {
    text += "  end code " + std::to_string(code->code) + " (" + std::string(code->name) +
            "): " + std::string(code->meaning) + "\n";
    text += "  the check that decided: " + why->check + "\n";
    text += "  what it checks: " + why->checks + "\n";
    if (reason) text += "  why, as the library logged it: " + said(*reason);
    text += "  what the device did: " + why->device + "\n";
    text += "  what to look at: " + why->lookAt + "\n";
  } else if (call.endCode) {
    text += "  end code " + std::to_string(*call.endCode) +
            ": not an end code of this library (another version's log?)\n";
  } else {
    text += "  the call's end (\"JNI, LCCM end: %d\") is not in the log\n";
    if (reason) text += "  why, as the library logged it: " + said(*reason);
  }
  text += "  the library's lines:\n";
  for (const CallLine& line : call.lines) {
    const LogcatRecord& record = line.record;
    text += "    " + std::to_string(record.line) + ": " + record.priority + " " +
            shownText(record.message);
    if (!line.matched) {
      text += "\n      a line of no known format: not a line of this library's package path\n";
      continue;
    }
    const trel::LineRole role = trel::logLineRole(line.matched->line);
    const char* mark = role == trel::LineRole::kReason     ? "why: "
                       : role == trel::LineRole::kNote     ? "note: "
                       : role == trel::LineRole::kPassedOn ? "passed on: "
                                                           : "";
    const std::string explained = explainLine(*line.matched);
    text += "\n      " + std::string(mark) +
            (explained.empty() ? "a line of the library that explain does not know" : explained) +
            "\n";
  }
  if (call.linesNotKept != 0) {
    text += "    ... and " + std::to_string(call.linesNotKept) +
            (call.linesNotKept == 1 ? " more line" : " more lines") + " of the call, not shown\n";
  }
  return text;
}

}  // namespace ccm
