// Tracer: the package path's tracer when a trace is asked for (tracePackage). The traced code
// reports in the positions it reads (body offsets; the command walk in stream offsets); the tracer
// turns them into package offsets, cuts out the zeros past the body, numbers the log lines and
// remembers the deciding refusal, and hands every event to the TraceObserver.
//
// Only the trelagent_trace library instantiates the package path with it; libtrelagent.so never
// sees this type.
#ifndef TREL_SRC_CCM_TRACER_H_
#define TREL_SRC_CCM_TRACER_H_

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "ccm/trace.h"

namespace trel {

class Tracer {
 public:
  static constexpr bool kEnabled = true;

  explicit Tracer(TraceObserver& observer) : observer_(observer) {}
  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;

  // The body's extent, once the package copy stands: its bytes end at body offset `bodyLength`.
  void setBody(uint64_t bodyLength) { bodyLength_ = bodyLength; }
  // The stream's first byte, as a body offset, once the request core has found it.
  void setStreamStart(uint64_t bodyOffset) { streamStart_ = bodyOffset; }

  // ---- Log lines ----
  uint32_t lineCount() const { return lines_; }
  void logged(LogLine line, int priority, std::string_view text) {
    observer_.logged({lines_++, line, priority, text});
  }

  // ---- Positions ----
  static Range body(uint64_t begin, uint64_t end) {
    return {begin + kVersionSize, end + kVersionSize};
  }
  Range stream(uint64_t begin, uint64_t end) const {
    return body(streamStart_ + begin, streamStart_ + end);
  }
  // zerosInBody reports the part of body range [begin, end) that lies past the body's end.
  void zerosInBody(uint64_t begin, uint64_t end, ZerosReason why) {
    begin = std::max(begin, bodyLength_);
    if (begin < end) observer_.zeros({body(begin, end), why});
  }
  // zerosInStream reports the part of stream range [begin, end) that lies at or past `heldEnd`,
  // where the stream's bytes end, and answers its size.
  uint64_t zerosInStream(uint64_t begin, uint64_t end, uint64_t heldEnd, ZerosReason why) {
    begin = std::max(begin, heldEnd);
    if (begin >= end) return 0;
    observer_.zeros({stream(begin, end), why});
    return end - begin;
  }

  // ---- Events ----
  void element(const ElementEvent& event) { observer_.element(event); }
  void accessList(const AccessListEvent& event) { observer_.accessList(event); }
  void accessEntry(const AccessEntryEvent& event) { observer_.accessEntry(event); }
  void scenario(const ScenarioEvent& event) { observer_.scenario(event); }
  void stream(const StreamEvent& event) { observer_.stream(event); }
  void command(const CommandEvent& event) { observer_.command(event); }

  // decide marks the deciding refusal, right before its first line is logged. Only the first
  // decision counts: the lines after it (the core's and the pipeline's) belong to it.
  void decide(Check check, uint32_t tag = 0, uint32_t index = 0) {
    if (decided_) return;
    decided_ = true;
    refusal_ = {check, 0, tag, index, lines_, 0};
  }
  // finish tells the refusal once the call's last line is out (end code not 0).
  void finish(int32_t endCode) {
    if (endCode == kCcmOk || !decided_) return;
    refusal_.endCode = endCode;
    refusal_.endLine = lines_;
    observer_.refused(refusal_);
  }

 private:
  TraceObserver& observer_;
  uint64_t bodyLength_ = 0;
  uint64_t streamStart_ = 0;
  uint32_t lines_ = 0;
  bool decided_ = false;
  RefusedEvent refusal_{};
};

}  // namespace trel

#endif  // TREL_SRC_CCM_TRACER_H_
