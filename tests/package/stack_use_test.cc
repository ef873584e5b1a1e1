// The stack the package pipeline needs: processPackage runs on a thread whose stack is painted
// with a pattern beforehand; the deepest byte that no longer holds the pattern is the peak. Most
// of it is the command walk's plan of where the first 1000 values lie and its value and text
// buffers (kWalkFrames); the request core keeps no record on the stack. The figure it prints is
// the one docs/testing.md gives.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "package/cplc_record.h"
#include "package/package_pipeline.h"
#include "support/fake_package_call.h"
#include "support/package_encoder.h"
#include "trel_host/captured_log.h"

namespace {

using trel::testing::accessControl;
using trel::testing::Body;
using trel::testing::Bytes;
using trel::testing::CommandLength;
using trel::testing::commandStream;
using trel::testing::encodePackage;
using trel::testing::FakePackageCall;
using trel::testing::sequence;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr size_t kPaintedStack = 2 * 1024 * 1024;
constexpr uint8_t kPaint = 0xA5;
// What a call may use at most: far within the 512 KiB a Java thread may be given (the JVM test
// runs handleCCM on one) and the 1 MiB an Android Java thread has by default.
constexpr size_t kStackBudget = 64 * 1024;
// The walk's value and text buffers (506 and 1012 bytes) and its plan of where the first 1000
// values lie (10 bytes each) are on the stack at once: a measure below that measured nothing.
constexpr size_t kWalkFrames = 506 + 1012 + 1000 * 10;

struct PipelineRun {
  std::vector<std::pair<Bytes, int32_t>> packages;  // package and cplcLength
  Bytes cplc;
  std::vector<int32_t> endCodes;
};

void* runPackages(void* argument) {
  auto* run = static_cast<PipelineRun*>(argument);
  for (const auto& [package, cplcLength] : run->packages) {
    FakePackageCall call(package, run->cplc);
    run->endCodes.push_back(
        trel::processPackage(call, static_cast<int32_t>(package.size()), cplcLength));
  }
  return nullptr;
}

// peakStackUse runs `run` on a thread with a painted stack (and a guard page below it) and
// answers how many bytes from the top of the stack were written.
size_t peakStackUse(PipelineRun* run) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void* mapping = ::mmap(nullptr, kPaintedStack + page, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return 0;
  auto* guard = static_cast<uint8_t*>(mapping);
  ::mprotect(guard, page, PROT_NONE);
  uint8_t* stack = guard + page;
  std::memset(stack, kPaint, kPaintedStack);

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, stack, kPaintedStack);
  pthread_t thread;
  size_t used = 0;
  if (pthread_create(&thread, &attributes, runPackages, run) == 0) {
    pthread_join(thread, nullptr);
    size_t untouched = 0;
    while (untouched < kPaintedStack && stack[untouched] == kPaint) ++untouched;
    used = kPaintedStack - untouched;
  }
  pthread_attr_destroy(&attributes);
  ::munmap(mapping, kPaintedStack + page);
  return used;
}

// The heaviest packages: 255 access entries matching in the last, a scenario, 1000 commands, the
// longest command value; and refusals at each stage, up to the longest package the entry takes.
PipelineRun heaviestPackages() {
  PipelineRun run;
  run.cplc = sequence(42, 0xC0);
  std::vector<Bytes> others(254, sequence(42, 0x10));
  others.push_back(run.cplc);
  const Bytes access = accessControl(others);  // 11733 bytes

  std::vector<Bytes> values;
  values.push_back(sequence(505, 0x01));
  for (int i = 1; i < 1000; ++i) values.push_back(sequence(static_cast<size_t>(i % 70), 0x30));
  const Bytes scripts = commandStream(values, CommandLength::k83);
  const Bytes full = encodePackage(
      Body().withScripts(scripts).withAccess(access).withScenario({0x00, 0x00, 0x00, 0x0F}));

  Bytes wrongVersion = full;
  wrongVersion[0] = 0x1E;
  Bytes notListed =
      encodePackage(Body().withScripts(scripts).withAccess(accessControl({sequence(42, 0x10)})));
  std::vector<Bytes> tooMany(1001, Bytes{0x5A});
  run.packages = {
      {full, 42},
      {full, 0},
      {wrongVersion, 42},
      {notListed, 42},
      {encodePackage(Body().withScripts(commandStream(tooMany))), 0},
      {Bytes(92160, 0x37), 42},  // the longest package the entry accepts, malformed throughout
  };
  return run;
}

TEST(StackUseTest, ThePipelinesPeakStackUseIsMeasuredAndWithinBudget) {
  PipelineRun run = heaviestPackages();
  ASSERT_LE(run.packages[0].first.size(), 92160u);
  const size_t used = peakStackUse(&run);
  trelHostLogClear();
  ASSERT_EQ(run.endCodes, (std::vector<int32_t>{0, 0, -118, -119, -25, -25}));
  ASSERT_GT(used, kWalkFrames) << "the command walk's buffers alone are this large";
  std::printf("peak stack use of processPackage: %zu bytes (%.1f KiB)%s\n", used,
              static_cast<double>(used) / 1024.0, kSanitized ? " under a sanitizer" : "");
  ::testing::Test::RecordProperty("peak_stack_bytes", std::to_string(used));
  trel::resetCplcRecordForTesting();
  if (kSanitized)
    GTEST_SKIP() << "sanitizers enlarge every frame; the budget holds for plain builds";
  EXPECT_LE(used, kStackBudget);
}

}  // namespace
