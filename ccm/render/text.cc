/*
 * Turns an inspect result into one readable report, and a CPLC on its own into a shorter one. The
 * helpers follow two patterns: those that append lines to a shared string stream, and those that
 * return a fragment for a caller to place in a line. The report starts with the verdict's
 * sentence, goes on through the parts of the package that the model holds, and ends with the
 * problems and the library's own run. Parts the model lacks are left out, so the sections vary
 * from package to package. Order matters, since some lines point to text "above" or "below" them.
 */
#include "render/render.h"

#include <cstdarg>
#include <cstdio>
#include <sstream>

#include "input/shown_text.h"
#include "input/words.h"
#include "model/inspect_package.h"

namespace ccm {
namespace {

// format answers the printf `pattern` with its arguments, whole, however long ("" only when the
// C library cannot render them).
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
// Runs vsnprintf twice: once without a buffer to learn the length, then into a string of exactly
// that size. An empty result and a negative (failed) size both skip the second pass and give "".
std::string format(const char* pattern, ...) {
  va_list arguments;
  va_start(arguments, pattern);
  va_list again;
  // The first vsnprintf uses up its argument list, so the second pass needs its own copy, taken
  // before that call. Each list gets its own va_end.
  va_copy(again, arguments);
  const int size = std::vsnprintf(nullptr, 0, pattern, arguments);
  va_end(arguments);
  std::string text;
  if (size > 0) {
    text.resize(static_cast<size_t>(size));
    // vsnprintf writes the NUL past size(), into the std::string's own terminator.
    (void)std::vsnprintf(text.data(), text.size() + 1, pattern, again);
  }
  va_end(again);
  return text;
}

// An invalid date keeps the reason from its note, so the reader sees why the bytes gave no date.
std::string dateText(const CplcDate& date) {
  switch (date.state) {
    case CplcDate::State::kDate:
      return formatDate(date.date);
    case CplcDate::State::kNotSet:
      return "not set";
    case CplcDate::State::kInvalid:
      return "not a date: " + date.note;
  }
  return "";
}

// Writes one line per CPLC field: its byte range with both ends included, its name, its bytes in
// hex and, for a date field, the date read from them. A field at offset 10 with length 2 shows as
// "10-11".
void writeFields(std::ostringstream& out, const std::vector<CplcField>& fields,
                 const std::string& indent) {
  for (const CplcField& field : fields) {
    std::string line =
        indent + format("%2u-%-2u  %-44s %-8s", field.offset, field.offset + field.length - 1,
                        field.name, toHex(field.bytes).c_str());
    if (field.date) line += "  " + dateText(*field.date);
    // The padded columns leave spaces at the end of a field without a date, which are cut here.
    // Were a line all spaces, find_last_not_of would give npos, and npos + 1 is 0, so the whole
    // line would be erased.
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << "\n";
  }
}

// Writes an element and then its children, depth first, so a parent stands right above what it
// contains. The nesting indent (two spaces per depth) goes into the label at the line's end, which
// keeps the offset and length columns aligned at any depth.
void writeElement(std::ostringstream& out, const Element& element) {
  std::string label = std::string(static_cast<size_t>(element.depth) * 2, ' ') +
                      tagText(element.tag) + " " + element.name;
  out << format("%6llu: d=%d hl=%u l=%6u %-5s  %s", static_cast<unsigned long long>(element.offset),
                element.depth, element.headerLength, element.valueLength, formName(element.form),
                label.c_str());
  // The declared length can exceed what the file holds. With l=20 and 12 bytes present, the line
  // ends in "(only 12 in the file)".
  if (element.valueInFile < element.valueLength) {
    out << format("  (only %llu in the file)",
                  static_cast<unsigned long long>(element.valueInFile));
  }
  out << "\n";
  for (const Element& child : element.children) writeElement(out, child);
}

// Builds the one-line reading of a command's header. An incomplete header has only its note to
// show, so none of its other members are looked at.
std::string apduText(const ApduHeader& apdu) {
  if (!apdu.complete) return apdu.note;
  std::string text =
      format("CLA %02X INS %02X P1 %02X P2 %02X", apdu.cla, apdu.ins, apdu.p1, apdu.p2);
  // Lc and Le are tested for presence, not for value: an Lc of 0 that is there still prints as "Lc
  // 0".
  if (apdu.lc) text += format(" Lc %u", *apdu.lc);
  if (apdu.le) text += format(" Le %u", *apdu.le);
  if (apdu.extended) text += " (extended)";
  text += "  ";
  text += apdu.instruction.empty() ? std::string("(no name in this class)") : apdu.instruction;
  text += format(", %s class", className(apdu.apduClass));
  // Channel, secure messaging and chaining are shown for these two classes only; for any other
  // class the line leaves them out.
  if (apdu.apduClass == ApduClass::kInterindustry || apdu.apduClass == ApduClass::kProprietary) {
    text += format(", channel %d", apdu.channel);
    if (apdu.secureMessaging) text += ", secure messaging";
    if (apdu.chaining) text += ", chaining";
  }
  if (!apdu.isoCase.empty()) text += ", case " + std::string(apdu.isoCase);
  if (!apdu.note.empty()) text += "; " + apdu.note;
  return text;
}

// One field of a GlobalPlatform command: "instance AID A00000015153504101", "privileges 00
// (none)", "install parameters: C9 (application specific parameters, empty)".
std::string gpFieldText(const GpField& field) {
  std::string text = field.name;
  // A field without parts shows its own hex and text. One with parts leaves its hex out and lists
  // the parts instead, each rendered by this same function.
  if (field.fields.empty()) {
    if (!field.hex.empty()) text += " " + field.hex;
    if (!field.text.empty()) text += " (" + field.text + ")";
    return text;
  }
  // "none" is dropped here because the parts that follow would contradict it; a field without
  // parts keeps it.
  if (!field.text.empty() && field.text != "none") text += " (" + field.text + ")";
  text += ": ";
  for (size_t i = 0; i < field.fields.size(); ++i) {
    text += (i == 0 ? "" : ", ") + gpFieldText(field.fields[i]);
  }
  return text;
}

// Joins the fields with "; " and puts the problem last, so what was read before the data stopped
// making sense is still shown.
std::string gpText(const GpData& gp) {
  std::string text;
  for (const GpField& field : gp.fields) text += (text.empty() ? "" : "; ") + gpFieldText(field);
  if (!gp.problem.empty()) {
    text += (text.empty() ? "" : "; ") + std::string("the data does not read on: ") + gp.problem;
  }
  return text;
}

const char* entryStatusText(EntryStatus status) {
  switch (status) {
    case EntryStatus::kMatches:
      return "MATCHES the given CPLC";
    case EntryStatus::kDiffers:
      return "differs from the given CPLC";
    case EntryStatus::kNotExamined:
      return "not examined by the library";
    case EntryStatus::kMalformed:
      return "MALFORMED";
  }
  return "";
}

// The people's names of the CPLC fields with these keys.
std::string fieldNames(const std::vector<std::string>& keys, const std::vector<CplcField>& fields) {
  // Names come out in the order of the keys, not of the fields. A key that no field carries adds
  // nothing.
  std::string names;
  for (const std::string& key : keys) {
    for (const CplcField& field : fields) {
      if (key == field.key) names += (names.empty() ? "" : ", ") + std::string(field.name);
    }
  }
  return names;
}

// Writes the access list: a summary line, then two or more lines per entry. The entry count in the
// summary is the model's own count, not the number of entries listed below it.
void writeAccess(std::ostringstream& out, const AccessControl& access) {
  out << format("\naccess control: %s at offset %llu, ", tagText(access.element.tag).c_str(),
                static_cast<unsigned long long>(access.element.offset))
      << counted(access.element.valueLength, "byte", "bytes") << ", "
      << counted(access.count, "entry", "entries");
  if (access.match) {
    out << format("; the given CPLC matches entry %u\n", *access.match);
  } else {
    out << "; no entry matches\n";
  }
  for (const AccessEntry& entry : access.entries) {
    out << format("  entry %u at offset %llu: %02X %02X%s, %s\n", entry.index,
                  static_cast<unsigned long long>(entry.offset), entry.deviceInfo, entry.cplcInfo,
                  entry.fits ? "" : " (does not fit in the element)",
                  entryStatusText(entry.status));
    // Both an absent and an empty list of differences leave this line out.
    if (entry.differs && !entry.differs->empty()) {
      out << "    differs in: " << fieldNames(*entry.differs, entry.fields) << "\n";
    }
    out << "    CPLC " << toHex(entry.cplc) << "\n";
    // A matching entry has the same fields as the given CPLC, so it refers to that table instead
    // of repeating it. This relies on renderText writing the given CPLC before the access list.
    if (entry.status == EntryStatus::kMatches) {
      out << "      (field by field as the given CPLC above)\n";
    } else {
      writeFields(out, entry.fields, "      ");
    }
  }
}

void writeCommands(std::ostringstream& out, const Scripts& scripts) {
  out << format("\ncommands: %zu in the scripts value at offset %llu (", scripts.commands.size(),
                static_cast<unsigned long long>(scripts.element.valueOffset))
      << counted(scripts.streamLength, "byte", "bytes") << ")\n";
  for (const Command& command : scripts.commands) {
    // A command without an offset has no place in the file to point to.
    const std::string where =
        command.offset ? format("offset %llu", static_cast<unsigned long long>(*command.offset))
                       : std::string("past the file");
    out << format("  [%u] %s%s: len byte %02X (%s) hl=%u l=%u", command.index, where.c_str(),
                  command.walked ? "" : " (not walked)", command.lengthByte, formName(command.form),
                  command.headerLength, command.valueLength);
    // "of them" refers to the value length printed just before: l=5 with two such zeros reads
    // "l=5, 2 of them zeros past the scripts".
    if (command.zerosRead == 1) {
      out << ", 1 of them a zero past the scripts";
    } else if (command.zerosRead != 0) {
      out << format(", %u of them zeros past the scripts", command.zerosRead);
    }
    out << "\n      " << apduText(command.apdu) << "\n";
    // Data with neither fields nor a problem would leave a line of bare indentation, so it is
    // skipped.
    if (command.apdu.gp && !(command.apdu.gp->fields.empty() && command.apdu.gp->problem.empty())) {
      out << "      " << gpText(*command.apdu.gp) << "\n";
    }
    if (command.valueKept && !command.value.empty()) {
      out << "      " << toHex(command.value) << "\n";
    }
  }
}

// Writes one problem, then its followers one level deeper. The number in brackets is the problem's
// position in the vector, which cross-references such as "follows from [3]" rely on, so the vector
// must not be reordered or filtered before it gets here.
void writeProblem(std::ostringstream& out, const std::vector<Problem>& problems,
                  const std::vector<std::vector<size_t>>& followers, size_t index, int depth) {
  const Problem& problem = problems[index];
  // Depth 0 indents by 2 spaces, depth 1 by 6, depth 2 by 10.
  const std::string indent(2 + 4 * static_cast<size_t>(depth), ' ');
  out << indent << format("[%zu] %-7s ", index, severityName(problem.severity));
  if (problem.decisive && problem.endCode) {
    out << format("DECIDES, end code %d: ", *problem.endCode);
  }
  out << format("offset %llu, %llu byte%s%s%s: ", static_cast<unsigned long long>(problem.offset),
                static_cast<unsigned long long>(problem.length), problem.length == 1 ? "" : "s",
                problem.element.empty() ? "" : ", ", problem.element.c_str())
      << problem.message << "\n"
      << indent << "    library: " << problem.library << "\n";
  for (const std::string& line : problem.log) out << indent << "    logged: " << line << "\n";
  // The deciding problem stays on top; the problem it rests on is named here and shown below.
  const bool decidingFollows =
      !problems.empty() && problems[0].decisive && problems[0].cause == index && index != 0;
  if (problem.decisive && problem.cause) {
    out << indent << format("    follows from [%zu], below\n", *problem.cause);
  }
  // The followers never include a decisive problem, so the refusal is not part of this count. If
  // problem 0 decides and rests on problem 3, which has two followers, problem 3 says "the refusal
  // [0] and 2 other problems follow from it".
  const size_t count = followers[index].size();
  if (decidingFollows) {
    out << indent << "    the refusal [0]"
        << (count == 0 ? std::string(" follows from it\n")
                       : format(" and %zu other problem%s follow from it:\n", count,
                                count == 1 ? "" : "s"));
  } else if (count != 0) {
    out << indent
        << format("    %zu problem%s follow%s from it:\n", count, count == 1 ? "" : "s",
                  count == 1 ? "s" : "");
  }
  for (const size_t follower : followers[index]) {
    writeProblem(out, problems, followers, follower, depth + 1);
  }
}

// The problems, each follow-on problem folded under the problem it follows from.
void writeProblems(std::ostringstream& out, const std::vector<Problem>& problems) {
  // Indexed by the severity's numeric value, so the enumeration must keep errors at 0, warnings at
  // 1 and notes at 2 to match the summary line.
  size_t counts[3] = {0, 0, 0};
  std::vector<std::vector<size_t>> followers(problems.size());
  for (size_t i = 0; i < problems.size(); ++i) {
    ++counts[static_cast<size_t>(problems[i].severity)];
    // A cause is used as an index and must lie within the vector. It may point forward, which is
    // why all followers are gathered before anything is written.
    if (problems[i].cause && !problems[i].decisive) followers[*problems[i].cause].push_back(i);
  }
  out << format("\nproblems: %zu", problems.size());
  if (!problems.empty()) {
    out << format(" (%zu error%s, %zu warning%s, %zu note%s)", counts[0], counts[0] == 1 ? "" : "s",
                  counts[1], counts[1] == 1 ? "" : "s", counts[2], counts[2] == 1 ? "" : "s");
  }
  out << "\n";
  for (size_t i = 0; i < problems.size(); ++i) {
    // Starts from the problems without a cause and from decisive ones; the rest are reached
    // through their cause. Each has at most one cause, so none is written twice, but a chain of
    // causes must end in one of these starting points for its problems to appear.
    if (!problems[i].cause || problems[i].decisive) writeProblem(out, problems, followers, i, 0);
  }
}

}  // namespace

std::string renderText(const InspectResult& result) {
  std::ostringstream out;
  // First the decision and what it rests on, in one sentence.
  out << result.verdict.sentence << "\n";
  // The name as the user gave it, but never bytes a terminal would act on.
  out << "package " << shownText(result.source) << ": " << counted(result.size, "byte", "bytes");
  if (result.version) {
    out << format(", version %02X%s, body ", *result.version,
                  *result.version == trel::kLccmVersion31 ? " (LCCM v3.1)" : " (not LCCM v3.1)")
        << counted(result.bodyLength, "byte", "bytes") << " from offset 1\n";
  } else {
    out << "\n";
  }
  // The body begins at offset 1, so file offset 5 is position 4 in the library's log.
  out << "offsets count from the file's first byte; the library's log counts from the body\n";

  if (!result.elements.empty()) {
    out << "\nelements:\n";
    for (const Element& element : result.elements) writeElement(out, element);
  }
  if (result.scenario) {
    const Scenario& scenario = *result.scenario;
    out << format("\nscenario: %s at offset %llu, value %s", tagText(scenario.element.tag).c_str(),
                  static_cast<unsigned long long>(scenario.element.offset),
                  toHex(scenario.value).c_str());
    if (scenario.number)
      out << format(" = %llu", static_cast<unsigned long long>(*scenario.number));
    if (scenario.starts.empty()) {
      out << ": the library did not get to it\n";
    } else {
      out << ": the library logs \"" << scenario.starts << "\"\n";
    }
  }
  // The length is the one the element declares, while the hex is what the model holds of the
  // value; with no value, the line ends after the length.
  if (result.signature) {
    out << format("\nsignature: %s at offset %llu, ",
                  tagText(result.signature->element.tag).c_str(),
                  static_cast<unsigned long long>(result.signature->element.offset))
        << counted(result.signature->element.valueLength, "byte", "bytes")
        << (result.signature->value.empty() ? "" : ": ") << toHex(result.signature->value) << "\n";
  }
  if (result.cplc) {
    out << "\ngiven CPLC (dates against " << result.referenceDate << "; "
        << describeSource(result.cplc->input.source) << "):\n  " << toHex(result.cplc->input.bytes)
        << "\n";
    writeFields(out, result.cplc->fields, "  ");
  }
  if (result.access) writeAccess(out, *result.access);
  if (result.scripts) writeCommands(out, *result.scripts);

  writeProblems(out, result.problems);

  const Verdict& verdict = result.verdict;
  // The meaning is used only for a non-zero end code. The command count for an accepted package
  // comes from the verdict, not from the scripts section.
  out << format("\nthe library's own run: end code %d, %s", verdict.endCode,
                verdict.endCode == 0 ? "accepted" : verdict.meaning.c_str());
  if (verdict.endCode == 0) {
    out << format("; the device gets %zu command%s", verdict.commands.size(),
                  verdict.commands.size() == 1 ? "" : "s");
  }
  out << "\n";
  for (const LibraryLogLine& line : verdict.log) out << "  " << logcatLine(line) << "\n";
  return out.str();
}

// Uses the same field table as the full report, so a change to writeFields alters both outputs.
std::string renderCplcText(const CplcInput& input, const std::vector<CplcField>& fields,
                           const std::string& referenceDate) {
  std::ostringstream out;
  out << "CPLC (" << describeSource(input.source) << "; dates against " << referenceDate << "):\n  "
      << toHex(input.bytes) << "\n";
  writeFields(out, fields, "  ");
  return out.str();
}

}  // namespace ccm
