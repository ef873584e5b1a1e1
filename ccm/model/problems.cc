// The problems as a whole: the zeros the library read past the file that no part above explains,
// the deciding problem (the check that refused the package, from the library's own report), its
// place at the top, and each follow-on problem linked to the problem it follows from.
#include "model/reading.h"

#include <algorithm>
#include <numeric>

#include "package/format.h"

namespace ccm::model {
namespace {

// Ranges are half-open and the text names the last byte inclusively: {10, 14} becomes "offsets 10
// to 13". The range must hold at least one byte, because the last offset is end - 1.
std::string rangeText(trel::Range range) {
  return range.size() == 1 ? "offset " + number(range.begin)
                           : "offsets " + number(range.begin) + " to " + number(range.end - 1);
}

struct Decisive {
  trel::Range range;
  std::string element;
  std::string message;
  std::string library = "refuses the package here";
  // Where to look for what it follows from, and how the sentence says it.
  ProblemOrigin origin = {};
};

// Takes the last failure, because a tag may be looked for more than once and the latest attempt is
// the one nearest the refusal. The pointer leads into the trace, and is null when no lookup of the
// tag failed.
const trel::ElementEvent* lastFailed(const Reading& reading, uint32_t tag) {
  const trel::ElementEvent* found = nullptr;
  for (const trel::ElementEvent& event : reading.trace.elements) {
    if (event.expectedTag == tag && event.result != trel::kElementRead) found = &event;
  }
  return found;
}

Decisive layout(const Reading& reading, uint32_t tag) {
  const std::string name = logTag(tag);
  const trel::ElementEvent* event = lastFailed(reading, tag);
  if (event == nullptr) return {{0, 0}, name, name + " cannot be read"};
  const uint64_t at = event->header.begin;
  const std::string what = elementPhrase(tag);
  // The element was looked for where an earlier element's declared value put it; when that value
  // runs past the file, or the elements inside 37 run past its end, the refusal follows from it.
  ProblemOrigin origin = lookup(at);
  if (tag == trel::kTagSignature) origin.overrunEnd = at;
  origin.asConsequence = what + " is not where the layout puts it";
  if (at >= reading.size()) {
    return {{at, at},
            name,
            what + " is looked for at offset " + number(at) + ", past the end of the file (" +
                counted(reading.size(), "byte", "bytes") + "), where zeros are",
            "refuses the package here",
            std::move(origin)};
  }
  return {{at, std::min(event->header.end, reading.size())},
          name,
          what + " is missing: offset " + number(at) + " holds " + logTag(event->foundTag),
          "refuses the package here",
          std::move(origin)};
}

Decisive access(const Reading& reading, trel::Check check) {
  const std::string tag = logTag(trel::kTagAccess);
  const Element* element = reading.element(trel::kTagAccess);
  const trel::Range list =
      element ? trel::Range{element->offset, element->value.end} : trel::Range{0, 0};
  if (check == trel::Check::kNoCplc) {
    return {list, tag,
            "the package carries an access control list (" + tagText(trel::kTagAccess) +
                " at offset " + number(list.begin) + ") and no CPLC was given",
            "refuses the package before it looks at the list; give the device's CPLC with --cplc"};
  }
  const trel::AccessEntryEvent* last =
      reading.trace.entries.empty() ? nullptr : &reading.trace.entries.back();
  const std::optional<trel::AccessListEvent>& head = reading.trace.accessList;
  if (check == trel::Check::kAccessNoMatch) {
    if (head && head->count == 0) {
      return {{head->countAt, head->countAt + 1},
              tag,
              "the access control list allows no device (its count byte is 00)"};
    }
    if (last && last->outcome == trel::AccessEntryOutcome::kPastElement) {
      return {element ? element->value : list, tag,
              "the list claims " + counted(head ? head->count : 0, "entry", "entries") +
                  "; the element's " +
                  counted(element ? element->valueLength : 0, "byte", "bytes") +
                  " end before entry " + number(last->index) + " at offset " +
                  number(last->range.begin)};
    }
    return {element ? element->value : list, tag,
            "the given CPLC is on none of the list's " +
                counted(reading.trace.entries.size(), "entry", "entries")};
  }
  if (last == nullptr) return {list, tag, "the access control list is malformed"};
  const std::string where =
      "entry " + number(last->index) + " at offset " + number(last->range.begin);
  const uint64_t start = last->range.begin;
  switch (last->outcome) {
    case trel::AccessEntryOutcome::kWrongDeviceInfo:
      return {{start + trel::kAccessDeviceInfoOffset, start + trel::kAccessDeviceInfoOffset + 1},
              tag,
              where + ": its third byte is " +
                  hexByte(reading.bytes.at(start + trel::kAccessDeviceInfoOffset)) + ", not " +
                  hexByte(trel::kAccessDeviceInfo)};
    case trel::AccessEntryOutcome::kWrongCplcInfo:
      return {{start + trel::kAccessCplcInfoOffset, start + trel::kAccessCplcInfoOffset + 1},
              tag,
              where + ": its fourth byte (the CPLC's length) is " +
                  hexByte(reading.bytes.at(start + trel::kAccessCplcInfoOffset)) + ", not " +
                  hexByte(trel::kAccessCplcInfo)};
    default: {
      const uint64_t end = element ? element->value.end : last->range.end;
      return {{start, end},
              tag,
              where + " needs " + counted(trel::kAccessEntrySize, "byte", "bytes") + "; " +
                  number(end > start ? end - start : 0) +
                  (end == start + 1 ? " remains" : " remain") + " in the element"};
    }
  }
}

// Searches by the command's own index. It depends on readScripts having filled out.scripts, either
// from the library's walk or from the separate decoding, and is null when there is no such
// command.
const Command* command(const Reading& reading, uint32_t index) {
  if (!reading.out.scripts) return nullptr;
  for (const Command& c : reading.out.scripts->commands) {
    if (c.index == index) return &c;
  }
  return nullptr;
}

Decisive decisive(const Reading& reading, const trel::RefusedEvent& refused) {
  const Element* scripts = reading.element(trel::kTagScripts);
  const Element* signature = reading.element(trel::kTagSignature);
  const std::string scriptsTag = logTag(trel::kTagScripts);
  const uint64_t size = reading.size();
  switch (refused.check) {
    case trel::Check::kPackageLength:
      return {{0, size},
              "",
              size == 0 ? "the file is empty"
                        : "the package has " + counted(size, "byte", "bytes") +
                              "; the library takes 1 to " + number(trel::kMaxPackageLength)};
    case trel::Check::kNoBody:
      return {{0, size}, "", "the package is the version byte alone: no body"};
    case trel::Check::kRequestSize:
      return {{trel::kVersionSize, size},
              "",
              "the body is " + counted(size - trel::kVersionSize, "byte", "bytes") +
                  "; the library takes at most " + number(trel::kMaxBodyLength)};
    case trel::Check::kVersion:
      return {{0, 1},
              "",
              "version byte " + hexByte(reading.package[0]) + "; the library takes only " +
                  hexByte(trel::kLccmVersion31) + " (LCCM v3.1)",
              "refuses the package here and reads nothing of the body"};
    case trel::Check::kLayout:
      return layout(reading, refused.tag);
    case trel::Check::kSignatureTooLong:
      return {signature ? trel::Range{signature->offset, std::min(signature->value.end, size)}
                        : trel::Range{0, 0},
              logTag(trel::kTagSignature),
              "the signature at offset " + number(signature ? signature->offset : 0) + " has " +
                  counted(signature ? signature->valueLength : 0, "byte", "bytes") + "; at most " +
                  number(trel::kMaxSignatureLength) + " are taken"};
    case trel::Check::kSignatureEmpty:
      return {signature ? signature->header : trel::Range{0, 0}, logTag(trel::kTagSignature),
              "the " + std::string(trel::findBodyElement(trel::kTagSignature)->longName) +
                  " at offset " + number(signature ? signature->offset : 0) + " is empty"};
    case trel::Check::kNoCplc:
    case trel::Check::kAccessMalformed:
    case trel::Check::kAccessNoMatch:
      return access(reading, refused.check);
    case trel::Check::kScriptsTooLong:
      return {scripts ? scripts->header : trel::Range{0, 0}, scriptsTag,
              tagText(trel::kTagScripts) + " at offset " + number(scripts ? scripts->offset : 0) +
                  " declares " + counted(scripts ? scripts->valueLength : 0, "byte", "bytes") +
                  "; the library's response holds at most " + number(trel::kResponseDataSize)};
    case trel::Check::kScriptsPastBody:
      return {scripts ? scripts->header : trel::Range{0, 0}, scriptsTag,
              tagText(trel::kTagScripts) + " at offset " + number(scripts ? scripts->offset : 0) +
                  " declares " + counted(scripts ? scripts->valueLength : 0, "byte", "bytes") +
                  ", more than the whole body's " + number(size - trel::kVersionSize)};
    case trel::Check::kCommandTooLong: {
      const Command* c = command(reading, refused.index);
      return {c ? trel::Range{c->range.begin, c->valueRange.begin} : trel::Range{0, 0}, scriptsTag,
              "command " + number(refused.index) + " at offset " + number(c ? c->range.begin : 0) +
                  " declares " + counted(c ? c->valueLength : 0, "byte", "bytes") +
                  "; a command holds at most " + number(trel::kMaxCommandValue),
              "refuses the package here: the device gets no command"};
    }
    case trel::Check::kTooManyCommands:
      return {scripts
                  ? trel::Range{scripts->valueOffset, scripts->valueOffset + scripts->valueInFile}
                  : trel::Range{0, 0},
              scriptsTag,
              "the scripts hold " + number(refused.index) + " commands; the command list has " +
                  number(trel::kMaxCommands) + " entries",
              "refuses the package here: the device gets no command"};
    case trel::Check::kCommandList:
    case trel::Check::kPackageCopy:
    case trel::Check::kPackageArray:
    case trel::Check::kCommandStore:
      break;
  }
  return {{0, 0}, "", "the call could not be made: " + endCodeMeaning(refused.endCode)};
}

// The origin of the deciding problem, where the check's own reading above has none: bytes the
// check read past the end of the file, or the command at which the walk refused.
ProblemOrigin decisiveOrigin(const Reading& reading, const trel::RefusedEvent& refused,
                             const Decisive& made) {
  ProblemOrigin origin = made.origin;
  const uint64_t size = reading.size();
  const Element* scripts = reading.element(trel::kTagScripts);
  const bool scriptsCut = scripts != nullptr && scripts->valueInFile < scripts->valueLength;
  switch (refused.check) {
    case trel::Check::kAccessMalformed:
    case trel::Check::kAccessNoMatch:
      if (made.range.begin >= size) {
        origin.pastFileAt = made.range.begin;
      } else if (made.range.end > size) {
        origin.pastFileAt = size;
      }
      break;
    case trel::Check::kScriptsTooLong:
    case trel::Check::kScriptsPastBody:
      if (scriptsCut) origin.pastFileAt = size;
      break;
    case trel::Check::kTooManyCommands:
      if (scriptsCut) {
        origin.pastFileAt = scripts->valueOffset + scripts->valueInFile;
      } else {
        origin.command = refused.index;
      }
      break;
    case trel::Check::kCommandTooLong:
      origin.command = refused.index;
      break;
    case trel::Check::kSignatureTooLong:
    case trel::Check::kSignatureEmpty:
      if (const Element* signature = reading.element(trel::kTagSignature)) {
        origin.elementAt = signature->offset;
      }
      break;
    default:
      break;
  }
  return origin;
}

// The problem that problem `i` follows from, if any: the truncation whose declared value put the
// zeros, the lookup or the cut there; the layout that misplaced the signature; the first command
// whose declared length put the walk off before it.
std::optional<size_t> causeOf(const Reading& reading, size_t i) {
  const ProblemOrigin& origin = reading.origins[i];
  const std::vector<Problem>& problems = reading.out.problems;
  const uint64_t size = reading.size();
  const auto truncated = [&](size_t j) -> const trel::Range* {
    if (j == i || !reading.origins[j].truncatedValue) return nullptr;
    return &*reading.origins[j].truncatedValue;
  };
  // The innermost truncated element whose value holds offset `at` (its end included when
  // `endToo`): zeros read there are its missing bytes.
  const auto innermost = [&](uint64_t at, bool endToo) {
    std::optional<size_t> best;
    for (size_t j = 0; j < problems.size(); ++j) {
      const trel::Range* value = truncated(j);
      if (value == nullptr || at < value->begin || at > value->end ||
          (at == value->end && !endToo)) {
        continue;
      }
      if (!best || value->begin >= reading.origins[*best].truncatedValue->begin) best = j;
    }
    return best;
  };
  if (origin.truncatedValue) {
    // A cut file cuts every element around the cut: the enclosing one comes first.
    return innermost(origin.truncatedAt, false);
  }
  if (origin.elementAt) {
    for (size_t j = 0; j < problems.size(); ++j) {
      if (truncated(j) != nullptr && reading.origins[j].truncatedAt == *origin.elementAt) return j;
    }
  }
  if (origin.lookedForAt) {
    const uint64_t at = *origin.lookedForAt;
    if (at >= size) {
      // Looked for past the file where a declared value ended (the next element after it) or
      // begins (the first element inside it). Elements nested in one another may end there
      // together; the outermost of them is the one whose end places what follows it (37's end
      // places the signature), the others' lengths only follow it.
      std::optional<size_t> ending;
      std::optional<size_t> beginning;
      for (size_t j = 0; j < problems.size(); ++j) {
        const trel::Range* value = truncated(j);
        if (value == nullptr) continue;
        if (value->end == at &&
            (!ending || value->begin < reading.origins[*ending].truncatedValue->begin)) {
          ending = j;
        }
        if (value->begin == at && (!beginning || reading.origins[j].truncatedAt >
                                                     reading.origins[*beginning].truncatedAt)) {
          beginning = j;
        }
      }
      if (ending) return ending;
      if (beginning) return beginning;
    }
    if (origin.overrunEnd) {
      for (size_t j = 0; j < problems.size(); ++j) {
        if (j != i && reading.origins[j].overrunEnd == origin.overrunEnd &&
            !reading.origins[j].lookedForAt) {
          return j;
        }
      }
    }
    return std::nullopt;
  }
  if (origin.command) {
    // After a command whose length disagrees with its APDU, every later command is read from
    // the wrong place; a finding on that command's own data follows from it too.
    for (size_t j = 0; j < problems.size(); ++j) {
      const ProblemOrigin& earlier = reading.origins[j];
      if (j == i || !earlier.misaligns || !earlier.command) continue;
      if (*earlier.command < *origin.command ||
          (*earlier.command == *origin.command && origin.onData && !origin.misaligns)) {
        return j;
      }
    }
  }
  if (origin.pastFileAt) return innermost(*origin.pastFileAt, false);
  return std::nullopt;
}

// rootOf follows the causes from problem `i` to the problem that follows from none.
size_t rootOf(const std::vector<Problem>& problems, size_t i) {
  for (size_t steps = 0; problems[i].cause && steps < problems.size(); ++steps) {
    i = *problems[i].cause;
  }
  return i;
}

}  // namespace

void readZeros(Reading& reading) {
  // The element reader's and the command walk's zeros belong to their element's or command's
  // problem; the others are problems of their own.
  for (const trel::ZerosEvent& event : reading.trace.zeros) {
    std::string what;
    std::string element;
    switch (event.why) {
      case trel::ZerosReason::kSignatureValue:
        what = "the signature's value runs past the end of the file: the library copies zeros";
        element = logTag(trel::kTagSignature);
        break;
      case trel::ZerosReason::kAccessList:
        what = "the access control list is read past the end of the file, as zeros";
        element = logTag(trel::kTagAccess);
        break;
      case trel::ZerosReason::kScenarioValue:
        what = "the scenario value is read past the end of the file, as zeros";
        element = logTag(trel::kTagScenario);
        break;
      case trel::ZerosReason::kScriptsValue:
        what = "the script stream runs past the end of the file; its commands take zeros";
        element = logTag(trel::kTagScripts);
        break;
      case trel::ZerosReason::kElementHeader:
      case trel::ZerosReason::kCommandHeader:
      case trel::ZerosReason::kCommandValue:
        continue;
    }
    reading.add(Severity::kWarning, "zeros", event.range, element,
                what + " (" + rangeText(event.range) + ")", "reads each of those bytes as 00", {},
                pastFile(event.range.begin));
  }
}

void decide(Reading& reading) {
  InspectResult& out = reading.out;
  const PipelineRun& run = reading.trace.run;
  if (run.endCode != trel::kCcmOk) {
    const std::optional<trel::RefusedEvent>& refused = reading.trace.refused;
    Decisive made = refused ? decisive(reading, *refused)
                            : Decisive{{0, 0}, "", "the library refused the package"};
    std::vector<std::string> log;
    if (refused) {
      // An access refusal refers to the entries' lines too ("try with nex cplc" for each one
      // compared, the malformed entry's line), which come before the refusal's own.
      uint32_t first = refused->firstLine;
      if ((refused->check == trel::Check::kAccessNoMatch ||
           refused->check == trel::Check::kAccessMalformed) &&
          !reading.trace.entries.empty()) {
        first = std::min(first, reading.trace.entries.front().firstLine);
      }
      // A layout refusal refers to the reader's lines for the element it could not read.
      if (refused->check == trel::Check::kLayout) {
        if (const trel::ElementEvent* failed = lastFailed(reading, refused->tag)) {
          first = std::min(first, failed->firstLine);
        }
      }
      log = reading.trace.texts(first, refused->endLine);
    } else {
      for (const TracedLine& line : reading.trace.lines) {
        if (line.priority >= trel::kLogPriorityError) log.push_back(line.text);
      }
    }
    Problem& problem = reading.add(
        Severity::kError, "refusal", made.range, made.element, made.message, made.library,
        std::move(log), refused ? decisiveOrigin(reading, *refused, made) : ProblemOrigin{});
    problem.decisive = true;
    problem.endCode = run.endCode;
  }
  // The deciding problem first, the others by offset; origins follow their problems.
  std::vector<size_t> order(out.problems.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (out.problems[a].decisive != out.problems[b].decisive) return out.problems[a].decisive;
    return out.problems[a].offset < out.problems[b].offset;
  });
  std::vector<Problem> problems;
  std::vector<ProblemOrigin> origins;
  for (const size_t i : order) {
    problems.push_back(std::move(out.problems[i]));
    origins.push_back(reading.origins[i]);
  }
  out.problems = std::move(problems);
  reading.origins = std::move(origins);
  for (size_t i = 0; i < out.problems.size(); ++i) {
    if (!out.problems[i].decisive) out.problems[i].cause = causeOf(reading, i);
  }
  // The deciding problem keeps its place at the top and names the earliest problem it follows
  // from, the root of its chain.
  if (!out.problems.empty() && out.problems[0].decisive) {
    if (const std::optional<size_t> cause = causeOf(reading, 0)) {
      out.problems[0].cause = rootOf(out.problems, *cause);
    }
  }
  out.verdict.sentence = openingSentence(reading);
}

std::string openingSentence(const Reading& reading) {
  const std::vector<Problem>& problems = reading.out.problems;
  const auto asCause = [&](size_t i) {
    const std::string& clause = reading.origins[i].asCause;
    return clause.empty() ? problems[i].message : clause;
  };
  const int32_t endCode = reading.trace.run.endCode;
  if (endCode != trel::kCcmOk) {
    std::string sentence = "refused (" + std::to_string(endCode) + "): ";
    if (problems.empty() || !problems[0].decisive) {
      return sentence + endCodeMeaning(endCode);
    }
    if (!problems[0].cause) return sentence + problems[0].message;
    const std::string& consequence = reading.origins[0].asConsequence;
    return sentence + asCause(*problems[0].cause) + ", so " +
           (consequence.empty() ? problems[0].message : consequence);
  }
  const size_t commands = reading.trace.run.commands.size();
  std::string sentence =
      "accepted (0): the device gets " + counted(commands, "command", "commands");
  // The warnings, by the problems they follow from.
  std::vector<size_t> roots;
  size_t warnings = 0;
  for (size_t i = 0; i < problems.size(); ++i) {
    if (problems[i].severity != Severity::kWarning) continue;
    ++warnings;
    const size_t root = rootOf(problems, i);
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
  }
  if (warnings == 0) return sentence;
  std::sort(roots.begin(), roots.end());
  sentence += ", with " + counted(warnings, "warning", "warnings");
  if (roots.size() == 1) {
    return sentence + (warnings == 1 ? ": " : ", all from one cause: ") + asCause(roots[0]);
  }
  return sentence + " from " + number(roots.size()) + " causes, the first: " + asCause(roots[0]);
}

}  // namespace ccm::model
