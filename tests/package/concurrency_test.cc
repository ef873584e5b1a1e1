// Many threads running the package pipeline at once, with and without CPLCs and access control,
// while two devices' CPLCs replace each other in the record: each call must get its own answer
// and see one whole record, never a mix of two, and replacing the record while other calls read
// it must never crash or race (run under ThreadSanitizer by the tsan preset).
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

#include "package/cplc_record.h"
#include "package/package_pipeline.h"
#include "support/fake_package_call.h"
#include "support/package_encoder.h"
#include "trelagent.h"

namespace {

using trel::testing::accessControl;
using trel::testing::Body;
using trel::testing::Bytes;
using trel::testing::cat;
using trel::testing::commandStream;
using trel::testing::encodePackage;
using trel::testing::FakePackageCall;
using trel::testing::sequence;

constexpr int kThreads = 12;
constexpr int kCallsPerThread = 100;
constexpr int kReaders = 2;

struct Scenario {
  const char* why;
  Bytes package;
  std::optional<Bytes> cplc;  // nullopt: no CPLC supplied (cplcLength 0)
  int32_t endCode;
  std::vector<std::string> firstTexts;  // entries 0, 1 when the end code is 0
};

TEST(PipelineConcurrencyTest, ParallelCallsEachGetTheirOwnAnswerFromAWholeRecord) {
  // Two devices whose CPLCs differ in every byte; the second is given in a 50-byte array, so its
  // record has length 50. A record read half from one and half from the other is neither.
  const Bytes deviceA = sequence(42, 0xC0);
  const Bytes deviceB = sequence(42, 0x40);
  const Bytes deviceB50 = cat({deviceB, sequence(8, 1)});
  Bytes stranger = deviceA;
  stranger[0] ^= 0xFF;  // 3F: neither device's first byte
  const Bytes scripts = commandStream({{0x11}, {0x22, 0x33}});
  const Body open = Body().withScripts(scripts);
  const Body guarded = open.withAccess(accessControl({stranger, deviceA, deviceB}));
  const Body closed = open.withAccess(accessControl({stranger}));

  // A guarded package lists both devices, so it is allowed whichever call replaced the record
  // last, and refused only when a call compared a record that mixes the two.
  const Scenario scenarios[] = {
      {"no access control, no CPLC", encodePackage(open), std::nullopt, 0, {"11", "2233"}},
      {"no access control, a CPLC", encodePackage(open), deviceA, 0, {"11", "2233"}},
      {"access control, device A's CPLC", encodePackage(guarded), deviceA, 0, {"11", "2233"}},
      {"access control, device B's longer CPLC",
       encodePackage(guarded),
       deviceB50,
       0,
       {"11", "2233"}},
      {"access control, the CPLC of an earlier call",
       encodePackage(guarded),
       std::nullopt,
       0,
       {"11", "2233"}},
      {"a device not on the list", encodePackage(closed), deviceA, -119, {}},
      {"a wrong version", encodePackage(open, 0x1E), deviceB50, -118, {}},
      {"a null package array", {}, deviceA, -1, {}},
  };
  constexpr int kScenarios = sizeof scenarios / sizeof scenarios[0];

  // A whole record is device A's bytes with length 42, or device B's with length 50.
  const auto whole = [&](const trel::CplcRecordState& state, const std::array<uint8_t, 42>& copy) {
    const Bytes bytes(copy.begin(), copy.end());
    return state.hasStorage &&
           ((state.length == 42 && bytes == deviceA) || (state.length == 50 && bytes == deviceB));
  };

  // The record holds device A's CPLC before any thread starts.
  ASSERT_TRUE(trel::replaceCplcRecord(deviceA, 42));

  std::atomic<int> wrongAnswers{0};
  std::atomic<int> partRecords{0};
  std::atomic<int> callsRunning{kThreads};
  std::latch start(kThreads + kReaders);  // all threads begin together, so their calls overlap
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
      }
      --callsRunning;
    });
  }
  // Readers of the record while the calls replace it: length and bytes come from one record.
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      while (callsRunning.load() > 0) {
        std::array<uint8_t, 42> copy{};
        std::span<uint8_t, 42> target(copy);
        if (!whole(trel::copyCplcRecord(target), copy)) ++partRecords;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(wrongAnswers.load(), 0);
  EXPECT_EQ(partRecords.load(), 0);
  std::array<uint8_t, 42> copy{};
  std::span<uint8_t, 42> target(copy);
  const trel::CplcRecordState state = trel::copyCplcRecord(target);
  EXPECT_TRUE(whole(state, copy)) << "length " << state.length;
}

}  // namespace
