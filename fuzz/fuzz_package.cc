// Fuzzes the whole script package pipeline behind handleCCM: request core, access control and the
// command walk over hostile packages and CPLC arrays of any size. Each array is exactly as large
// as the input gives it, so ASan sees any read past it; every stored text must be upper-case hex
// of even length at most 1010, at most 1000 of them, a refused stream must store nothing, and
// neither array may change. The same call traced (tracePackage) must end, store and log exactly
// as the plain one, and its trace must hold: every line reported as logged, in order, with the
// text the log received; one refusal exactly when the end code is not 0, carrying that end code
// and running over the call's last lines; ranges that do not run backwards; commands in order.
// Input: packageLength adjustment, cplcLength selector, CPLC array size, the CPLC bytes, then the
// package bytes.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "package/package_pipeline.h"
#include "package/trace.h"
#include "trel_host/host_platform.h"

namespace {

class FuzzCall : public trel::PackageCall {
 public:
  FuzzCall(std::vector<uint8_t> package, std::vector<uint8_t> cplc)
      : package_(std::move(package)), cplc_(std::move(cplc)) {}

  bool makeCommandList() override { return true; }
  trel::ArrayCopy copyPackage(std::span<uint8_t> copy) override {
    return trel::copyFromBytes(package_, copy);
  }
  trel::ArrayCopy copyCplc(std::span<uint8_t, trel::kCplcSize> copy) override {
    return trel::copyFromBytes(cplc_, copy);
  }
  bool command(uint32_t index, const char* text, size_t length) override {
    // At most 1000 texts, each of even length at most 1010 (a 505-byte value).
    if (index >= trel::kCommandListSize || index != stored_ || std::strlen(text) != length ||
        length % 2 != 0 || length > 1010) {
      __builtin_trap();
    }
    for (size_t i = 0; i < length; ++i) {
      const char c = text[i];
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) __builtin_trap();
    }
    ++stored_;
    return true;
  }
  uint32_t stored() const { return stored_; }
  bool arraysAre(const std::vector<uint8_t>& package, const std::vector<uint8_t>& cplc) const {
    return package_ == package && cplc_ == cplc;
  }

 private:
  std::vector<uint8_t> package_;
  std::vector<uint8_t> cplc_;
  uint32_t stored_ = 0;
};

void ordered(const trel::Range& range) {
  if (range.begin > range.end) __builtin_trap();
}

// checkTrace traps on a trace that breaks its own rules: every line the log received, in order,
// with its priority and text; one refusal exactly when the end code is not 0, carrying that end
// code and running over the call's last lines; ranges that do not run backwards; lines of events
// among the call's lines; commands in order.
void checkTrace(const trel::PackageTrace& trace, int32_t end) {
  const size_t lines = trace.lines.size();
  if (lines != trelHostLogCount() || trace.endCode != end) __builtin_trap();
  for (size_t i = 0; i < lines; ++i) {
    char tag[32];
    char text[1100];
    int priority = 0;
    if (trelHostLogLine(i, &priority, tag, sizeof tag, text, sizeof text) != 0 ||
        priority != trace.lines[i].priority || trace.lines[i].text != text ||
        trel::logLineEntry(trace.lines[i].line).priority != priority) {
      __builtin_trap();
    }
  }
  const auto lineRange = [lines](uint32_t first, uint32_t last) {
    if (first > last || last > lines) __builtin_trap();
  };
  for (const trel::ElementEvent& e : trace.elements) {
    ordered(e.header);
    ordered(e.value);
    if (e.header.end != e.value.begin && e.result == 0) __builtin_trap();
    lineRange(e.firstLine, e.endLine);
  }
  for (const trel::ZerosEvent& e : trace.zeros) {
    if (e.range.begin >= e.range.end) __builtin_trap();
  }
  for (const trel::AccessEntryEvent& e : trace.entries) {
    if (e.range.size() != trel::kAccessEntrySize) __builtin_trap();
    if (e.differing != 0 && e.outcome != trel::AccessEntryOutcome::kDiffers) __builtin_trap();
    lineRange(e.firstLine, e.endLine);
  }
  for (size_t i = 0; i < trace.commands.size(); ++i) {
    const trel::CommandEvent& e = trace.commands[i];
    if (e.index != i) __builtin_trap();
    ordered(e.element);
    ordered(e.value);
    if (e.value.end != e.element.end || e.zerosTaken > e.element.size()) __builtin_trap();
  }
  if ((end != 0) != trace.refused.has_value()) __builtin_trap();
  if (trace.refused) {
    const trel::RefusedEvent& refused = *trace.refused;
    if (refused.endCode != end || refused.firstLine >= refused.endLine ||
        refused.endLine != lines) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 3) return 0;
  const size_t cplcSize = input[2] % 64;
  if (size < 3 + cplcSize) return 0;
  std::vector<uint8_t> cplc(input + 3, input + 3 + cplcSize);
  std::vector<uint8_t> package(input + 3 + cplcSize, input + size);
  // packageLength: the array's length, or up to 3 more (an array shorter than claimed).
  const int32_t packageLength = static_cast<int32_t>(package.size()) + (input[0] & 3);
  // (A huge cplcLength only makes the record's storage large; it is left out to keep the pace.)
  static constexpr int32_t kCplcLengths[] = {0, 0, 42, 42, 1, 50, -1, 4096};
  const int32_t cplcLength = kCplcLengths[input[1] % 8];

  FuzzCall call(package, cplc);
  const int32_t end = trel::processPackage(call, packageLength, cplcLength);
  if (end != 0 && end != -1 && call.stored() != 0) __builtin_trap();  // no partial command list
  // The caller's arrays hold what they held.
  if (!call.arraysAre(package, cplc)) __builtin_trap();

  // The traced call meets the CPLC record as the plain one did: it stores the same CPLC, or
  // leaves the record as the plain call left it.
  const size_t plainLines = trelHostLogCount();
  trelHostLogClear();
  FuzzCall traced(package, cplc);
  const trel::PackageTrace trace = trel::tracePackage(traced, packageLength, cplcLength);
  if (traced.stored() != call.stored() || trelHostLogCount() != plainLines) __builtin_trap();
  checkTrace(trace, end);
  trelHostLogClear();
  return 0;
}
