// The package pipeline behind handleCCM, without a JVM: every log line and end code in order, the
// command list, the CPLC record, and the refusals of inputs the list or the arrays cannot serve.
#include "package/package_pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "package/cplc_record.h"
#include "support/fake_package_call.h"
#include "support/package_encoder.h"
#include "trel_host/captured_log.h"
#include "trelagent.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using trel::host::capturedLog;
using trel::host::error;
using trel::host::info;
using trel::host::LogLine;
using trel::testing::accessControl;
using trel::testing::Body;
using trel::testing::Bytes;
using trel::testing::cat;
using trel::testing::command;
using trel::testing::CommandLength;
using trel::testing::commandStream;
using trel::testing::encodePackage;
using trel::testing::FakePackageCall;
using trel::testing::sequence;

const Bytes kCplc = sequence(42, 0xC0);

std::vector<std::string> allEmpty() { return std::vector<std::string>(1000, ""); }

// The list with `texts` in its first entries.
std::vector<std::string> listOf(std::vector<std::string> texts) {
  texts.resize(1000);
  return texts;
}

// The last `count` log lines.
std::vector<LogLine> tail(size_t count) {
  const std::vector<LogLine> lines = capturedLog();
  return {lines.end() - static_cast<std::ptrdiff_t>(std::min(count, lines.size())), lines.end()};
}

struct Record {
  bool hasStorage;
  int32_t length;
  Bytes bytes;     // the storage's first 42 bytes (the library's storage has at least 42)
  Bytes compared;  // what access control compares: the first min(length, 42) of them, then zeros
};

Record record() {
  std::array<uint8_t, 42> copy{};
  std::span<uint8_t, 42> target(copy);
  const trel::CplcRecordState state = trel::copyCplcRecord(target);
  if (!state.hasStorage) return {false, state.length, {}, {}};
  return {true, state.length, Bytes(nativeCPLC, nativeCPLC + 42), Bytes(copy.begin(), copy.end())};
}

int32_t run(FakePackageCall& call, int32_t packageLength, int32_t cplcLength = 0) {
  return trel::processPackage(call, packageLength, cplcLength);
}

class PackagePipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts as after loading: an empty record.
    trel::resetCplcRecordForTesting();
    trelHostLogClear();
  }
};

// ---- Success --------------------------------------------------------------------------------

TEST_F(PackagePipelineTest, ThreeCommandsLogEveryLineInOrder) {
  const Bytes package = encodePackage(Body().withScripts(
      commandStream({{0x00, 0xA4, 0x04, 0x00}, {}, {0x80, 0xCA, 0x9F, 0x7F, 0x2D}})));
  FakePackageCall call(package);
  EXPECT_EQ(run(call, static_cast<int32_t>(package.size())), 0);
  ASSERT_TRUE(call.list.has_value());
  EXPECT_EQ(*call.list, listOf({"00A40400", "", "80CA9F7F2D"}));
  // After 3F36 the cursor stands on the signature element, 38 01: read as the two-byte tag 3801.
  EXPECT_THAT(capturedLog(),
              ElementsAre(info("JNI, LCCM start"), info("***** Start"),
                          info("_handleCCM clear buffer"), info("Parsing start 31"),
                          info("LCCM v3.1 Parsing Start"), error("ERROR : WRONG TAG 3F40 : 3801"),
                          error("It's ok TAG[3F40] is optional tag"),
                          error("ERROR : WRONG TAG 3F51 : 3801"),
                          error("It's ok TAG[3F51] is optional tag"), info("Parsing was ok"),
                          info("handleCCMDataPart1 generating scripts"),
                          info("handleCCMDataPart1 [success]"), info("_handleCCM SWP"),
                          info("LCCM SWP"), info("JNI, LCCM end: 0")));
  EXPECT_EQ(call.cplcAsked, 0) << "no CPLC was supplied";
  EXPECT_FALSE(record().hasStorage);
}

TEST_F(PackagePipelineTest, CommandTextsOfEveryLengthForm) {
  const Bytes v128 = sequence(128, 0x00);
  const Bytes v200 = sequence(200, 0x30);
  const Bytes v505 = sequence(505, 0x80);
  const Bytes package = encodePackage(Body().withScripts(
      cat({command(v128, CommandLength::kSelf), command({0x5A}, CommandLength::k81),
           command(v200, CommandLength::kSelf), command(v505, CommandLength::k83),
           command({0x01, 0x02}, CommandLength::k82)})));
  FakePackageCall call(package);
  EXPECT_EQ(run(call, static_cast<int32_t>(package.size())), 0);
  ASSERT_TRUE(call.list.has_value());
  const auto& list = *call.list;
  // 128 bytes 00..7F: the first and last digit pairs, and the length.
  EXPECT_EQ(list[0].size(), 256u);
  EXPECT_EQ(list[0].substr(0, 8), "00010203");
  EXPECT_EQ(list[0].substr(248), "7C7D7E7F");
  EXPECT_EQ(list[1], "5A");
  EXPECT_EQ(list[2].size(), 400u);
  EXPECT_EQ(list[2].substr(0, 4), "3031");
  EXPECT_EQ(list[2].substr(396), "F6F7");  // 0x30 + 198, 0x30 + 199
  EXPECT_EQ(list[3].size(), 1010u);
  EXPECT_EQ(list[3].substr(0, 6), "808182");
  EXPECT_EQ(list[3].substr(1004), "767778");  // (0x80 + 502..504) mod 256
  EXPECT_EQ(list[4], "0102");
  EXPECT_EQ(list[5], "");
}

TEST_F(PackagePipelineTest, ALastCommandRunningPastTheBodyRegionReadsZeros) {
  // The second command claims 127 bytes and has 2: the rest comes from the zeros the core left
  // after the stream and, past the end of the package copy, from zeros that are never read from
  // memory (the fake's arrays are exactly their size, so AddressSanitizer would see an overrun).
  const Bytes package =
      encodePackage(Body().withScripts(cat({command({0x11}), {0x02, 0x7F, 0xAA, 0xBB}})));
  ASSERT_LT(package.size(), 127u);
  FakePackageCall call(package);
  EXPECT_EQ(run(call, static_cast<int32_t>(package.size())), 0);
  ASSERT_TRUE(call.list.has_value());
  EXPECT_EQ(*call.list, listOf({"11", "AABB" + std::string(250, '0')}));
}

TEST_F(PackagePipelineTest, BytesPastPackageLengthAreNoPartOfThePackage) {
  const Bytes package = encodePackage(Body().withScripts(commandStream({{0x11}})));
  FakePackageCall call(cat({package, command({0x22})}));
  EXPECT_EQ(run(call, static_cast<int32_t>(package.size())), 0);
  EXPECT_EQ(*call.list, listOf({"11"}));
}

// ---- Outcomes that end the call -------------------------------------------------------------

struct EndCase {
  const char* why;
  Bytes scripts;
  int32_t endCode;
  std::vector<LogLine> lastLines;
  bool listReturned;
};

TEST_F(PackagePipelineTest, ScriptStreamsTheListCannotTakeAreRefusedWhole) {
  std::vector<Bytes> thousand, thousandAndOne;
  for (int i = 0; i < 1001; ++i) {
    (i < 1000 ? thousand : thousandAndOne).push_back({static_cast<uint8_t>(i)});
  }
  thousandAndOne.insert(thousandAndOne.begin(), thousand.begin(), thousand.end());
  const EndCase cases[] = {
      {"an empty scripts element",
       {},
       0,
       {info("LCCM SWP"), error("LCCM returned empty or too big : 0"), info("JNI, LCCM end: 0")},
       true},
      {"exactly 1000 commands",
       commandStream(thousand),
       0,
       {info("_handleCCM SWP"), info("LCCM SWP"), info("JNI, LCCM end: 0")},
       true},
      {"1001 commands",
       commandStream(thousandAndOne),
       -25,
       {info("LCCM SWP"), error("LCCM too many commands : 1001"), info("JNI, LCCM end: -25")},
       false},
      {"a 506-byte value after a good one",
       cat({command({0x11}), command(sequence(506), CommandLength::k82)}),
       -25,
       {info("LCCM SWP"), error("LCCM command too long : index 1, length 506"),
        info("JNI, LCCM end: -25")},
       false},
      {"a last command claiming 16777215 bytes",
       cat({command({0x11}), {0x01, 0x83, 0xFF, 0xFF, 0xFF}}),
       -25,
       {info("LCCM SWP"), error("LCCM command too long : index 1, length 16777215"),
        info("JNI, LCCM end: -25")},
       false},
  };
  for (const EndCase& c : cases) {
    trelHostLogClear();
    const Bytes package = encodePackage(Body().withScripts(c.scripts));
    FakePackageCall call(package);
    EXPECT_EQ(run(call, static_cast<int32_t>(package.size())), c.endCode) << c.why;
    EXPECT_THAT(tail(c.lastLines.size()), ElementsAreArray(c.lastLines)) << c.why;
    ASSERT_TRUE(call.list.has_value()) << c.why;
    if (c.scripts.empty() || c.endCode != 0) {
      EXPECT_EQ(*call.list, allEmpty()) << c.why << ": nothing may be stored";
    } else {
      EXPECT_EQ(call.list->at(999), "E7") << c.why;
    }
  }
}

TEST_F(PackagePipelineTest, TheCoresFailureEndsTheCallWithItsStatus) {
  struct Case {
    const char* why;
    Bytes package;
    int32_t endCode;
  };
  Bytes wrongVersion = encodePackage(Body().withScripts(commandStream({{0x11}})), 0x1E);
  const Case cases[] = {
      {"a version byte alone: no body", {0x1F}, -116},
      {"version 1E", wrongVersion, -118},
      {"access control and an empty record",
       encodePackage(
           Body().withScripts(commandStream({{0x11}})).withAccess(accessControl({kCplc}))),
       -119},
      {"a body that is no LCCM layout", {0x1F, 0x30, 0x00}, -101},
      // The longest packages pass the length test; their bodies do not fit the request.
      {"a body of 92152 bytes", cat({{0x1F}, Bytes(92152, 0x37)}), -25},
      {"the longest package, 92160 bytes", cat({{0x1F}, Bytes(92159, 0x37)}), -25},
  };
  for (const Case& c : cases) {
    trelHostLogClear();
    FakePackageCall call(c.package);
    EXPECT_EQ(run(call, static_cast<int32_t>(c.package.size())), c.endCode) << c.why;
    const std::vector<LogLine> lines = capturedLog();
    ASSERT_GE(lines.size(), 4u) << c.why;
    EXPECT_EQ(lines[0], info("JNI, LCCM start")) << c.why;
    EXPECT_EQ(lines[1], info("***** Start")) << c.why;
    EXPECT_THAT(tail(2), ElementsAre(error("LCCM returned fail"),
                                     info("JNI, LCCM end: " + std::to_string(c.endCode))))
        << c.why;
    EXPECT_EQ(*call.list, allEmpty()) << c.why;
  }
}

TEST_F(PackagePipelineTest, CallsEndingBeforeTheCoreRunsEndWithMinusOneAndKeepTheRecord) {
  ASSERT_TRUE(trel::replaceCplcRecord(kCplc, 42));
  const Bytes package = encodePackage(Body().withScripts(commandStream({{0x11}})));
  const int32_t size = static_cast<int32_t>(package.size());
  struct Case {
    const char* why;
    std::optional<Bytes> array;
    int32_t packageLength;
    bool unavailable;
    bool listFails;
    std::vector<LogLine> lines;
  };
  const auto start = info("JNI, LCCM start");
  const auto end = info("JNI, LCCM end: -1");
  const Case cases[] = {
      {"no command list", package, size, false, true, {error("LCCM allocation failed"), end}},
      {"packageLength 0",
       package,
       0,
       false,
       false,
       {start, error("Not supporting CCM data length."), end}},
      {"packageLength -1",
       package,
       -1,
       false,
       false,
       {start, error("Not supporting CCM data length."), end}},
      {"packageLength 92161",
       package,
       92161,
       false,
       false,
       {start, error("Not supporting CCM data length."), end}},
      {"a null package array",
       std::nullopt,
       size,
       false,
       false,
       {start, error("LCCM package array is NULL"), end}},
      {"package bytes not obtainable",
       package,
       size,
       true,
       false,
       {start, error("LCCM package bytes not available"), end}},
      {"a package array one byte short",
       package,
       size + 1,
       false,
       false,
       {start,
        error("LCCM package array too short : " + std::to_string(size) + ", " +
              std::to_string(size + 1)),
        end}},
      {"an empty package array",
       Bytes{},
       1,
       false,
       false,
       {start, error("LCCM package array too short : 0, 1"), end}},
  };
  for (const Case& c : cases) {
    trelHostLogClear();
    FakePackageCall call(c.array, sequence(42, 0x01));
    call.packageUnavailable = c.unavailable;
    call.listFails = c.listFails;
    EXPECT_EQ(run(call, c.packageLength, /*cplcLength=*/42), -1) << c.why;
    EXPECT_THAT(capturedLog(), ElementsAreArray(c.lines)) << c.why;
    EXPECT_EQ(call.cplcAsked, 0) << c.why;
    const Record after = record();
    EXPECT_EQ(after.length, 42) << c.why;
    EXPECT_EQ(after.bytes, kCplc) << c.why << ": the record must be untouched";
  }
}

TEST_F(PackagePipelineTest, AFailedStoreEndsWithMinusOne) {
  const Bytes package = encodePackage(Body().withScripts(commandStream({{0x11}, {0x22}, {0x33}})));
  FakePackageCall call(package);
  call.storeFailsAt = 1;
  EXPECT_EQ(run(call, static_cast<int32_t>(package.size())), -1);
  EXPECT_THAT(tail(3), ElementsAre(info("LCCM SWP"), error("LCCM command store failed : 1"),
                                   info("JNI, LCCM end: -1")));
  EXPECT_EQ(call.storedAsked, 0) << "a refused store ends the walk; nothing is asked after it";
}

TEST_F(PackagePipelineTest, AStoreFoundFailedAfterTheLastTextRefusesTheCall) {
  const Bytes package = encodePackage(Body().withScripts(commandStream({{0x11}, {0x22}, {0x33}})));
  for (const bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "the stores were lost" : "every text stored");
    trelHostLogClear();
    FakePackageCall call(package);
    call.storesLost = lost;
    EXPECT_EQ(run(call, static_cast<int32_t>(package.size())), lost ? -1 : 0);
    EXPECT_EQ(call.storedAsked, 1) << "asked once, after the last text";
    if (lost) {
      EXPECT_THAT(tail(3), ElementsAre(info("LCCM SWP"), error("LCCM command store failed : 2"),
                                       info("JNI, LCCM end: -1")));
    } else {
      EXPECT_THAT(tail(2), ElementsAre(info("LCCM SWP"), info("JNI, LCCM end: 0")));
    }
  }
}

// ---- CPLC capture ---------------------------------------------------------------------------

TEST_F(PackagePipelineTest, AWholeCplcArrayReplacesTheRecord) {
  const Bytes package = encodePackage(Body().withScripts(commandStream({{0x11}})));
  const Bytes cplc50 = cat({kCplc, sequence(8, 0x01)});
  struct Case {
    const char* why;
    std::optional<Bytes> array;
    bool unavailable;
    int32_t cplcLength;
    Bytes expected;               // the record's 42 bytes
    Bytes compared;               // what access control compares
    std::optional<LogLine> line;  // the capture's own line, after "***** Start"
  };
  const Bytes firstByte = cat({Bytes{kCplc[0]}, Bytes(41, 0)});
  const Case cases[] = {
      {"42 bytes", kCplc, false, 42, kCplc, kCplc, std::nullopt},
      {"50 bytes: the first 42, length 50", cplc50, false, 50, kCplc, kCplc, std::nullopt},
      {"length 1 still stores 42 bytes, and 1 of them counts", kCplc, false, 1, kCplc, firstByte,
       std::nullopt},
      {"an array longer than cplcLength: 42 bytes stored", cplc50, false, 10, kCplc,
       cat({Bytes(kCplc.begin(), kCplc.begin() + 10), Bytes(32, 0)}), std::nullopt},
  };
  for (const Case& c : cases) {
    trelHostLogClear();
    FakePackageCall call(package, c.array);
    call.cplcUnavailable = c.unavailable;
    EXPECT_EQ(run(call, static_cast<int32_t>(package.size()), c.cplcLength), 0) << c.why;
    EXPECT_EQ(call.cplcAsked, 1) << c.why;
    const Record after = record();
    EXPECT_TRUE(after.hasStorage) << c.why;
    EXPECT_EQ(after.length, c.cplcLength) << c.why;
    EXPECT_EQ(after.bytes, c.expected) << c.why;
    EXPECT_EQ(after.compared, c.compared) << c.why;
    const std::vector<LogLine> lines = capturedLog();
    ASSERT_GE(lines.size(), 3u);
    if (c.line.has_value()) {
      EXPECT_EQ(lines[2], *c.line) << c.why;
    } else {
      EXPECT_EQ(lines[2], info("_handleCCM clear buffer")) << c.why;
    }
  }
}

TEST_F(PackagePipelineTest, ACplcThatCannotBeReadWholeLeavesTheRecordAsItWas) {
  // Each case would once have stored 42 zeros (or the array's few bytes and zeros) as the device's
  // CPLC; a package listing exactly that must be refused, with or without an earlier record.
  struct Case {
    const char* why;
    std::optional<Bytes> array;
    bool unavailable;
    Bytes standIn;  // what the record would have held
    LogLine line;   // the capture's own line, right after "***** Start"
  };
  const Bytes ten(kCplc.begin(), kCplc.begin() + 10);
  const Case cases[] = {
      {"a null array", std::nullopt, false, Bytes(42, 0), error("LCCM CPLC array is NULL")},
      {"bytes not obtainable", kCplc, true, Bytes(42, 0), error("LCCM CPLC bytes not available")},
      {"an empty array", Bytes{}, false, Bytes(42, 0), error("LCCM CPLC array too short : 0")},
      {"10 bytes", ten, false, cat({ten, Bytes(32, 0)}), error("LCCM CPLC array too short : 10")},
      {"41 bytes", Bytes(kCplc.begin(), kCplc.begin() + 41), false,
       cat({Bytes(kCplc.begin(), kCplc.begin() + 41), Bytes(1, 0)}),
       error("LCCM CPLC array too short : 41")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Bytes listsStandIn =
        encodePackage(Body()
                          .withScripts(commandStream({{0x11}}))
                          .withAccess(trel::testing::accessControl({c.standIn})));
    const int32_t size = static_cast<int32_t>(listsStandIn.size());

    // No record before: the record stays empty and the package needs one.
    nativeCPLC = nullptr;
    nativeCPLCLen = 0;
    trelHostLogClear();
    FakePackageCall first(listsStandIn, c.array);
    first.cplcUnavailable = c.unavailable;
    EXPECT_EQ(run(first, size, 42), -119);
    EXPECT_EQ(first.cplcAsked, 1);
    const std::vector<LogLine> lines = capturedLog();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], info("***** Start"));
    EXPECT_EQ(lines[2], c.line);
    EXPECT_THAT(lines, ::testing::Contains(error("CPLC Error")));
    EXPECT_FALSE(record().hasStorage);
    EXPECT_EQ(record().length, 0);

    // An earlier record: it stays in force, length included.
    FakePackageCall earlier(listsStandIn, kCplc);
    EXPECT_EQ(run(earlier, size, 42), -119);
    FakePackageCall second(listsStandIn, c.array);
    second.cplcUnavailable = c.unavailable;
    trelHostLogClear();
    EXPECT_EQ(run(second, size, 50), -119);
    EXPECT_THAT(tail(6), ElementsAre(error("try with nex cplc"), error("access denied"),
                                     error("handleCCMDataPart1 [ error END]"),
                                     error(" CMD_HANDLE_CCM_DATA_P1 failed! [-119]"),
                                     error("LCCM returned fail"), info("JNI, LCCM end: -119")));
    const Record kept = record();
    EXPECT_EQ(kept.bytes, kCplc);
    EXPECT_EQ(kept.length, 42);
    const Bytes listsDevice = encodePackage(Body()
                                                .withScripts(commandStream({{0x11}}))
                                                .withAccess(trel::testing::accessControl({kCplc})));
    FakePackageCall third(listsDevice, c.array);
    third.cplcUnavailable = c.unavailable;
    EXPECT_EQ(run(third, static_cast<int32_t>(listsDevice.size()), 42), 0);
    EXPECT_EQ(*third.list, listOf({"11"}));
  }
}

TEST_F(PackagePipelineTest, NoCplcLeavesTheRecordAndServesTheEarlierOne) {
  const Bytes package =
      encodePackage(Body().withScripts(commandStream({{0x11}})).withAccess(accessControl({kCplc})));
  const int32_t size = static_cast<int32_t>(package.size());
  FakePackageCall first(package, kCplc);
  EXPECT_EQ(run(first, size, 42), 0);
  for (int32_t cplcLength : {0, -1, INT32_MIN}) {
    FakePackageCall later(package, sequence(42, 0x00));  // an array that must not be read
    EXPECT_EQ(run(later, size, cplcLength), 0) << cplcLength;
    EXPECT_EQ(later.cplcAsked, 0) << cplcLength;
    EXPECT_EQ(*later.list, listOf({"11"})) << cplcLength;
    EXPECT_EQ(record().bytes, kCplc) << cplcLength;
  }
}

TEST_F(PackagePipelineTest, ACplcIsStoredEvenWhenTheCoreThenFails) {
  FakePackageCall call(Bytes{0x1F}, kCplc);
  EXPECT_EQ(run(call, 1, 42), -116);
  EXPECT_EQ(record().bytes, kCplc);
}

TEST_F(PackagePipelineTest, ADeviceNotOnTheListIsRefused) {
  Bytes other = kCplc;
  other[41] ^= 0x01;
  const Bytes package =
      encodePackage(Body().withScripts(commandStream({{0x11}})).withAccess(accessControl({other})));
  FakePackageCall call(package, kCplc);
  EXPECT_EQ(run(call, static_cast<int32_t>(package.size()), 42), -119);
  EXPECT_THAT(tail(6), ElementsAre(error("try with nex cplc"), error("access denied"),
                                   error("handleCCMDataPart1 [ error END]"),
                                   error(" CMD_HANDLE_CCM_DATA_P1 failed! [-119]"),
                                   error("LCCM returned fail"), info("JNI, LCCM end: -119")));
}

}  // namespace
