// Tracer: the package path's tracer when a trace is asked for (tracePackage). The traced code
// reports in the positions it reads (body offsets; the command walk in stream offsets); the tracer
// turns them into package offsets, cuts out the zeros past the body, numbers the log lines and
// remembers the deciding refusal, and hands every event to the TraceObserver.
//
// Only the trelagent_trace library instantiates the package path with it; libtrelagent.so never
// sees this type.
#ifndef TREL_SRC_PACKAGE_TRACER_H_
#define TREL_SRC_PACKAGE_TRACER_H_

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "package/trace.h"

namespace trel {

// Tracer is a handle: the package path passes its tracer by value (NoTrace is empty and costs no
// argument at all), so the run's state lives in a Tracer::Run that outlives the handles.
class Tracer {
 public:
  static constexpr bool kEnabled = true;

  // Run: what one traced call keeps while it runs.
  struct Run {
    explicit Run(TraceObserver& observer) : observer(observer) {}
    TraceObserver& observer;
    uint64_t bodyLength = 0;
    uint64_t streamStart = 0;
    uint32_t lines = 0;
    bool decided = false;
    RefusedEvent refusal{};
  };

  explicit Tracer(Run& run) : run_(&run) {}

  // The body's extent, once the package copy stands: its bytes end at body offset `bodyLength`.
  void setBody(uint64_t bodyLength) const { run_->bodyLength = bodyLength; }
  // The stream's first byte, as a body offset, once the request core has found it.
  void setStreamStart(uint64_t bodyOffset) const { run_->streamStart = bodyOffset; }

  // ---- Log lines ----
  uint32_t lineCount() const { return run_->lines; }
  void logged(LogLine line, int priority, std::string_view text) const {
    run_->observer.logged({run_->lines++, line, priority, text});
  }

  // ---- Positions ----
  static Range body(uint64_t begin, uint64_t end) {
    return {begin + kVersionSize, end + kVersionSize};
  }
  Range stream(uint64_t begin, uint64_t end) const {
    return body(run_->streamStart + begin, run_->streamStart + end);
  }
  // zerosInBody reports the part of body range [begin, end) that lies past the body's end.
  void zerosInBody(uint64_t begin, uint64_t end, ZerosReason why) const {
    begin = std::max(begin, run_->bodyLength);
    if (begin < end) run_->observer.zeros({body(begin, end), why});
  }
  // zerosInStream reports the part of stream range [begin, end) that lies at or past `heldEnd`,
  // where the stream's bytes end, and answers its size.
  uint64_t zerosInStream(uint64_t begin, uint64_t end, uint64_t heldEnd, ZerosReason why) const {
    begin = std::max(begin, heldEnd);
    if (begin >= end) return 0;
    run_->observer.zeros({stream(begin, end), why});
    return end - begin;
  }

  // ---- Events ----
  void element(const ElementEvent& event) const { run_->observer.element(event); }
  void accessList(const AccessListEvent& event) const { run_->observer.accessList(event); }
  void accessEntry(const AccessEntryEvent& event) const { run_->observer.accessEntry(event); }
  void scenario(const ScenarioEvent& event) const { run_->observer.scenario(event); }
  void stream(const StreamEvent& event) const { run_->observer.stream(event); }
  void command(const CommandEvent& event) const { run_->observer.command(event); }

  // decide marks the deciding refusal, right before its first line is logged. Only the first
  // decision counts: the lines after it (the core's and the pipeline's) belong to it.
  void decide(Check check, uint32_t tag = 0, uint32_t index = 0) const {
    if (run_->decided) return;
    run_->decided = true;
    run_->refusal = {check, 0, tag, index, run_->lines, 0};
  }

  // finish tells the refusal once the call's last line is out (end code not 0).
  void finish(int32_t endCode) const {
    if (endCode == kCcmOk || !run_->decided) return;
    run_->refusal.endCode = endCode;
    run_->refusal.endLine = run_->lines;
    run_->observer.refused(run_->refusal);
  }

 private:
  Run* run_;
};

}  // namespace trel

#endif  // TREL_SRC_PACKAGE_TRACER_H_
