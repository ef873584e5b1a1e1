// Many threads running the package pipeline at once, with and without CPLCs and access control:
// each call must get its own answer, and replacing the CPLC record while other calls read it must
// never crash or race (run under ThreadSanitizer by the tsan preset).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <latch>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ccm/cplc_record.h"
#include "ccm/package_pipeline.h"
#include "support/fake_package_call.h"
#include "support/package_encoder.h"
#include "trelagent.h"

namespace {

using trel::test::accessControl;
using trel::test::Body;
using trel::test::Bytes;
using trel::test::cat;
using trel::test::commandStream;
using trel::test::encodePackage;
using trel::test::FakePackageCall;
using trel::test::sequence;

constexpr int kThreads = 12;
constexpr int kCallsPerThread = 100;

struct Scenario {
  const char* why;
  Bytes package;
  std::optional<Bytes> cplc;  // nullopt: no CPLC supplied (cplcLength 0)
  int32_t endCode;
  std::vector<std::string> firstTexts;  // entries 0, 1 when the end code is 0
};

TEST(PipelineConcurrencyTest, ParallelCallsEachGetTheirOwnAnswer) {
  const Bytes device = sequence(42, 0xC0);
  Bytes stranger = device;
  stranger[0] ^= 0xFF;
  const Bytes scripts = commandStream({{0x11}, {0x22, 0x33}});
  const Body open = Body().withScripts(scripts);
  const Body guarded = open.withAccess(accessControl({stranger, device}));
  const Body closed = open.withAccess(accessControl({stranger}));

  // Every CPLC supplied is the device's (42 bytes, or 50 with 8 more that are never compared),
  // so whichever call replaced the record last, a guarded package is allowed.
  const Scenario scenarios[] = {
      {"no access control, no CPLC", encodePackage(open), std::nullopt, 0, {"11", "2233"}},
      {"no access control, a CPLC", encodePackage(open), device, 0, {"11", "2233"}},
      {"access control, the device's CPLC", encodePackage(guarded), device, 0, {"11", "2233"}},
      {"access control, a longer CPLC",
       encodePackage(guarded),
       cat({device, sequence(8, 1)}),
       0,
       {"11", "2233"}},
      {"access control, the CPLC of an earlier call",
       encodePackage(guarded),
       std::nullopt,
       0,
       {"11", "2233"}},
      {"a device not on the list", encodePackage(closed), device, -119, {}},
      {"a wrong version", encodePackage(open, 0x1E), device, -118, {}},
      {"a null package array", {}, device, -1, {}},
  };
  constexpr int kScenarios = sizeof scenarios / sizeof scenarios[0];

  // The record holds the device's CPLC before any thread starts.
  ASSERT_TRUE(trel::replaceCplcRecord(device, 42));

  std::atomic<int> wrongAnswers{0};
  std::atomic<int> calls{0};
  std::latch start(kThreads);  // all threads begin together, so their calls overlap
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kCallsPerThread; ++i) {
        const Scenario& s = scenarios[(t + i) % kScenarios];
        const bool nullPackage = s.package.empty();
        FakePackageCall call(nullPackage ? std::nullopt : std::optional<Bytes>(s.package), s.cplc);
        const int32_t packageLength = nullPackage ? 20 : static_cast<int32_t>(s.package.size());
        const int32_t cplcLength = s.cplc ? static_cast<int32_t>(s.cplc->size()) : 0;
        const int32_t endCode = trel::processPackage(call, packageLength, cplcLength);
        bool right = endCode == s.endCode && call.list.has_value();
        if (right && endCode == 0) {
          right = call.list->at(0) == s.firstTexts[0] && call.list->at(1) == s.firstTexts[1] &&
                  call.list->at(2).empty();
        }
        if (!right) ++wrongAnswers;
        ++calls;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(calls.load(), kThreads * kCallsPerThread);
  EXPECT_EQ(wrongAnswers.load(), 0);
  std::array<uint8_t, 42> copy{};
  std::span<uint8_t, 42> target(copy);
  const trel::CplcRecordState state = trel::readCplcRecord(&target);
  EXPECT_TRUE(state.hasStorage);
  EXPECT_TRUE(state.length == 42 || state.length == 50) << state.length;
  EXPECT_EQ(Bytes(copy.begin(), copy.end()), device);
}

}  // namespace
