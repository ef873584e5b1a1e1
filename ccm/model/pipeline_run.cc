#include "model/pipeline_run.h"

#include <algorithm>

#include "package/format.h"
#include "package/package_pipeline.h"
#include "trel_host/captured_log.h"

namespace ccm {
namespace {

// The tool's side of a handleCCM call: the arrays are the tool's byte vectors, the command list a
// vector of 1000 strings.
class ToolCall : public trel::PackageCall {
 public:
  // Both arguments are kept by reference, so they must outlive this object; run builds it on its
  // stack for a single call.
  ToolCall(const Bytes& package, const std::optional<Bytes>& cplc)
      : package_(package), cplc_(cplc) {}

  bool makeCommandList() override {
    list_.assign(trel::kCommandListSize, "");
    return true;
  }
  trel::ArrayCopy copyPackage(std::span<uint8_t> copy) override {
    return trel::copyFromBytes(package_, copy);
  }
  trel::ArrayCopy copyCplc(std::span<uint8_t, trel::kCplcSize> copy) override {
    if (!cplc_) return {trel::ArrayCopy::State::kNull};
    return trel::copyFromBytes(*cplc_, copy);
  }
  bool command(uint32_t index, const char* text, size_t length) override {
    if (index >= list_.size()) return false;
    list_[index].assign(text, length);
    stored_ = std::max<size_t>(stored_, index + 1);
    return true;
  }

  std::vector<std::string> stored() const {
    return {list_.begin(), list_.begin() + static_cast<std::ptrdiff_t>(stored_)};
  }

 private:
  const Bytes& package_;
  const std::optional<Bytes>& cplc_;
  std::vector<std::string> list_;
  size_t stored_ = 0;
};

// run makes one call, traced into `trace` when it is given.
PipelineRun run(const Bytes& package, const std::optional<Bytes>& cplc, trel::PackageTrace* trace) {
  trelHostLogClear();
  ToolCall call(package, cplc);
  // Sizes above the library's limit never reach here (the tool refuses them as input), so the
  // length fits the call's 32-bit argument.
  const auto packageLength = static_cast<int32_t>(package.size());
  const int32_t cplcLength = cplc ? static_cast<int32_t>(cplc->size()) : 0;
  PipelineRun run;
  if (trace != nullptr) {
    *trace = trel::tracePackage(call, packageLength, cplcLength);
    run.endCode = trace->endCode;
  } else {
    run.endCode = trel::processPackage(call, packageLength, cplcLength);
  }
  if (run.endCode == 0) run.commands = call.stored();
  for (const trel::host::LogLine& line : trel::host::capturedLog()) {
    run.log.push_back({line.priority, line.tag, line.text});
  }
  trelHostLogClear();
  return run;
}

}  // namespace

PipelineRun runPipeline(const Bytes& package, const std::optional<Bytes>& cplc) {
  return run(package, cplc, nullptr);
}

TraceRun tracePackage(const Bytes& package, const std::optional<Bytes>& cplc) {
  TraceRun traced;
  traced.run = run(package, cplc, &traced);
  return traced;
}

std::string logcatLine(const LibraryLogLine& line) {
  static constexpr char kLetters[] = "??VDIWEF";
  const char letter = line.priority >= 0 && line.priority < 8 ? kLetters[line.priority] : '?';
  return std::string(1, letter) + "/" + line.tag + ": " + line.text;
}

std::string endCodeMeaning(int32_t endCode) {
  const trel::EndCode* known = trel::findEndCode(endCode);
  return known != nullptr ? std::string(known->meaning) : "refused";
}

}  // namespace ccm
