#include "model/inspect.h"

#include <algorithm>
#include <cstdio>

#include "ccm/bertlv_reader.h"
#include "ccm/command_walk.h"
#include "ccm/length_form.h"
#include "ccm/metadata_parser.h"
#include "ccm/request_core.h"

namespace ccm {
namespace {

// The order in which the library tests a package; the first refusal in this order decides.
enum Stage {
  kStageLength,       // package length 1 to 92160 (-1)
  kStageInput,        // a body at all (-116)
  kStageSize,         // body below 92152 bytes (-25)
  kStageVersion,      // version 1F (-118)
  kStageParse,        // element layout and signature (-101)
  kStageAccess,       // access control (-119)
  kStageScriptsSize,  // scripts value at most 92160 bytes (-25)
  kStageOverflow,     // scripts value no longer than the body (-117)
  kStageWalk,         // commands of at most 505 bytes, at most 1000 of them (-25)
};

constexpr uint32_t kMaxShownValue = 64;
constexpr uint64_t kAccessCountOffset = 2;
constexpr uint64_t kAccessFirstEntry = 3;
constexpr uint64_t kAccessEntrySize = 46;
constexpr uint8_t kCplcInfoByte = 0x2A;

std::string number(uint64_t value) { return std::to_string(value); }

std::string hexByte(uint8_t value) {
  char text[3];
  (void)std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

ElementLengthForm elementForm(uint8_t first) {
  if (trel::isShortLength(first)) return ElementLengthForm::kShort;
  if (!trel::isLongLength(first)) return ElementLengthForm::kNotLength;
  static constexpr ElementLengthForm kLong[] = {
      ElementLengthForm::kLong1, ElementLengthForm::kLong2, ElementLengthForm::kLong3};
  return kLong[trel::longLengthBytes(first) - 1];
}

CommandLengthForm commandForm(uint8_t first) {
  if (trel::isShortLength(first)) return CommandLengthForm::kShort;
  if (!trel::isLongLength(first)) return CommandLengthForm::kSelf;
  static constexpr CommandLengthForm kLong[] = {
      CommandLengthForm::kLong1, CommandLengthForm::kLong2, CommandLengthForm::kLong3};
  return kLong[trel::longLengthBytes(first) - 1];
}

class Analysis {
 public:
  Analysis(const Bytes& package, const std::optional<CplcInput>& cplc,
           std::chrono::year_month_day reference, InspectResult& out)
      : package_(package),
        bodyLength_(package.empty() ? 0 : static_cast<uint32_t>(package.size() - 1)),
        body_(package.empty() ? nullptr : package.data() + 1, bodyLength_),
        cplc_(cplc),
        reference_(reference),
        out_(out) {}

  void run() {
    out_.size = package_.size();
    out_.bodyLength = bodyLength_;
    if (package_.empty()) {
      refuse(kStageLength, -1, 0, 0, "", "the file is empty",
             "\"Not supporting CCM data length.\" (end code -1)");
      return;
    }
    out_.version = package_[0];
    if (package_[0] != trel::kLccmVersion31) {
      refuse(kStageVersion, -118, 0, 1, "",
             "version byte " + hexByte(package_[0]) + "; the library takes only 1F (LCCM v3.1)",
             "\"Wrong CCM version\" (-118); it reads nothing of the body");
    }
    if (bodyLength_ == 0) {
      refuse(kStageInput, -116, 0, 1, "", "the package is the version byte alone: no body",
             "\"Invalid input parameters\" (-116)");
      return;
    }
    if (bodyLength_ >= trel::kRequestDataSize) {
      refuse(kStageSize, -25, 1, bodyLength_, "",
             "the body is " + number(bodyLength_) + " bytes; the library takes at most " +
                 number(trel::kRequestDataSize - 1),
             "\"Buffer overflow\" (-25)");
    }
    readLayout();
  }

 private:
  // ---- problems ------------------------------------------------------------------------------

  void add(Severity severity, uint64_t offset, uint64_t length, std::string element,
           std::string message, std::string library, int32_t endCode = 0, int stage = 0) {
    out_.problems.push_back({severity, offset, length, std::move(element), std::move(message),
                             std::move(library), endCode, stage});
  }
  void refuse(int stage, int32_t endCode, uint64_t offset, uint64_t length, std::string element,
              std::string message, std::string library) {
    add(Severity::kRefusal, offset, length, std::move(element), std::move(message),
        std::move(library), endCode, stage);
  }

  // File offset of a body position.
  static uint64_t at(uint64_t bodyPosition) { return bodyPosition + 1; }
  uint64_t remaining(uint64_t bodyPosition) const {
    return bodyPosition < bodyLength_ ? bodyLength_ - bodyPosition : 0;
  }

  // ---- elements ------------------------------------------------------------------------------

  // locate reads the element `tag` at the cursor with the library's element reader; on success
  // it moves the cursor as the library does.
  std::optional<Element> locate(uint32_t tag, uint8_t mode, trel::ByteCursor& cursor,
                                const char* name, int depth) {
    BERTLVParseResult result{};
    const uint64_t start = cursor.position();
    if (trel::readElement(mode, cursor, bodyLength_, tag, &result) != trel::kElementRead) {
      return std::nullopt;
    }
    Element element;
    element.tag = tag;
    element.name = name;
    element.depth = depth;
    element.offset = at(start);
    element.tagWidth = tag > 0xFF ? 2 : 1;
    element.lengthByte = body_.at(start + element.tagWidth);
    element.form = elementForm(element.lengthByte);
    element.headerLength = static_cast<uint32_t>(result.valueOffset - start);
    element.valueOffset = at(result.valueOffset);
    element.valueLength = result.length;
    element.valueInBody = std::min<uint64_t>(remaining(result.valueOffset), result.length);
    checkElement(element, start);
    return element;
  }

  void checkElement(const Element& element, uint64_t start) {
    const std::string tag = tagName(element.tag);
    const uint64_t headerEnd = start + element.headerLength;
    const uint64_t valueEnd = headerEnd + element.valueLength;
    if (headerEnd > bodyLength_) {
      add(Severity::kZeros, element.offset, remaining(start), tag,
          "truncated: the header of " + tag + " at offset " + number(element.offset) + " needs " +
              number(element.headerLength) + " bytes; " + number(remaining(start)) +
              " remain in the body",
          "logs the border check and reads zeros for the missing length bytes");
    } else if (valueEnd > bodyLength_) {
      add(Severity::kZeros, element.offset, element.headerLength + element.valueInBody, tag,
          tag + " at offset " + number(element.offset) + " declares " +
              number(element.valueLength) + " bytes; " + number(element.valueInBody) +
              " remain in the body",
          "reads zeros for the " + number(element.valueLength - element.valueInBody) +
              " missing bytes");
    }
    if (element.form == ElementLengthForm::kNotLength) {
      add(Severity::kNote, element.offset + element.tagWidth, 1, tag,
          tag + " at offset " + number(element.offset) + " has the length byte " +
              hexByte(element.lengthByte) + ", which the element reader takes as no length",
          "it reads " + tag + " as empty, with its value starting at that byte");
    }
  }

  void missing(uint32_t tag, uint64_t position, const std::string& what) {
    const std::string name = tagName(tag);
    const unsigned width = tag > 0xFF ? 2 : 1;
    std::string message;
    if (position >= bodyLength_) {
      message = what + " " + name + " is looked for at offset " + number(at(position)) +
                ", past the end of the body (" + number(bodyLength_) + " bytes), where zeros are";
    } else {
      const uint64_t found = body_.bigEndian(position, width);
      message = what + " " + name + " is missing: offset " + number(at(position)) + " holds " +
                tagName(static_cast<uint32_t>(found));
    }
    refuse(kStageParse, -101, at(position), position >= bodyLength_ ? 0 : width, name, message,
           "\"Wrong data: " + name + "\", \"card metadata parsing failed\" (-101)");
  }

  void readLayout() {
    trel::ByteCursor cursor(body_);
    std::optional<Element> outer = locate(trel::kTagOuter, trel::kEnterElement, cursor, "outer", 0);
    if (!outer) missing(trel::kTagOuter, cursor.position(), "the outer element");
    std::optional<Element> container =
        locate(trel::kTagContainer, trel::kEnterElement, cursor, "container", 1);
    if (!container) missing(trel::kTagContainer, cursor.position(), "the container");
    std::optional<Element> header =
        locate(trel::kTagHeader, trel::kSkipElement, cursor, "header", 2);
    if (!header) missing(trel::kTagHeader, cursor.position(), "the header");
    std::optional<Element> scripts =
        locate(trel::kTagScripts, trel::kSkipElement, cursor, "scripts", 2);
    if (!scripts) missing(trel::kTagScripts, cursor.position(), "the scripts element");
    std::optional<Element> access =
        locate(trel::kTagAccess, trel::kSkipElement, cursor, "access control", 2);
    std::optional<Element> scenario =
        locate(trel::kTagScenario, trel::kSkipElement, cursor, "scenario", 2);
    const uint64_t childrenEnd = cursor.position();

    if (outer) checkInsideOuter(*outer, childrenEnd);
    if (container) {
      const uint64_t end = container->valueOffset - 1 + container->valueLength;
      if (childrenEnd > end) {
        add(Severity::kNote, container->offset, container->headerLength, "3F50",
            "the elements inside 3F50 end at offset " + number(at(childrenEnd)) +
                ", past its declared end at offset " + number(at(end)),
            "does not compare the two; only the end of 37 places the signature");
      }
    }

    // The signature stands where the value of 37 ends.
    trel::ByteCursor signatureCursor(
        body_, outer ? outer->valueOffset - 1 + uint64_t{outer->valueLength} : childrenEnd);
    const uint64_t signatureStart = signatureCursor.position();
    std::optional<Element> signature =
        locate(trel::kTagSignature, trel::kSkipElement, signatureCursor, "signature", 0);
    if (!signature) {
      missing(trel::kTagSignature, signatureStart, "the signature element");
    } else {
      readSignature(*signature, signatureCursor.position());
    }

    if (access && access->valueLength != 0) readAccess(*access);
    if (scenario && scenario->valueLength != 0) readScenario(*scenario);
    if (scripts) readScripts(*scripts);

    // The tree: 37 holds 3F50, which holds the rest; the signature follows 37.
    std::vector<Element> inner;
    for (const std::optional<Element>* child : {&header, &scripts, &access, &scenario}) {
      if (*child) inner.push_back(**child);
    }
    std::vector<Element> middle;
    if (container) {
      container->children = std::move(inner);
      middle.push_back(*container);
    } else {
      middle = std::move(inner);
    }
    if (outer) {
      outer->children = std::move(middle);
      out_.elements.push_back(*outer);
    } else {
      out_.elements = std::move(middle);
    }
    if (signature) out_.elements.push_back(*signature);
  }

  void checkInsideOuter(const Element& outer, uint64_t childrenEnd) {
    const uint64_t end = outer.valueOffset - 1 + uint64_t{outer.valueLength};
    if (childrenEnd > end) {
      add(Severity::kNote, outer.offset, outer.headerLength, "0037",
          "the elements inside 37 end at offset " + number(at(childrenEnd)) +
              ", past the end of its value at offset " + number(at(end)),
          "does not compare them; the signature is looked for where 37 ends");
      return;
    }
    const uint64_t ignoredEnd = std::min<uint64_t>(end, bodyLength_);
    if (childrenEnd >= ignoredEnd) return;
    std::string message = number(ignoredEnd - childrenEnd) + " bytes inside 37 after the last " +
                          "element the library looks for, offsets " + number(at(childrenEnd)) +
                          " to " + number(at(ignoredEnd) - 1);
    const uint64_t next = body_.bigEndian(childrenEnd, 2);
    if (next == trel::kTagAccess || next == trel::kTagScenario) {
      message += "; the " + tagName(static_cast<uint32_t>(next)) +
                 " there is not seen, since an optional element counts only at its own place";
    }
    add(Severity::kIgnored, at(childrenEnd), ignoredEnd - childrenEnd, "0037", message,
        "never read");
  }

  void readSignature(const Element& element, uint64_t end) {
    Signature signature{element, {}};
    const uint32_t shown = std::min(element.valueLength, kMaxShownValue);
    signature.value.resize(shown);
    body_.copyOut(element.valueOffset - 1, signature.value);
    out_.signature = signature;
    if (element.valueLength == 0) {
      refuse(kStageParse, -101, element.offset, element.headerLength, "0038",
             "the signature element at offset " + number(element.offset) + " is empty",
             "\"card metadata parsing failed 0, 0\" (-101)");
    } else if (element.valueLength > trel::kMaxSignatureLength) {
      refuse(kStageParse, -101, element.offset, element.headerLength + element.valueInBody, "0038",
             "the signature at offset " + number(element.offset) + " has " +
                 number(element.valueLength) + " bytes; at most 64 are taken",
             "\"signatureTLV overflow\" (-101)");
    }
    if (end < bodyLength_) {
      add(Severity::kIgnored, at(end), bodyLength_ - end, "",
          number(bodyLength_ - end) + " bytes after the signature, offsets " + number(at(end)) +
              " to " + number(package_.size() - 1),
          "never read");
    }
  }

  // ---- access control ------------------------------------------------------------------------

  void readAccess(const Element& element) {
    AccessControl access{element, 0, {}, std::nullopt};
    const uint64_t value = element.valueOffset - 1;  // body position
    const uint64_t length = element.valueLength;
    access.count = body_.at(value + kAccessCountOffset);
    const std::string tag = "3F40";
    const uint64_t valueFile = element.valueOffset;
    if (!cplc_) {
      refuse(kStageAccess, -119, element.offset, element.headerLength + element.valueInBody, tag,
             "the package carries an access control list (3F40 at offset " +
                 number(element.offset) + ") and no CPLC was given",
             "\"CPLC Error\", \"access denied\" (-119); give the device's CPLC with --cplc");
    }
    bool decided = !cplc_;  // the library has stopped comparing
    for (uint32_t i = 0; i < access.count; ++i) {
      const uint64_t start = kAccessFirstEntry + kAccessEntrySize * i;
      if (start + 2 > length) {
        if (!decided) {
          refuse(kStageAccess, -119, valueFile, element.valueInBody, tag,
                 "the list claims " + number(access.count) + " entries; the element's " +
                     number(length) + " bytes end before entry " + number(i) + " at offset " +
                     number(valueFile + start),
                 "stops there and denies access (-119) without a message of its own");
          decided = true;
        }
        break;
      }
      AccessEntry entry;
      entry.index = i;
      entry.offset = valueFile + start;
      entry.deviceInfo = body_.at(value + start + 2);
      entry.cplcInfo = body_.at(value + start + 3);
      entry.fits = start + kAccessEntrySize <= length;
      entry.cplc.resize(kCplcBytes);
      body_.copyOut(value + start + 4, entry.cplc);
      entry.fields = breakDownCplc(entry.cplc, reference_);
      entry.status = EntryStatus::kNotCompared;
      const std::string where = "entry " + number(i) + " at offset " + number(entry.offset);
      if (!decided && entry.deviceInfo != 0x00) {
        entry.status = EntryStatus::kMalformed;
        refuse(kStageAccess, -119, entry.offset + 2, 1, tag,
               where + ": its third byte is " + hexByte(entry.deviceInfo) + ", not 00",
               "\"Wrong device info: " + number(entry.deviceInfo) + "\", \"access denied\" (-119)");
        decided = true;
      } else if (!decided && entry.cplcInfo != kCplcInfoByte) {
        entry.status = EntryStatus::kMalformed;
        refuse(kStageAccess, -119, entry.offset + 3, 1, tag,
               where + ": its fourth byte (the CPLC's length) is " + hexByte(entry.cplcInfo) +
                   ", not 2A",
               "\"Wrong cplc info: " + number(entry.cplcInfo) + "\", \"access denied\" (-119)");
        decided = true;
      } else if (!decided && !entry.fits) {
        entry.status = EntryStatus::kMalformed;
        refuse(kStageAccess, -119, entry.offset, length - start, tag,
               where + " needs 46 bytes; " + number(length - start) + " remain in the element",
               "\"invalid scripts. device access control error\", \"access denied\" (-119)");
        decided = true;
      } else if (!decided) {
        if (entry.cplc == cplc_->bytes) {
          entry.status = EntryStatus::kMatches;
          access.match = i;
          decided = true;
        } else {
          entry.status = EntryStatus::kDiffers;
        }
      }
      access.entries.push_back(std::move(entry));
    }
    if (access.count == 0) {
      refuse(kStageAccess, -119, valueFile + kAccessCountOffset, 1, tag,
             "the access control list allows no device (its count byte is 00)",
             "access denied (-119) without a message of its own");
    } else if (!decided) {
      refuse(
          kStageAccess, -119, valueFile, element.valueInBody, tag,
          "the given CPLC is on none of the list's " + number(access.entries.size()) + " entries",
          "\"try with nex cplc\" for each entry, then \"access denied\" (-119)");
    }
    out_.access = std::move(access);
  }

  // ---- scenario ------------------------------------------------------------------------------

  void readScenario(const Element& element) {
    Scenario scenario{element, {}, std::nullopt, ""};
    scenario.value.resize(std::min(element.valueLength, kMaxShownValue));
    body_.copyOut(element.valueOffset - 1, scenario.value);
    if (element.valueLength <= 4) {
      scenario.number = body_.bigEndian(element.valueOffset - 1, element.valueLength);
    }
    if (scenario.number == 15u) {
      scenario.starts = "Start Scenario 1 && 3";
    } else if (scenario.number == 3u) {
      scenario.starts = "Start Scenario 3";
    } else if (scenario.number == 1u) {
      scenario.starts = "Start Scenario 1";
    } else {
      scenario.starts = "Scenario Check Fail";
      add(Severity::kNote, element.offset, element.headerLength + element.valueInBody, "3F51",
          scenario.number ? "scenario " + number(*scenario.number) + " is none of 1, 3 and 15"
                          : "a scenario value of " + number(element.valueLength) +
                                " bytes is no number (1 to 4 bytes are read as one)",
          "logs \"Scenario Check Fail\" and goes on");
    }
    out_.scenario = std::move(scenario);
  }

  // ---- scripts -------------------------------------------------------------------------------

  void readScripts(const Element& element) {
    const std::string tag = "3F36";
    const uint64_t value = element.valueOffset - 1;
    const uint32_t declared = element.valueLength;
    if (declared > trel::kResponseDataSize) {
      refuse(kStageScriptsSize, -25, element.offset, element.headerLength, tag,
             "3F36 at offset " + number(element.offset) + " declares " + number(declared) +
                 " bytes; the library's response holds at most 92160",
             "\"Buffer overflow could be happen\" (-25)");
    } else if (declared > bodyLength_) {
      refuse(kStageOverflow, -117, element.offset, element.headerLength, tag,
             "3F36 at offset " + number(element.offset) + " declares " + number(declared) +
                 " bytes, more than the whole body's " + number(bodyLength_),
             "\"handleCCMData() data overflow " + number(declared) + ", " + number(bodyLength_) +
                 "\" (-117)");
    }
    // A value longer than the body is refused before the walk; only its bytes in the file are
    // shown.
    Scripts scripts{element,
                    declared > bodyLength_ ? static_cast<uint32_t>(element.valueInBody) : declared,
                    {}};
    if (declared == 0) {
      add(Severity::kNote, element.offset, element.headerLength, tag,
          "the scripts element is empty",
          "\"LCCM returned empty or too big : 0\"; the package is accepted and the device gets "
          "no command");
    }
    Bytes stream(scripts.streamLength);
    body_.copyOut(value, stream);
    const trel::ZeroExtended view(stream);
    bool tooLongSeen = false;
    uint64_t offset = 0;
    uint32_t index = 0;
    for (; offset < scripts.streamLength; ++index) {
      const trel::CommandElement decoded = trel::decodeCommandElement(view, offset);
      Command command;
      command.index = index;
      command.streamOffset = offset;
      if (value + offset < bodyLength_) command.offset = at(value + offset);
      command.lengthByte = view.at(offset + 1);
      command.form = commandForm(command.lengthByte);
      command.headerLength = static_cast<uint32_t>(decoded.valueStart - offset);
      command.valueOffset = decoded.valueStart;
      command.valueLength = decoded.valueLength;
      const uint64_t end = decoded.valueStart + decoded.valueLength;
      command.zerosRead = static_cast<uint32_t>(
          end > scripts.streamLength
              ? std::min<uint64_t>(end - scripts.streamLength, decoded.valueLength)
              : 0);
      command.valueKept = decoded.valueLength <= trel::kMaxCommandValue;
      if (command.valueKept) {
        command.value.resize(decoded.valueLength);
        view.copyOut(decoded.valueStart, command.value);
      }
      command.apdu = readApduHeader(view, decoded.valueStart, decoded.valueLength);
      checkCommand(command, scripts, value, tooLongSeen);
      scripts.commands.push_back(std::move(command));
      offset += decoded.size;
    }
    if (index > trel::kMaxCommands && !tooLongSeen) {
      refuse(
          kStageWalk, -25, element.valueOffset, element.valueInBody, tag,
          "the scripts hold " + number(index) + " commands; the command list has 1000 entries",
          "\"LCCM too many commands : " + number(index) + "\" (-25); the device gets no command");
    }
    out_.scripts = std::move(scripts);
  }

  void checkCommand(const Command& command, const Scripts& scripts, uint64_t value,
                    bool& tooLongSeen) {
    const std::string tag = "3F36";
    const std::string name =
        "command " + number(command.index) + " at offset " +
        (command.offset ? number(*command.offset) : number(at(value + command.streamOffset)));
    const uint64_t fileStart = at(value + command.streamOffset);
    const uint64_t left = scripts.streamLength - command.streamOffset;
    if (command.valueLength > trel::kMaxCommandValue && command.index < trel::kMaxCommands) {
      refuse(
          kStageWalk, -25, fileStart, std::min<uint64_t>(left, command.headerLength), tag,
          name + " declares " + number(command.valueLength) + " bytes; a command holds at most 505",
          tooLongSeen ? "refuses the package at the first such command"
                      : "\"LCCM command too long : index " + number(command.index) + ", length " +
                            number(command.valueLength) + "\" (-25); the device gets no command");
      tooLongSeen = true;
    }
    if (left == 1) {
      add(Severity::kZeros, fileStart, 1, tag,
          name + " is a lone tag byte at the end of the scripts",
          "its length reads as zero: the device gets an empty command");
    } else if (command.headerLength > left || command.zerosRead != 0) {
      add(Severity::kZeros, fileStart, left, tag,
          name + " declares " + number(command.valueLength) + " bytes; " +
              number(left > command.headerLength ? left - command.headerLength : 0) +
              " remain in the scripts",
          "the command walk reads zeros for the missing bytes (each adds 00 to the command's "
          "text)");
    } else if (command.valueLength == 0) {
      add(Severity::kNote, fileStart, command.headerLength, tag, name + " is empty",
          "the device gets an empty command text");
    } else if (!command.apdu.note.empty()) {
      add(Severity::kNote, fileStart, command.headerLength + command.valueLength, tag,
          name + ": " + command.apdu.note, "passes it on as it is");
    }
  }

  const Bytes& package_;
  uint32_t bodyLength_;
  trel::ZeroExtended body_;
  const std::optional<CplcInput>& cplc_;
  std::chrono::year_month_day reference_;
  InspectResult& out_;
};

}  // namespace

std::string tagName(uint32_t tag) {
  // Four digits is a minimum width: 0x37 gives "0037", and a full 32-bit tag needs eight digits
  // plus the terminator, which fits.
  char text[12];
  (void)std::snprintf(text, sizeof text, "%04X", tag);
  return text;
}

const char* formName(ElementLengthForm form) {
  switch (form) {
    case ElementLengthForm::kShort:
      return "short";
    case ElementLengthForm::kLong1:
      return "81";
    case ElementLengthForm::kLong2:
      return "82";
    case ElementLengthForm::kLong3:
      return "83";
    case ElementLengthForm::kNotLength:
      return "none";
  }
  return "";
}

const char* formName(CommandLengthForm form) {
  switch (form) {
    case CommandLengthForm::kShort:
      return "short";
    case CommandLengthForm::kLong1:
      return "81";
    case CommandLengthForm::kLong2:
      return "82";
    case CommandLengthForm::kLong3:
      return "83";
    case CommandLengthForm::kSelf:
      return "self";
  }
  return "";
}

const char* severityName(Severity severity) {
  switch (severity) {
    case Severity::kRefusal:
      return "refusal";
    case Severity::kZeros:
      return "zeros";
    case Severity::kIgnored:
      return "ignored";
    case Severity::kNote:
      return "note";
  }
  return "";
}

InspectResult inspectPackage(const std::string& source, const Bytes& package,
                             const std::optional<CplcInput>& cplc,
                             std::chrono::year_month_day reference) {
  InspectResult result;
  result.source = source;
  result.referenceDate = formatDate(reference);
  Analysis(package, cplc, reference, result).run();
  std::stable_sort(result.problems.begin(), result.problems.end(),
                   [](const Problem& a, const Problem& b) { return a.offset < b.offset; });

  result.expectedEndCode = 0;
  int firstStage = -1;
  for (const Problem& problem : result.problems) {
    if (problem.severity != Severity::kRefusal) continue;
    if (firstStage < 0 || problem.stage < firstStage) {
      firstStage = problem.stage;
      result.expectedEndCode = problem.endCode;
    }
  }
  if (cplc) result.cplc = GivenCplc{*cplc, breakDownCplc(cplc->bytes, reference)};

  // The library's own run decides; the reading above only explains it.
  const PipelineRun run =
      runPipeline(package, cplc ? std::optional<Bytes>(cplc->bytes) : std::nullopt);
  result.verdict = {run.endCode, endCodeMeaning(run.endCode), run.commands, run.log};
  return result;
}

}  // namespace ccm
