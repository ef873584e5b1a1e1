// The script stream as the library's command walk decoded it: each command with its bytes, the
// zeros it took past the stream, and the commands whose declared length disagrees with their own
// APDU, after which the walk reads every later command from the wrong place. When the library
// refused the package before its walk, the stream is decoded with the library's own decoder and
// shown as not walked.
#include "model/reading.h"

#include <algorithm>

#include "model/command_checks.h"
#include "package/command_walk.h"
#include "package/format.h"
#include "package/length_form.h"

namespace ccm::model {
namespace {

CommandLengthForm commandForm(uint8_t first) {
  if (trel::isShortLength(first)) return CommandLengthForm::kShort;
  if (!trel::isLongLength(first)) return CommandLengthForm::kSelf;
  static constexpr CommandLengthForm kLong[] = {
      CommandLengthForm::kLong1, CommandLengthForm::kLong2, CommandLengthForm::kLong3};
  return kLong[trel::longLengthBytes(first) - 1];
}

// A command from its element and value ranges (package offsets) over `stream`, the stream's
// bytes as the walk sees them (zeros past its held bytes), which starts at package offset `base`.
Command makeCommand(uint32_t index, bool walked, trel::Range range, trel::Range value,
                    uint32_t zeros, const trel::ZeroExtended& stream, uint64_t base,
                    uint64_t fileSize) {
  Command command;
  command.index = index;
  command.walked = walked;
  command.range = range;
  command.valueRange = value;
  command.streamOffset = range.begin - base;
  if (range.begin < fileSize) command.offset = range.begin;
  command.lengthByte = stream.at(command.streamOffset + 1);
  command.form = commandForm(command.lengthByte);
  command.headerLength = static_cast<uint32_t>(value.begin - range.begin);
  command.valueOffset = value.begin - base;
  command.valueLength = static_cast<uint32_t>(value.size());
  command.zerosRead = zeros;
  command.valueKept = command.valueLength <= trel::kMaxCommandValue;
  if (command.valueKept) {
    command.value.resize(command.valueLength);
    stream.copyOut(command.valueOffset, command.value);
  }
  command.apdu = readApduHeader(stream, command.valueOffset, command.valueLength);
  return command;
}

void checkWalked(Reading& reading, const Command& command, const Scripts& scripts);

// The Lc field as it stands, as the command checks write it: "byte F0", "bytes 0120".
std::string lcBytes(const ApduHeader& apdu) {
  const uint32_t lc = apdu.lc.value_or(0);
  if (!apdu.extended) return "byte " + hexByte(static_cast<uint8_t>(lc));
  return "bytes " + hexByte(static_cast<uint8_t>(lc >> 8)) + hexByte(static_cast<uint8_t>(lc));
}

// checkCommand adds the problems of one command. For a command the library never walked (it
// refused the package before) they are notes about the bytes alone: the library never gets there.
void checkCommand(Reading& reading, const Command& command, const Scripts& scripts) {
  if (!command.walked) {
    const size_t added = reading.out.problems.size();
    checkWalked(reading, command, scripts);
    for (size_t i = added; i < reading.out.problems.size(); ++i) {
      Problem& problem = reading.out.problems[i];
      problem.severity = Severity::kNote;
      problem.library = "never walks this command: it refused the package before";
      reading.origins[i].misaligns = false;
    }
    return;
  }
  checkWalked(reading, command, scripts);
}

void checkWalked(Reading& reading, const Command& command, const Scripts& scripts) {
  const std::string tag = logTag(trel::kTagScripts);
  const std::string name =
      "command " + number(command.index) + " at offset " + number(command.range.begin);
  const uint64_t left = scripts.stream.end - command.range.begin;
  const trel::Range inStream{command.range.begin, std::min(command.range.end, scripts.stream.end)};
  ProblemOrigin origin = ofCommand(command.index);
  // Zeros past the end of the file, where the scripts element's declared value runs on: they
  // follow from that length, not from the command's own.
  const uint64_t inFile = scripts.element.valueOffset + scripts.element.valueInFile;
  if (scripts.element.valueInFile < scripts.element.valueLength && command.range.end > inFile) {
    origin.pastFileAt = std::max(inFile, command.range.begin);
  }
  if (left == 1) {
    reading.add(Severity::kWarning, "zeros", inStream, tag,
                name + " is a lone tag byte at the end of the scripts",
                "its length reads as zero: the device gets an empty command", {}, origin);
  } else if (command.zerosRead != 0) {
    const uint64_t remain = left > command.headerLength ? left - command.headerLength : 0;
    reading.add(Severity::kWarning, "zeros", inStream, tag,
                name + " declares " + counted(command.valueLength, "byte", "bytes") + "; " +
                    number(remain) + (remain == 1 ? " remains" : " remain") + " in the scripts",
                command.zerosRead == 1
                    ? "the command walk reads a zero for the 1 missing byte (it adds 00 to the "
                      "command's text)"
                    : "the command walk reads zeros for the " + number(command.zerosRead) +
                          " missing bytes (each adds 00 to the command's text)",
                {}, origin);
  } else if (command.valueLength == 0) {
    reading.add(Severity::kNote, "empty", inStream, tag, name + " is empty",
                "the device gets an empty command text", {}, origin);
  } else if (command.apdu.lcLength && command.apdu.isoCase.empty() &&
             command.valueRange.begin + *command.apdu.lcLength <= scripts.stream.end) {
    // The element says one length, the APDU inside it another: the walk follows the element.
    // (An APDU whose Lc runs past the stream cannot be the command a wrong declared length cut:
    // it is malformed itself, below.)
    const uint32_t own = *command.apdu.lcLength;
    const bool over = command.valueLength > own;
    ProblemOrigin misaligned = ofCommand(command.index, true);
    misaligned.asCause = name + " declares " + counted(command.valueLength, "byte", "bytes") +
                         ", but its APDU's Lc makes it " + number(own);
    reading.add(
        Severity::kWarning, "length", inStream, tag,
        name + " declares " + counted(command.valueLength, "byte", "bytes") +
            "; its APDU's Lc declares " + counted(*command.apdu.lc, "byte", "bytes") +
            " of data (" + lcBytes(command.apdu) + "), which makes it " +
            counted(own, "byte", "bytes") +
            (over ? " (" + number(own + (command.apdu.extended ? 2 : 1)) + " with Le)" : ""),
        (over ? "gives the device the " + counted(command.valueLength - own, "byte", "bytes") +
                    " after the APDU as part of it"
              : std::string("gives the device the APDU cut short")) +
            "; when the declared length is what is wrong, every later command is read "
            "from the wrong place",
        {}, misaligned);
  } else if (command.apdu.fault) {
    // A command of no ISO/IEC 7816-4 case: the device sends it, and the card refuses it.
    const ApduFault& fault = *command.apdu.fault;
    const uint64_t begin = command.valueRange.begin + fault.offset;
    reading.add(
        Severity::kWarning, "apdu", {begin, begin + fault.length}, tag, name + ": " + fault.rule,
        "passes it on as it is; a card refuses it (typically with 6700, wrong length)", {}, origin);
  } else if (!command.apdu.note.empty()) {
    reading.add(Severity::kNote, "apdu", inStream, tag, name + ": " + command.apdu.note,
                "passes it on as it is", {}, origin);
  }
}

// checkOrder adds GlobalPlatform's findings about the order of the commands the device gets.
void checkOrder(Reading& reading, const Scripts& scripts) {
  std::vector<Bytes> values;
  for (const Command& command : scripts.commands) values.push_back(command.value);
  const std::string tag = logTag(trel::kTagScripts);
  for (const GpFinding& finding : checkGlobalPlatform(values)) {
    const Command& command = scripts.commands[finding.command];
    const uint64_t begin = command.valueRange.begin + finding.offset;
    reading.add(finding.note ? Severity::kNote : Severity::kWarning, "globalplatform",
                {begin, begin + finding.length}, tag,
                "command " + number(command.index) + " at offset " + number(command.range.begin) +
                    ": " + finding.message,
                std::string("passes the commands on as they are") +
                    (finding.note ? "" : std::string("; the card refuses ") + finding.refused),
                {}, [&] {
                  ProblemOrigin origin = ofCommand(scripts.commands[finding.through].index);
                  origin.onData = finding.onData;
                  return origin;
                }());
  }
}

}  // namespace

void readScripts(Reading& reading) {
  const Element* element = reading.element(trel::kTagScripts);
  if (element == nullptr) return;
  Scripts scripts{*element, false, 0, element->value, element->value.end, {}};
  const std::optional<trel::StreamEvent>& event = reading.trace.stream;
  const uint64_t base = element->value.begin;
  if (event && !reading.trace.commands.empty()) {
    // The library's walk: the stream's bytes up to heldEnd, zeros after them.
    scripts.walked = true;
    scripts.stream = event->range;
    scripts.heldEnd = event->heldEnd;
    scripts.streamLength = static_cast<uint32_t>(event->range.size());
    const uint64_t held = std::min(event->heldEnd, reading.size());
    const trel::ZeroExtended stream(reading.package.data() + std::min(base, held),
                                    held > base ? held - base : 0);
    for (const trel::CommandEvent& command : reading.trace.commands) {
      if (scripts.commands.size() == reading.maxCommands) {
        ++scripts.commandsNotKept;
        continue;
      }
      scripts.commands.push_back(makeCommand(command.index, true, command.element, command.value,
                                             command.zerosTaken, stream, base, reading.size()));
    }
    for (const Command& command : scripts.commands) checkCommand(reading, command, scripts);
    checkOrder(reading, scripts);
  } else {
    // No walk: the library refused the package before it, or the stream was empty. The value's
    // bytes in the file, decoded with the library's own decoder.
    const uint64_t inFile = element->valueInFile;
    scripts.streamLength = static_cast<uint32_t>(inFile);
    scripts.stream = {base, base + inFile};
    scripts.heldEnd = base + inFile;
    if (event) scripts.heldEnd = event->heldEnd;
    const trel::ZeroExtended stream(
        reading.package.data() + std::min<uint64_t>(base, reading.size()), inFile);
    uint32_t index = 0;
    for (uint64_t offset = 0; offset < inFile; ++index) {
      const trel::CommandElement decoded = trel::decodeCommandElement(stream, offset);
      const trel::Range range{base + offset, base + offset + decoded.size};
      const trel::Range value{base + decoded.valueStart,
                              base + decoded.valueStart + decoded.valueLength};
      const uint64_t end = value.end - base;
      const auto zeros =
          static_cast<uint32_t>(end > inFile ? end - std::max(inFile, decoded.valueStart) : 0);
      if (scripts.commands.size() == reading.maxCommands) {
        ++scripts.commandsNotKept;
      } else {
        scripts.commands.push_back(
            makeCommand(index, false, range, value, zeros, stream, base, reading.size()));
      }
      offset += decoded.size;
    }
    for (const Command& command : scripts.commands) checkCommand(reading, command, scripts);
    if (event && !event->walked) {
      const std::optional<std::string> line =
          reading.trace.firstText(trel::LogLine::kEmptyOrTooBig);
      reading.add(Severity::kNote, "empty", element->header, logTag(trel::kTagScripts),
                  element->valueLength == 0 ? "the scripts element is empty"
                                            : "the library takes the script stream as empty",
                  "stores no command; the package is accepted and the device gets no command",
                  line ? std::vector<std::string>{*line} : std::vector<std::string>{});
    }
  }
  reading.out.scripts = std::move(scripts);
}

}  // namespace ccm::model
