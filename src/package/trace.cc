// tracePackage: the package pipeline instantiated with the Tracer below. Built into
// trelagent_trace, never into libtrelagent.so, which instantiates every stage with NoTrace alone.
#include "package/trace.h"

#include <algorithm>

#include "package/access_control_impl.h"
#include "package/bertlv_reader_impl.h"
#include "package/command_walk_impl.h"
#include "package/metadata_parser_impl.h"
#include "package/package_pipeline_impl.h"
#include "package/request_core_impl.h"

namespace trel {
namespace {

// Tracer: NoTrace's interface with bodies. The traced code reports in the positions it reads
// (body offsets; the command walk in stream offsets); the tracer turns them into package offsets,
// cuts out the zeros past the body, numbers the log lines and keeps the deciding refusal until the
// call's last line is out.
//
// A handle: the package path passes its tracer by value, so the run's state lives in a Run that
// outlives the handles.
class Tracer {
 public:
  static constexpr bool kEnabled = true;

  struct Run {
    explicit Run(PackageTrace& out) : out(out) {}
    PackageTrace& out;
    uint64_t bodyLength = 0;
    uint64_t streamStart = 0;
    std::optional<RefusedEvent> decided;
  };

  explicit Tracer(Run& run) : run_(&run) {}

  uint32_t lineCount() const { return static_cast<uint32_t>(run_->out.lines.size()); }
  void logged(LogLine line, int priority, std::string_view text) const {
    run_->out.lines.push_back({line, priority, std::string(text)});
  }

  // Only the first decision counts: the lines after it (the core's and the pipeline's) belong to
  // it.
  void decide(Check check, uint32_t subject) const {
    if (run_->decided) return;
    const CheckSubject kind = checkSubject(check);
    run_->decided = RefusedEvent{check,
                                 0,
                                 kind == CheckSubject::kTag ? subject : 0,
                                 kind == CheckSubject::kIndex ? subject : 0,
                                 lineCount(),
                                 0};
  }
  // The refusal is told once the call's last line is out, with a non-zero end code.
  void finish(int32_t endCode) const {
    if (endCode == kCcmOk || !run_->decided) return;
    RefusedEvent refused = *run_->decided;
    refused.endCode = endCode;
    refused.endLine = lineCount();
    run_->out.refused = refused;
  }

  void setPackage(int32_t packageLength) const {
    run_->bodyLength = static_cast<uint64_t>(packageLength) - kVersionSize;
  }

  void element(uint32_t expectedTag, uint32_t foundTag, int32_t result, uint64_t start,
               uint64_t valueStart, uint64_t length, ElementForm form, uint32_t firstLine) const {
    // The header's bytes were read, and L too where it is no length (the value starts at L).
    const uint64_t readEnd = form == ElementForm::kNoLength ? valueStart + 1 : valueStart;
    zerosInBody(start, readEnd, ZerosReason::kElementHeader);
    run_->out.elements.push_back({expectedTag, foundTag, result, inBody(start, valueStart),
                                  inBody(valueStart, valueStart + length), form, firstLine,
                                  lineCount()});
  }
  void signature(uint64_t valueOffset, uint32_t length) const {
    zerosInBody(valueOffset, valueOffset + length, ZerosReason::kSignatureValue);
  }
  void accessList(uint64_t valueOffset, uint32_t length, uint8_t count) const {
    const uint64_t countAt = valueOffset + kAccessCountOffset;
    zerosInBody(countAt, countAt + 1, ZerosReason::kAccessList);
    run_->out.accessList = {inBody(valueOffset, valueOffset + length), countAt + kVersionSize,
                            count};
  }
  void accessEntry(uint64_t index, uint64_t valueOffset, uint64_t entry, AccessEntryOutcome outcome,
                   uint64_t read, uint32_t differing, uint32_t firstLine) const {
    const uint64_t start = valueOffset + entry;
    zerosInBody(start, start + read, ZerosReason::kAccessList);
    run_->out.entries.push_back({static_cast<uint32_t>(index),
                                 inBody(start, start + kAccessEntrySize), outcome, differing,
                                 firstLine, lineCount()});
  }
  void scenario(const BERTLVParseResult& scenario, const std::optional<uint64_t>& number,
                LogLine line) const {
    const uint64_t begin = scenario.valueOffset;
    const uint64_t end = begin + scenario.length;
    if (number) zerosInBody(begin, end, ZerosReason::kScenarioValue);
    run_->out.scenario = {inBody(begin, end), number.has_value(), number.value_or(0), line};
  }
  void scripts(const BERTLVParseResult& scripts) const {
    run_->streamStart = scripts.valueOffset;
    zerosInBody(scripts.valueOffset, uint64_t{scripts.valueOffset} + scripts.length,
                ZerosReason::kScriptsValue);
  }
  void stream(int32_t streamLength, uint32_t held, bool walked) const {
    run_->out.stream = {inStream(0, static_cast<uint64_t>(streamLength)), inStream(0, held).end,
                        walked};
  }
  // The zeros a command took: its length bytes (L, and the 1 to 3 after a long-form L) and its
  // value, where they lie past the stream's held bytes.
  void command(const ZeroExtended& stream, uint32_t index, uint64_t offset,
               const CommandElement& element) const {
    const uint64_t held = stream.size();
    const uint64_t headerEnd =
        isLongLength(stream.at(offset + 1)) ? element.valueStart : offset + 2;
    const uint64_t valueEnd = element.valueStart + element.valueLength;
    const uint64_t zeros =
        zerosInStream(offset + 1, headerEnd, held, ZerosReason::kCommandHeader) +
        zerosInStream(element.valueStart, valueEnd, held, ZerosReason::kCommandValue);
    run_->out.commands.push_back({index, inStream(offset, offset + element.size),
                                  inStream(element.valueStart, valueEnd),
                                  static_cast<uint32_t>(zeros)});
  }

 private:
  // zerosInBody reports the part of body range [begin, end) that lies past the body's end.
  void zerosInBody(uint64_t begin, uint64_t end, ZerosReason why) const {
    begin = std::max(begin, run_->bodyLength);
    if (begin < end) run_->out.zeros.push_back({inBody(begin, end), why});
  }
  // zerosInStream reports the part of stream range [begin, end) that lies at or past `heldEnd`,
  // where the stream's bytes end, and answers its size.
  uint64_t zerosInStream(uint64_t begin, uint64_t end, uint64_t heldEnd, ZerosReason why) const {
    begin = std::max(begin, heldEnd);
    if (begin >= end) return 0;
    run_->out.zeros.push_back({inStream(begin, end), why});
    return end - begin;
  }

  static Range inBody(uint64_t begin, uint64_t end) {
    return {begin + kVersionSize, end + kVersionSize};
  }
  Range inStream(uint64_t begin, uint64_t end) const {
    return inBody(run_->streamStart + begin, run_->streamStart + end);
  }

  Run* run_;
};

}  // namespace

PackageTrace tracePackage(PackageCall& call, int32_t packageLength, int32_t cplcLength) {
  PackageTrace trace;
  Tracer::Run run(trace);
  trace.endCode = processPackage(call, packageLength, cplcLength, Tracer(run));
  return trace;
}

std::vector<std::string> PackageTrace::texts(uint32_t first, uint32_t end) const {
  std::vector<std::string> out;
  for (uint32_t i = first; i < end && i < lines.size(); ++i) out.push_back(lines[i].text);
  return out;
}

std::optional<std::string> PackageTrace::firstText(LogLine line) const {
  for (const LoggedLine& logged : lines) {
    if (logged.line == line) return logged.text;
  }
  return std::nullopt;
}

}  // namespace trel
