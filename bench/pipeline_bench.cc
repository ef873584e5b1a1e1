// The whole handleCCM pipeline without JNI (trel::processPackage with a caller of the benchmark's
// own) on the three inputs, against its floor in the same run: one pass of the same hex rendering
// over the same command values. After the runs a table gives pipeline / floor per input (medians
// of the repetitions), the heap allocations of one call and the pipeline's peak stack use.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "bench_platform.h"
#include "package/hex_text.h"
#include "package/package_pipeline.h"

namespace {

using trel::bench::BenchInput;
using trel::bench::Input;

// The benchmark's side of a call: the package array is a ready byte vector, the command list is
// an array of 1000 text pointers it keeps nothing of (a Java string would be made here). It
// allocates nothing.
class BenchCall final : public trel::PackageCall {
 public:
  BenchCall(const trel::bench::Bytes& package, const trel::bench::Bytes& cplc)
      : package_(package), cplc_(cplc) {}

  bool makeCommandList() override { return true; }
  trel::ArrayCopy copyPackage(std::span<uint8_t> copy) override {
    return trel::copyFromBytes(package_, copy);
  }
  trel::ArrayCopy copyCplc(std::span<uint8_t, trel::kCplcSize> copy) override {
    return trel::copyFromBytes(cplc_, copy);
  }
  bool command(uint32_t index, const char* text, size_t length) override {
    benchmark::DoNotOptimize(text);
    if (recorded_ != nullptr) recorded_->emplace_back(text, length);
    return index < trel::kCommandListSize;
  }

  void record(std::vector<std::string>* texts) { recorded_ = texts; }

 private:
  const trel::bench::Bytes& package_;
  const trel::bench::Bytes& cplc_;
  std::vector<std::string>* recorded_ = nullptr;
};

const BenchInput& inputOf(Input input) {
  static const std::array<BenchInput, trel::bench::kInputCount> inputs = {
      trel::bench::makeInput(Input::kTypical), trel::bench::makeInput(Input::kLargest),
      trel::bench::makeInput(Input::kSmallCommands)};
  return inputs[static_cast<size_t>(input)];
}

int32_t packageLength(const BenchInput& input) {
  return static_cast<int32_t>(input.package.size());
}

// Stores the input's CPLC in the record (later calls pass none, so that the figures are the
// package path's own; the JVM benchmark passes it on every call, as the application does) and
// checks the pipeline's texts against a formatted print.
bool prepare(const BenchInput& input) {
  std::vector<std::string> texts;
  BenchCall call(input.package, input.cplc);
  call.record(&texts);
  const int32_t end =
      trel::processPackage(call, packageLength(input), static_cast<int32_t>(input.cplc.size()));
  return end == 0 && texts == trel::bench::hexTexts(input);
}

void pipeline(benchmark::State& state, Input which) {
  const BenchInput& input = inputOf(which);
  if (!prepare(input)) {
    state.SkipWithError("the pipeline's texts are not the expected ones");
    return;
  }
  BenchCall call(input.package, input.cplc);
  const int32_t length = packageLength(input);
  for (auto _ : state) benchmark::DoNotOptimize(trel::processPackage(call, length, 0));

  trelBenchCountBegin();
  const int32_t end = trel::processPackage(call, length, 0);
  const uint64_t allocations = trelBenchCountEnd();
  if (end != 0) state.SkipWithError("the pipeline refused the input");
  state.counters["allocs"] = static_cast<double>(allocations);
  state.counters["commands"] = static_cast<double>(input.values.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.package.size()));
}

// The floor: the same command values, laid one after another as in the stream, each rendered
// once by the same hex rendering into a text buffer of the walk's size.
void hexFloor(benchmark::State& state, Input which) {
  const BenchInput& input = inputOf(which);
  trel::bench::Bytes all;
  std::vector<std::pair<size_t, size_t>> spans;
  for (const trel::bench::Bytes& value : input.values) {
    spans.emplace_back(all.size(), value.size());
    all.insert(all.end(), value.begin(), value.end());
  }
  std::array<char, 1012> text{};
  for (auto _ : state) {
    for (const auto& [start, size] : spans) {
      benchmark::DoNotOptimize(trel::writeHexText({all.data() + start, size}, text.data()));
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * all.size()));
}

// ---- peak stack use -------------------------------------------------------------------------

constexpr size_t kProbeStack = 1 << 20;
constexpr uint8_t kPaint = 0xA5;

struct StackProbe {
  const BenchInput* input;  // null: measure the thread's own start only
};

void* runOnPaintedStack(void* argument) {
  const auto* probe = static_cast<StackProbe*>(argument);
  if (probe->input != nullptr) {
    BenchCall call(probe->input->package, probe->input->cplc);
    benchmark::DoNotOptimize(trel::processPackage(call, packageLength(*probe->input), 0));
  }
  return nullptr;
}

// stackUse runs the pipeline on a fresh thread whose stack was painted, and answers how deep the
// paint was overwritten.
size_t stackUse(const BenchInput* input) {
  void* stack =
      mmap(nullptr, kProbeStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) return 0;
  std::memset(stack, kPaint, kProbeStack);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, stack, kProbeStack);
  StackProbe probe{input};
  pthread_t thread;
  size_t used = 0;
  if (pthread_create(&thread, &attributes, runOnPaintedStack, &probe) == 0) {
    pthread_join(thread, nullptr);
    const auto* bytes = static_cast<const uint8_t*>(stack);
    size_t untouched = 0;
    while (untouched < kProbeStack && bytes[untouched] == kPaint) ++untouched;
    used = kProbeStack - untouched;
  }
  pthread_attr_destroy(&attributes);
  munmap(stack, kProbeStack);
  return used;
}

// ---- the ratio table ------------------------------------------------------------------------

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") median_[name] = run.GetAdjustedRealTime();
      } else {
        single_[name] = run.GetAdjustedRealTime();
      }
    }
  }
  double time(const std::string& name) const {
    const auto found = median_.find(name);
    if (found != median_.end()) return found->second;
    const auto one = single_.find(name);
    return one != single_.end() ? one->second : 0;
  }

 private:
  std::map<std::string, double> median_;
  std::map<std::string, double> single_;
};

}  // namespace

// TREL_BENCH_ITERATIONS=N runs each benchmark once for exactly N iterations instead of five
// timed repetitions, so that two runs differ only in the number of calls (bench/callgrind.sh).
int main(int argc, char** argv) {
  const char* fixed = std::getenv("TREL_BENCH_ITERATIONS");
  const long iterations = fixed != nullptr ? std::strtol(fixed, nullptr, 10) : 0;
  for (int i = 0; i < trel::bench::kInputCount; ++i) {
    const auto which = static_cast<Input>(i);
    const std::string name = trel::bench::inputName(which);
    for (auto* registered :
         {benchmark::RegisterBenchmark(("pipeline/" + name).c_str(), pipeline, which),
          benchmark::RegisterBenchmark(("hexFloor/" + name).c_str(), hexFloor, which)}) {
      if (iterations > 0) {
        registered->Iterations(iterations);
      } else {
        registered->Repetitions(5);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const size_t baseline = stackUse(nullptr);
  std::printf("\n%-10s %14s %14s %8s %8s %12s\n", "input", "pipeline ns", "hex floor ns", "ratio",
              "allocs", "stack bytes");
  for (int i = 0; i < trel::bench::kInputCount; ++i) {
    const auto which = static_cast<Input>(i);
    const std::string name = trel::bench::inputName(which);
    const double pipelineTime = reporter.time("pipeline/" + name);
    const double floorTime = reporter.time("hexFloor/" + name);
    if (pipelineTime == 0 || floorTime == 0) continue;
    BenchCall call(inputOf(which).package, inputOf(which).cplc);
    trelBenchCountBegin();
    trel::processPackage(call, packageLength(inputOf(which)), 0);
    const uint64_t allocations = trelBenchCountEnd();
    const size_t stack = stackUse(&inputOf(which)) - baseline;
    std::printf("%-10s %14.0f %14.0f %8.2f %8llu %12zu\n", name.c_str(), pipelineTime, floorTime,
                pipelineTime / floorTime, static_cast<unsigned long long>(allocations), stack);
  }
  benchmark::Shutdown();
  return 0;
}
