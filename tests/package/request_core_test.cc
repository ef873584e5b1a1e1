// The request processing core: the order of its checks, its status codes and log lines, what the
// caller's body and length hold afterwards, and the bytes it reads past the body.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "package/cplc_record.h"
#include "support/caller_cplc_record.h"
#include "support/package_test_support.h"
#include "support/package_encoder.h"
#include "trel_host/captured_log.h"
#include "trelagent.h"

namespace {

using ::testing::ElementsAreArray;
using trel::host::capturedLog;
using trel::host::error;
using trel::host::info;
using trel::host::LogLine;
using trel::testing::accessControl;
using trel::testing::accessEntry;
using trel::testing::accessList;
using trel::testing::Body;
using trel::testing::borderLine;
using trel::testing::Bytes;
using trel::testing::cat;
using trel::testing::commandStream;
using trel::testing::encodeBody;
using trel::testing::fromHex;
using trel::testing::kParseOk;
using trel::testing::kParseStart;
using trel::testing::kParseV31;
using trel::testing::notEnoughLine;
using trel::testing::optionalLine;
using trel::testing::repeat;
using trel::testing::sequence;
using trel::testing::wrongTagLine;

constexpr uint32_t kV31 = 0x1F;
const Bytes kDevice = sequence(42, 0xC0);
const Bytes kOtherDevice = sequence(42, 0x10);
const Bytes kScripts = commandStream({fromHex("00A4040000"), fromHex("80CA9F7F00")});

// The core's own lines.
const LogLine kClear = info("_handleCCM clear buffer");
const LogLine kGenerating = info("handleCCMDataPart1 generating scripts");
const LogLine kSuccess = info("handleCCMDataPart1 [success]");
const LogLine kSwp = info("_handleCCM SWP");
const LogLine kErrorEnd = error("handleCCMDataPart1 [ error END]");
const LogLine kAccessDenied = error("access denied");
const LogLine kTryNext = error("try with nex cplc");
LogLine failed(int status) {
  return error(" CMD_HANDLE_CCM_DATA_P1 failed! [" + std::to_string(status) + "]");
}

std::vector<LogLine> lines(std::initializer_list<std::vector<LogLine>> groups) {
  std::vector<LogLine> all;
  for (const auto& group : groups) all.insert(all.end(), group.begin(), group.end());
  return all;
}

// A parse of a body with both optional elements present logs only these.
const std::vector<LogLine> kParsedWithBoth = {kParseStart, kParseV31, kParseOk};
// A parse of a body with 3F51 but no 3F40.
const std::vector<LogLine> kParsedWithoutAccess = {
    kParseStart, kParseV31, wrongTagLine("3F40", "3F51"), optionalLine("3F40"), kParseOk};

// The standard body: an allowed device list and scenario 1.
const Body kFull = Body()
                       .withHeader({0x01})
                       .withScripts(kScripts)
                       .withAccess(accessControl({kOtherDevice, kDevice}))
                       .withScenario({0x01});
const std::vector<LogLine> kFullCoreLines = {info("Check Scenario Data"), info("Start Scenario 1"),
                                             kGenerating, kSuccess, kSwp};

struct Outcome {
  int32_t result;
  Bytes body;
  int32_t length;
  std::vector<LogLine> log;
};

Outcome process(uint32_t version, Bytes body) {
  trelHostLogClear();
  int32_t length = static_cast<int32_t>(body.size());
  const int32_t result = _handleCCM(version, body.data(), &length);
  return {result, std::move(body), length, capturedLog()};
}

class RequestCoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(trel::replaceCplcRecord(kDevice, 42)); }

  // Every refusal but -116 leaves the caller's body zeroed and its length 0.
  static void expectRefused(const Outcome& out, size_t size, int32_t result,
                            const std::vector<LogLine>& log, const char* why) {
    EXPECT_EQ(out.result, result) << why;
    EXPECT_EQ(out.length, 0) << why;
    EXPECT_EQ(out.body, repeat(size, 0)) << why;
    EXPECT_THAT(out.log, ElementsAreArray(log)) << why;
  }
};

TEST_F(RequestCoreTest, SuccessLeavesTheScriptsAtTheStartOfTheBody) {
  struct Case {
    const char* why;
    Body body;
    std::vector<LogLine> log;
  };
  const Case cases[] = {
      {"device on the list, scenario 1", kFull,
       lines({{kClear}, kParsedWithBoth, {kTryNext}, kFullCoreLines})},
      {"every element in the 82 form", kFull.withForm(trel::testing::LengthForm::k82),
       lines({{kClear}, kParsedWithBoth, {kTryNext}, kFullCoreLines})},
      {"no access element: the empty record does not matter",
       Body().withScripts(kScripts).withScenario({0x03}),
       lines(
           {{kClear},
            kParsedWithoutAccess,
            {info("Check Scenario Data"), info("Start Scenario 3"), kGenerating, kSuccess, kSwp}})},
      {"an access element of length 0 needs no record",
       Body().withScripts(kScripts).withAccess({}).withScenario({}),
       lines({{kClear}, kParsedWithBoth, {kGenerating, kSuccess, kSwp}})},
  };
  for (const Case& c : cases) {
    const bool needsRecord = c.body.access && !c.body.access->empty();
    ASSERT_TRUE(needsRecord ? trel::replaceCplcRecord(kDevice, 42)
                            : trel::replaceCplcRecord(kDevice, 0));
    const Bytes body = encodeBody(c.body);
    const Outcome out = process(kV31, body);
    EXPECT_EQ(out.result, 0) << c.why;
    EXPECT_EQ(out.length, static_cast<int32_t>(kScripts.size())) << c.why;
    EXPECT_EQ(out.body, cat({kScripts, repeat(body.size() - kScripts.size(), 0)})) << c.why;
    EXPECT_THAT(out.log, ElementsAreArray(c.log)) << c.why;
  }
}

TEST_F(RequestCoreTest, EmptyScriptsSucceedWithLengthZero) {
  const Bytes body = encodeBody(kFull.withScripts({}));
  const Outcome out = process(kV31, body);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.length, 0);
  EXPECT_EQ(out.body, repeat(body.size(), 0));
  EXPECT_THAT(out.log,
              ElementsAreArray(lines({{kClear}, kParsedWithBoth, {kTryNext}, kFullCoreLines})));
}

TEST_F(RequestCoreTest, InvalidInputTouchesNothing) {
  Bytes body = encodeBody(kFull);
  const Bytes before = body;
  for (int32_t length : {0, -1, INT_MIN}) {
    trelHostLogClear();
    int32_t given = length;
    EXPECT_EQ(_handleCCM(kV31, body.data(), &given), -116) << length;
    EXPECT_EQ(given, length);
    EXPECT_EQ(body, before);
    EXPECT_THAT(capturedLog(), ElementsAreArray({error("Invalid input parameters")})) << length;
  }
  trelHostLogClear();
  int32_t length = 16;
  EXPECT_EQ(_handleCCM(kV31, nullptr, &length), -116);
  EXPECT_EQ(length, 16);
  EXPECT_EQ(_handleCCM(kV31, body.data(), nullptr), -116);
  EXPECT_EQ(body, before);
  EXPECT_THAT(capturedLog(), ElementsAreArray({error("Invalid input parameters"),
                                               error("Invalid input parameters")}));
}

TEST_F(RequestCoreTest, RefusalsInTheOrderOfTheChecks) {
  struct Case {
    const char* why;
    uint32_t version;
    Bytes body;
    bool emptyRecord;
    int32_t result;
    std::vector<LogLine> log;
  };
  const Case cases[] = {
      {"version 30: the parser is not called",
       0x1E,
       encodeBody(kFull),
       false,
       -118,
       {kClear, error("Wrong CCM version"), kErrorEnd, failed(-118)}},
      {"version 0x11F is not 31 either",
       0x11F,
       encodeBody(kFull),
       false,
       -118,
       {kClear, error("Wrong CCM version"), kErrorEnd, failed(-118)}},
      {"parser failure before the signature",
       kV31,
       fromHex("30 0B 3F 50 08"),
       false,
       -101,
       {kClear, kParseStart, kParseV31, wrongTagLine("0037", "0030"), error("Wrong data: 0037"),
        error("card metadata parsing failed -1, 64"), kErrorEnd, failed(-101)}},
      {"empty signature", kV31, encodeBody(kFull.withSignature({})), false, -101,
       lines({{kClear},
              kParsedWithBoth,
              {error("card metadata parsing failed 0, 0"), kErrorEnd, failed(-101)}})},
      {"access element with an empty record", kV31, encodeBody(kFull), true, -119,
       lines({{kClear}, kParsedWithBoth, {error("CPLC Error"), kErrorEnd, failed(-119)}})},
      {"device not on the list", kV31, encodeBody(kFull.withAccess(accessControl({kOtherDevice}))),
       false, -119,
       lines({{kClear}, kParsedWithBoth, {kTryNext, kAccessDenied, kErrorEnd, failed(-119)}})},
      {"malformed list", kV31,
       encodeBody(kFull.withAccess(accessList({accessEntry(kDevice, 0x01)}))), false, -119,
       lines({{kClear},
              kParsedWithBoth,
              {error("Wrong device info: 1"), kAccessDenied, kErrorEnd, failed(-119)}})},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.emptyRecord ? trel::replaceCplcRecord(kDevice, 0)
                              : trel::replaceCplcRecord(kDevice, 42));
    expectRefused(process(c.version, c.body), c.body.size(), c.result, c.log, c.why);
  }
}

TEST_F(RequestCoreTest, ARecordWithoutStorageIsDenied) {
  // A CPLC was given but could not be stored: the length says 42, the storage is missing.
  trel::resetCplcRecordForTesting(42);
  const Bytes body = encodeBody(kFull);
  expectRefused(process(kV31, body), body.size(), -119,
                lines({{kClear},
                       kParsedWithBoth,
                       {error("failed to get cplc"), kAccessDenied, kErrorEnd, failed(-119)}}),
                "no storage");
}

TEST_F(RequestCoreTest, ACallersShortRecordIsComparedOnItsOwnBytes) {
  // A C caller installed 8 bytes of storage with nativeCPLCLen 8: the core must not read 42.
  const Bytes stored(kDevice.begin(), kDevice.begin() + 8);
  const trel::testing::CallerCplcRecord record(stored, 8);
  const Bytes padded = cat({stored, repeat(34, 0x00)});
  const Bytes allowed = encodeBody(kFull.withAccess(accessControl({padded})));
  const Outcome out = process(kV31, allowed);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.length, static_cast<int32_t>(kScripts.size()));
  const Bytes denied = encodeBody(kFull.withAccess(accessControl({kDevice})));
  expectRefused(
      process(kV31, denied), denied.size(), -119,
      lines({{kClear}, kParsedWithBoth, {kTryNext, kAccessDenied, kErrorEnd, failed(-119)}}),
      "the device's 42 bytes are not the caller's 8");
}

TEST_F(RequestCoreTest, ScenarioNumberIsTheValueReadBigEndian) {
  struct Case {
    Bytes value;
    LogLine line;
  };
  const Case cases[] = {
      {{0x01}, info("Start Scenario 1")},
      {{0x03}, info("Start Scenario 3")},
      {{0x0F}, info("Start Scenario 1 && 3")},
      {{0x00, 0x0F}, info("Start Scenario 1 && 3")},
      {{0x00, 0x00, 0x00, 0x03}, info("Start Scenario 3")},
      {{0x02}, error("Scenario Check Fail")},
      {{0x01, 0x00}, error("Scenario Check Fail")},                    // 256
      {{0x01, 0x00, 0x00, 0x00, 0x0F}, error("Scenario Check Fail")},  // would wrap to 15
      {{0x00, 0x00, 0x00, 0x00, 0x01}, error("Scenario Check Fail")},  // five bytes: no number
  };
  for (const Case& c : cases) {
    const Bytes body = encodeBody(Body().withScripts(kScripts).withScenario(c.value));
    const Outcome out = process(kV31, body);
    EXPECT_EQ(out.result, 0) << c.line;
    EXPECT_THAT(out.log, ElementsAreArray(lines(
                             {{kClear},
                              kParsedWithoutAccess,
                              {info("Check Scenario Data"), c.line, kGenerating, kSuccess, kSwp}})))
        << c.line;
  }
}

TEST_F(RequestCoreTest, BodySizeLimits) {
  const Bytes small = encodeBody(kFull);
  const auto padded = [&](size_t size) { return cat({small, repeat(size - small.size(), 0x99)}); };

  const Bytes largest = padded(92151);
  const Outcome out = process(kV31, largest);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.body, cat({kScripts, repeat(92151 - kScripts.size(), 0)}));
  EXPECT_THAT(out.log,
              ElementsAreArray(lines({{kClear}, kParsedWithBoth, {kTryNext}, kFullCoreLines})));

  // A body that fills the data area, and every longer one: never copied past the area, the same
  // answer, the caller's whole body zeroed.
  for (size_t size : {92152, 92153, 92159, 92160, 200000}) {
    expectRefused(process(kV31, padded(size)), size, -25,
                  {kClear, error("Buffer overflow"), failed(-25)}, "too long a body");
  }
}

TEST_F(RequestCoreTest, ScriptsLongerThanTheBody) {
  // The scripts claim more bytes than the body holds after them, so 3F40 and 3F51 are looked
  // for past the body, where only zeros lie.
  const auto optionalsPastTheBody = [](const char* cursor, const char* dataLen) {
    return std::vector<LogLine>{borderLine(cursor, dataLen),  wrongTagLine("3F40", "0000"),
                                optionalLine("3F40"),         borderLine(cursor, dataLen),
                                wrongTagLine("3F51", "0000"), optionalLine("3F51")};
  };
  struct Case {
    const char* why;
    Bytes body;
    int32_t result;
    std::vector<LogLine> log;
  };
  const Case cases[] = {
      {"40 bytes from 11: the copy takes the zeros after the body, then is longer than it",
       fromHex("37 0B 3F 50 08 3F 31 00 3F 36 28 AA BB 38 01 5A"), -117,
       lines({{kClear, kParseStart, kParseV31},
              optionalsPastTheBody("33", "10"),
              {kParseOk, kGenerating, kSuccess, error("handleCCMData() data overflow 40, 16")}})},
      {"92160 bytes from 14 pass the limit; the last 22 lie past the data area and read as zero",
       fromHex("37 0E 3F 50 0B 3F 31 00 3F 36 83 01 68 00 AA BB 38 01 5A"), -117,
       lines(
           {{kClear, kParseStart, kParseV31, notEnoughLine("13", "16800", "e")},
            optionalsPastTheBody("1680e", "13"),
            {kParseOk, kGenerating, kSuccess, error("handleCCMData() data overflow 92160, 19")}})},
      {"92161 bytes are refused before the copy",
       fromHex("37 0E 3F 50 0B 3F 31 00 3F 36 83 01 68 01 AA BB 38 01 5A"), -25,
       lines({{kClear, kParseStart, kParseV31, notEnoughLine("13", "16801", "e")},
              optionalsPastTheBody("1680f", "13"),
              {kParseOk, kGenerating, error("Buffer overflow could be happen"), failed(-25)}})},
  };
  for (const Case& c : cases) {
    expectRefused(process(kV31, c.body), c.body.size(), c.result, c.log, c.why);
  }
}

TEST_F(RequestCoreTest, AccessControlReadsTheBytesThatFollowTheElement) {
  // The list's value is 00 00 01 00 00: entry 0's checked bytes lie just past the element, where
  // the package goes on with 3F 51 01 01. Read there, the device info is 3F (63); read as zeros
  // (as a direct call would) it would pass and the CPLC info check would fail instead.
  const Bytes body = encodeBody(kFull.withAccess(fromHex("00 00 01 00 00")));
  expectRefused(process(kV31, body), body.size(), -119,
                lines({{kClear},
                       kParsedWithBoth,
                       {error("Wrong device info: 63"), kAccessDenied, kErrorEnd, failed(-119)}}),
                "bytes after the element");
}

TEST_F(RequestCoreTest, AccessControlPastTheDataAreaReadsZero) {
  // A 92151-byte body whose access element, last in the body, declares FFFFFF bytes:
  //   0      37 09                  (so 38 stands at 11, inside the value of 3F31)
  //   2      3F 50 83 FF FF FF
  //   8      3F 31 03 | 38 01 5A
  //   14     3F 36 83 01 67 DA | 92122 zero bytes
  //   92142  3F 40 83 FF FF FF | 00 00 01
  // Entry 0 starts at 92151; its checked bytes at 92153 and 92154 lie past the 92152-byte data
  // area and read as zero: the device info passes, the CPLC info does not.
  const Bytes body = cat({fromHex("37 09 3F 50 83 FF FF FF 3F 31 03 38 01 5A 3F 36 83 01 67 DA"),
                          repeat(92122, 0), fromHex("3F 40 83 FF FF FF 00 00 01")});
  ASSERT_EQ(body.size(), 92151u);
  expectRefused(process(kV31, body), body.size(), -119,
                {kClear, kParseStart, kParseV31, notEnoughLine("167f7", "ffffff", "8"),
                 notEnoughLine("167f7", "ffffff", "167f4"), borderLine("10167f3", "167f7"),
                 wrongTagLine("3F51", "0000"), optionalLine("3F51"), kParseOk,
                 error("Wrong cplc info: 0"), kAccessDenied, kErrorEnd, failed(-119)},
                "access element past the data area");
}

// ---- The processing step called directly ------------------------------------------------------

class ProcessingStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trelHostLogClear();
    request = std::make_unique<CCMRequest>();
    response = std::make_unique<CCMResponse>();
    std::memset(request.get(), 0, sizeof *request);
    std::memset(response.get(), 0, sizeof *response);
    response->status = 7;  // as the caller set them
    response->length = 1234;
  }

  void fill(uint32_t version, const Bytes& body) {
    request->version = version;
    request->length = static_cast<uint32_t>(body.size());
    std::memcpy(request->data, body.data(), body.size());
  }

  std::unique_ptr<CCMRequest> request;
  std::unique_ptr<CCMResponse> response;
};

TEST_F(ProcessingStepTest, ARequestSizeThatDoesNotCoverTheLengthChangesNothing) {
  struct Case {
    const char* why;
    uint32_t length;
    uint32_t requestSize;
  };
  const Case cases[] = {
      {"one byte short", 16, 23},
      {"a length that would wrap past 32 bits", 0xFFFFFFF8, 0},
      {"the largest length", 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    trelHostLogClear();
    fill(kV31, encodeBody(kFull));
    request->length = c.length;
    handleCCMDataPart1(request.get(), c.requestSize, response.get());
    EXPECT_EQ(response->status, 7) << c.why;
    EXPECT_EQ(response->length, 1234u) << c.why;
    EXPECT_THAT(capturedLog(), ElementsAreArray({error("Input data incorrect.")})) << c.why;
  }

  trelHostLogClear();
  handleCCMDataPart1(nullptr, 100, response.get());
  handleCCMDataPart1(request.get(), 100, nullptr);
  EXPECT_EQ(response->status, 7);
  EXPECT_THAT(capturedLog(),
              ElementsAreArray({error("Input data incorrect."), error("Input data incorrect.")}));
}

TEST_F(ProcessingStepTest, ARequestSizeOfTheLimitIsAnOverflow) {
  fill(kV31, encodeBody(kFull));
  handleCCMDataPart1(request.get(), 92160, response.get());
  EXPECT_EQ(response->status, -25);
  EXPECT_EQ(response->length, 1234u);
  EXPECT_THAT(capturedLog(), ElementsAreArray({error("Buffer overflow")}));
}

TEST_F(ProcessingStepTest, TheDataAreaIsReadAsItStands) {
  // A direct caller's request may hold bytes after the body; the step reads its own data area as
  // it lies. The scripts claim 40 bytes, so the copy takes 35 of those bytes (77) too.
  ASSERT_TRUE(trel::replaceCplcRecord(kDevice, 42));
  std::memset(request->data, 0x77, sizeof request->data);
  fill(kV31, encodeBody(Body().withScripts({0xAA, 0xBB}).withDeclaredScriptsLength(40)));
  handleCCMDataPart1(request.get(), request->length + 8, response.get());
  EXPECT_EQ(response->status, 0);
  ASSERT_EQ(response->length, 40u);
  EXPECT_EQ(Bytes(response->data, response->data + 40),
            cat({fromHex("AA BB 38 01 5A"), repeat(35, 0x77)}));
  EXPECT_THAT(capturedLog(),
              ElementsAreArray({kParseStart, kParseV31, borderLine("33", "10"),
                                wrongTagLine("3F40", "7777"), optionalLine("3F40"),
                                borderLine("33", "10"), wrongTagLine("3F51", "7777"),
                                optionalLine("3F51"), kParseOk, kGenerating, kSuccess}));
}

}  // namespace
