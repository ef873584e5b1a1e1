// The trace of a package run (tracePackage): what the element reader, the metadata parser, access
// control, the request core and the command walk report, in package offsets, on packages written
// with the test encoder. Every expected offset is worked out by hand from the bytes (see each
// case's comment).
#include "package/trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "package/cplc_record.h"
#include "package/format.h"
#include "package/package_pipeline.h"
#include "support/fake_package_call.h"
#include "support/package_encoder.h"
#include "trel_host/captured_log.h"

namespace trel {

// Printers, so that a failing comparison shows the event.
void PrintTo(const Range& range, std::ostream* out) {
  *out << "[" << range.begin << ", " << range.end << ")";
}

}  // namespace trel

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using trel::AccessEntryOutcome;
using trel::Check;
using trel::ElementForm;
using trel::LogLine;
using trel::Range;
using trel::ZerosReason;
using trel::host::capturedLog;
using trel::testing::accessEntry;
using trel::testing::accessList;
using trel::testing::Body;
using trel::testing::Bytes;
using trel::testing::cat;
using trel::testing::command;
using trel::testing::commandStream;
using trel::testing::encodePackage;
using trel::testing::FakePackageCall;
using trel::testing::LengthForm;
using trel::testing::sequence;

const Bytes kCplc = sequence(42, 0xC0);

// elementOf answers the first element the reader was asked for with `tag`.
const trel::ElementEvent* elementOf(const trel::PackageTrace& trace, uint32_t tag) {
  for (const auto& e : trace.elements) {
    if (e.expectedTag == tag) return &e;
  }
  return nullptr;
}

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trel::resetCplcRecordForTesting();
    trelHostLogClear();
  }

  // run traces the package (with the CPLC as a 42-byte array when given) and checks that the
  // trace's lines are the lines the log received, text and priority, in order.
  int32_t run(const Bytes& package, std::optional<Bytes> cplc = std::nullopt,
              std::optional<int32_t> packageLength = std::nullopt) {
    call.emplace(package, cplc);
    const int32_t cplcLength = cplc ? static_cast<int32_t>(cplc->size()) : 0;
    trace = trel::tracePackage(*call, packageLength.value_or(static_cast<int32_t>(package.size())),
                               cplcLength);
    const auto log = capturedLog();
    EXPECT_EQ(log.size(), trace.lines.size());
    for (size_t i = 0; i < log.size() && i < trace.lines.size(); ++i) {
      EXPECT_EQ(log[i].text, trace.lines[i].text) << "line " << i;
      EXPECT_EQ(log[i].priority, trace.lines[i].priority) << "line " << i;
      EXPECT_EQ(trel::logLineEntry(trace.lines[i].line).priority, log[i].priority);
    }
    EXPECT_EQ(trace.refused.has_value(), trace.endCode != 0);
    return trace.endCode;
  }

  std::optional<FakePackageCall> call;
  trel::PackageTrace trace;
};

Range r(uint64_t begin, uint64_t end) { return {begin, end}; }

// ---- Elements -----------------------------------------------------------------------------------

// The three-command package: 30 bytes.
//   0 1F | 1 37 18 | 3 3F50 15 | 6 3F31 00 | 9 3F36 0F | 12 stream (15 bytes) | 27 38 01 5A
// stream: 12 01 04 00A40400 | 18 01 00 | 20 01 05 80CA9F7F2D
const Bytes kThreeCommands = encodePackage(Body().withScripts(
    commandStream({{0x00, 0xA4, 0x04, 0x00}, {}, {0x80, 0xCA, 0x9F, 0x7F, 0x2D}})));

TEST_F(TraceTest, ElementsOfAnAcceptedPackageInPackageOffsets) {
  ASSERT_EQ(kThreeCommands.size(), 30u);
  EXPECT_EQ(run(kThreeCommands), 0);
  ASSERT_EQ(trace.elements.size(), 7u);
  struct Expected {
    uint32_t tag, found;
    int32_t result;
    Range header, value;
    ElementForm form;
    uint32_t firstLine, endLine;
  };
  // Lines: 0 JNI start, 1 ***** Start, 2 clear buffer, 3 Parsing start, 4 v3.1, 5 WRONG TAG 3F40,
  // 6 optional, 7 WRONG TAG 3F51, 8 optional, 9 Parsing was ok, ...
  const Expected expected[] = {
      {0x37, 0x37, 0, r(1, 3), r(3, 27), ElementForm::kShort, 5, 5},
      {0x3F50, 0x3F50, 0, r(3, 6), r(6, 27), ElementForm::kShort, 5, 5},
      {0x3F31, 0x3F31, 0, r(6, 9), r(9, 9), ElementForm::kShort, 5, 5},
      {0x3F36, 0x3F36, 0, r(9, 12), r(12, 27), ElementForm::kShort, 5, 5},
      // After 3F36 the cursor stands on 38 01, read as the two-byte tag 3801.
      {0x3F40, 0x3801, -2, r(27, 29), r(29, 29), ElementForm::kNotRead, 5, 6},
      {0x3F51, 0x3801, -2, r(27, 29), r(29, 29), ElementForm::kNotRead, 7, 8},
      {0x38, 0x38, 0, r(27, 29), r(29, 30), ElementForm::kShort, 9, 9},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const trel::ElementEvent& e = trace.elements[i];
    EXPECT_EQ(e.expectedTag, expected[i].tag);
    EXPECT_EQ(e.foundTag, expected[i].found);
    EXPECT_EQ(e.result, expected[i].result);
    EXPECT_EQ(e.header, expected[i].header);
    EXPECT_EQ(e.value, expected[i].value);
    EXPECT_EQ(e.form, expected[i].form);
    EXPECT_EQ(e.firstLine, expected[i].firstLine);
    EXPECT_EQ(e.endLine, expected[i].endLine);
  }
  EXPECT_EQ(trace.texts(5, 6), std::vector<std::string>{"ERROR : WRONG TAG 3F40 : 3801"});
  EXPECT_TRUE(trace.zeros.empty());
  EXPECT_FALSE(trace.refused);
  // The element table names the elements in the order the reader looks for them.
  ASSERT_EQ(std::size(trel::kBodyElements), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(trel::kBodyElements[i].tag, expected[i].tag) << i;
  }
}

TEST_F(TraceTest, LengthFormsOfTheHeaderElement) {
  // Every element in one form; L = the length field's size. 37 at 1 (1 + L bytes of header),
  // 3F50 at 2 + L (2 + L), so 3F31 starts at 4 + 2L, its header is 2 + L bytes and its value the
  // one byte AA.
  struct Case {
    LengthForm form;
    uint64_t lengthBytes;
    ElementForm expected;
  };
  const Case cases[] = {{LengthForm::kShort, 1, ElementForm::kShort},
                        {LengthForm::k81, 2, ElementForm::kLong1},
                        {LengthForm::k82, 3, ElementForm::kLong2},
                        {LengthForm::k83, 4, ElementForm::kLong3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.form));
    trelHostLogClear();
    EXPECT_EQ(
        run(encodePackage(Body().withHeader({0xAA}).withScripts({0x01, 0x00}).withForm(c.form))),
        0);
    const trel::ElementEvent* header = elementOf(trace, 0x3F31);
    ASSERT_NE(header, nullptr);
    const uint64_t start = 4 + 2 * c.lengthBytes;
    EXPECT_EQ(header->header, r(start, start + 2 + c.lengthBytes));
    EXPECT_EQ(header->value, r(start + 2 + c.lengthBytes, start + 3 + c.lengthBytes));
    EXPECT_EQ(header->form, c.expected);
  }
}

TEST_F(TraceTest, ALengthByteOf84IsNoLengthAndTheNextTagIsLookedForRightThere) {
  // 0 1F | 1 37 | 2 84 | 3 00: 37 reads as an empty value starting at its L (offset 2); 3F50 is
  // looked for at offset 2 and finds 84 00.
  EXPECT_EQ(run({0x1F, 0x37, 0x84, 0x00}), -101);
  ASSERT_EQ(trace.elements.size(), 2u);
  EXPECT_EQ(trace.elements[0].form, ElementForm::kNoLength);
  EXPECT_EQ(trace.elements[0].header, r(1, 2));
  EXPECT_EQ(trace.elements[0].value, r(2, 2));
  EXPECT_EQ(trace.elements[1].foundTag, 0x8400u);
  EXPECT_EQ(trace.elements[1].header, r(2, 4));
  ASSERT_TRUE(trace.refused);
  EXPECT_EQ(trace.refused->check, Check::kLayout);
  EXPECT_EQ(trace.refused->tag, 0x3F50u);
}

// ---- Zeros past the data ------------------------------------------------------------------------

TEST_F(TraceTest, ASignatureMissingAtTheEndReadsZerosAndDecidesTheLayout) {
  // Body (13 bytes) 37 0B 3F50 08 3F31 00 3F36 02 AA BB and nothing after it: package offsets
  // 1 to 13. 3F40, 3F51 and 38 are all looked for at body offset 13, package offset 14, which
  // lies past the body: each tag reads as zeros (two bytes for 3F40 and 3F51, one for 38).
  const Bytes package = {0x1F, 0x37, 0x0B, 0x3F, 0x50, 0x08, 0x3F,
                         0x31, 0x00, 0x3F, 0x36, 0x02, 0xAA, 0xBB};
  EXPECT_EQ(run(package), -101);
  ASSERT_EQ(trace.zeros.size(), 3u);
  EXPECT_EQ(trace.zeros[0].range, r(14, 16));
  EXPECT_EQ(trace.zeros[1].range, r(14, 16));
  EXPECT_EQ(trace.zeros[2].range, r(14, 15));
  for (const auto& zeros : trace.zeros) EXPECT_EQ(zeros.why, ZerosReason::kElementHeader);

  const trel::ElementEvent* signature = elementOf(trace, 0x38);
  ASSERT_NE(signature, nullptr);
  EXPECT_EQ(signature->result, -2);
  EXPECT_EQ(signature->foundTag, 0u);
  // Lines 11 and 12: the border check and the tag mismatch of 38.
  EXPECT_EQ(trace.texts(signature->firstLine, signature->endLine),
            (std::vector<std::string>{"ERROR length : WRONG BERTLV data. curIndex=0xd, dataLen=0xd",
                                      "ERROR : WRONG TAG 0038 : 0000"}));

  ASSERT_TRUE(trace.refused);
  const trel::RefusedEvent& refused = *trace.refused;
  EXPECT_EQ(refused.check, Check::kLayout);
  EXPECT_EQ(refused.tag, 0x38u);
  EXPECT_EQ(refused.endCode, -101);
  EXPECT_EQ(trace.texts(refused.firstLine, refused.endLine),
            (std::vector<std::string>{"Wrong data: 0038", "card metadata parsing failed -1, 64",
                                      "handleCCMDataPart1 [ error END]",
                                      " CMD_HANDLE_CCM_DATA_P1 failed! [-101]",
                                      "LCCM returned fail", "JNI, LCCM end: -101"}));
}

TEST_F(TraceTest, AScriptsValueRunningPastTheBodyReadsZerosAndGivesAnotherCommand) {
  // 0 1F | 1 37 0B | 3 3F50 08 | 6 3F31 00 | 9 3F36 06, value 12 to 18 of which 12 01 00 and the
  // signature's 14 38 01 5A lie in the package (17 bytes) and 17 does not. 3F40 and 3F51 are
  // looked for at 18 (past the body); the stream's commands are 01 00 (12), 38 01 5A (14) and,
  // from 17, a tag and a length byte (18) that both read as zero.
  const Bytes package =
      encodePackage(Body().withScripts({0x01, 0x00}).withDeclaredScriptsLength(6));
  ASSERT_EQ(package.size(), 17u);
  EXPECT_EQ(run(package), 0);
  ASSERT_EQ(trace.zeros.size(), 4u);
  const std::pair<Range, ZerosReason> expected[] = {
      {r(18, 20), ZerosReason::kElementHeader},
      {r(18, 20), ZerosReason::kElementHeader},
      {r(17, 18), ZerosReason::kScriptsValue},
      {r(18, 19), ZerosReason::kCommandHeader},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(trace.zeros[i].range, expected[i].first) << i;
    EXPECT_EQ(trace.zeros[i].why, expected[i].second) << i;
  }
  ASSERT_TRUE(trace.stream);
  EXPECT_EQ(trace.stream->range, r(12, 18));
  EXPECT_EQ(trace.stream->heldEnd, 17u);
  ASSERT_EQ(trace.commands.size(), 3u);
  EXPECT_EQ(trace.commands[1].element, r(14, 17));
  EXPECT_EQ(trace.commands[1].value, r(16, 17));
  EXPECT_EQ(trace.commands[2].element, r(17, 19));
  EXPECT_EQ(trace.commands[2].zerosTaken, 1u);
  EXPECT_EQ(call->list->at(1), "5A");
}

TEST_F(TraceTest, TheScenarioAsTheCoreClassifiedIt) {
  struct Case {
    Bytes value;
    bool numeric;
    uint64_t number;
    LogLine line;
  };
  const Case cases[] = {{{0x0F}, true, 15, LogLine::kScenario1And3},
                        {{0x00, 0x00, 0x00, 0x03}, true, 3, LogLine::kScenario3},
                        {{0x02}, true, 2, LogLine::kScenarioFail},
                        {{0x00, 0x00, 0x00, 0x00, 0x01}, false, 0, LogLine::kScenarioFail}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    trelHostLogClear();
    // 0 1F | 1 37 | 3 3F50 | 6 3F31 00 | 9 3F36 02 01 00 | 14 3F51 (header 3 bytes), value at 17.
    EXPECT_EQ(run(encodePackage(Body().withScripts({0x01, 0x00}).withScenario(c.value))), 0);
    ASSERT_TRUE(trace.scenario);
    EXPECT_EQ(trace.scenario->value, r(17, 17 + c.value.size()));
    EXPECT_EQ(trace.scenario->numeric, c.numeric);
    EXPECT_EQ(trace.scenario->number, c.number);
    EXPECT_EQ(trace.scenario->line, c.line);
  }
}

// ---- Commands -----------------------------------------------------------------------------------

TEST_F(TraceTest, EachCommandWithItsRangeAndValue) {
  EXPECT_EQ(run(kThreeCommands), 0);
  ASSERT_TRUE(trace.stream);
  EXPECT_EQ(trace.stream->range, r(12, 27));
  EXPECT_EQ(trace.stream->heldEnd, 27u);
  EXPECT_TRUE(trace.stream->walked);
  ASSERT_EQ(trace.commands.size(), 3u);
  EXPECT_EQ(trace.commands[0].element, r(12, 18));
  EXPECT_EQ(trace.commands[0].value, r(14, 18));
  EXPECT_EQ(trace.commands[1].element, r(18, 20));
  EXPECT_EQ(trace.commands[1].value, r(20, 20));
  EXPECT_EQ(trace.commands[2].element, r(20, 27));
  EXPECT_EQ(trace.commands[2].value, r(22, 27));
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(trace.commands[i].index, i);
    EXPECT_EQ(trace.commands[i].zerosTaken, 0u);
  }
}

TEST_F(TraceTest, ACommandRunningPastTheStreamTakesZeros) {
  // Body (21 bytes): 37 10 | 3F50 0D | 3F31 00 | 3F36 07 + 01 01 11 02 7F AA BB | 38 01 5A.
  // The stream stands at package offsets 12 to 18. Command 1 starts at 15, its length 7F at 16,
  // its value at 17 for 127 bytes, to 144; the stream ends at 19, so 125 of them are zeros (the
  // signature's bytes at 19 to 21 are read as zeros too: the core hands back the stream alone).
  const Bytes package =
      encodePackage(Body().withScripts(cat({command({0x11}), {0x02, 0x7F, 0xAA, 0xBB}})));
  ASSERT_EQ(package.size(), 22u);
  EXPECT_EQ(run(package), 0);
  ASSERT_EQ(trace.commands.size(), 2u);
  EXPECT_EQ(trace.commands[0].element, r(12, 15));
  EXPECT_EQ(trace.commands[0].zerosTaken, 0u);
  EXPECT_EQ(trace.commands[1].element, r(15, 144));
  EXPECT_EQ(trace.commands[1].value, r(17, 144));
  EXPECT_EQ(trace.commands[1].zerosTaken, 125u);
  ASSERT_EQ(trace.zeros.size(), 1u);
  EXPECT_EQ(trace.zeros[0].range, r(19, 144));
  EXPECT_EQ(trace.zeros[0].why, ZerosReason::kCommandValue);
}

TEST_F(TraceTest, ALastTagWithNothingAfterItTakesItsLengthByteAsZero) {
  // Stream 01 01 11 | 01: the last command's tag is the stream's last byte (package offset 15);
  // its length byte, at 16, lies past the stream and reads 0: an empty command of 2 bytes.
  const Bytes package = encodePackage(Body().withScripts({0x01, 0x01, 0x11, 0x01}));
  EXPECT_EQ(run(package), 0);
  ASSERT_EQ(trace.commands.size(), 2u);
  EXPECT_EQ(trace.commands[1].element, r(15, 17));
  EXPECT_EQ(trace.commands[1].value, r(17, 17));
  EXPECT_EQ(trace.commands[1].zerosTaken, 1u);
  ASSERT_EQ(trace.zeros.size(), 1u);
  EXPECT_EQ(trace.zeros[0].range, r(16, 17));
  EXPECT_EQ(trace.zeros[0].why, ZerosReason::kCommandHeader);
}

// ---- Device access control ----------------------------------------------------------------------

// A package whose access list has two entries that both differ from kCplc (113 bytes):
//   1 37 6F | 3 3F50 6C | 6 3F31 00 | 9 3F36 04 + 12 01 02 01 02 | 16 3F40 5F, value 19 to 114:
//   count at 21, entry 0 at 22 to 68, entry 1 at 68 to 114 | 114 38 01 5A
Bytes twoEntries(const Bytes& first, const Bytes& second) {
  return encodePackage(Body()
                           .withScripts({0x01, 0x02, 0x01, 0x02})
                           .withAccess(accessList({accessEntry(first), accessEntry(second)})));
}

TEST_F(TraceTest, AccessEntriesWithTheCplcFieldsThatDiffer) {
  Bytes first = kCplc;
  first[3] ^= 0x01;   // icType (CPLC bytes 2 and 3)
  first[13] ^= 0x01;  // icSerialNumber (12 to 15)
  first[15] ^= 0x01;  // the same field again
  Bytes second = kCplc;
  second[41] ^= 0x80;  // icPersonalisationEquipmentId (38 to 41)
  second[0] ^= 0x01;   // icFabricator (0 and 1)
  const Bytes package = twoEntries(first, second);
  ASSERT_EQ(package.size(), 117u);
  EXPECT_EQ(run(package, kCplc), -119);

  ASSERT_TRUE(trace.accessList);
  EXPECT_EQ(trace.accessList->value, r(19, 114));
  EXPECT_EQ(trace.accessList->countAt, 21u);
  EXPECT_EQ(trace.accessList->count, 2u);

  ASSERT_EQ(trace.entries.size(), 2u);
  EXPECT_EQ(trace.entries[0].index, 0u);
  EXPECT_EQ(trace.entries[0].range, r(22, 68));
  EXPECT_EQ(trace.entries[0].outcome, AccessEntryOutcome::kDiffers);
  EXPECT_EQ(trace.entries[1].range, r(68, 114));
  EXPECT_EQ(trace.entries[1].outcome, AccessEntryOutcome::kDiffers);
  const auto keys = [](uint32_t differing) {
    std::vector<std::string> out;
    for (size_t i = 0; i < trel::kCplcFieldCount; ++i) {
      if (differing & (1u << i)) out.emplace_back(trel::kCplcFields[i].key);
    }
    return out;
  };
  EXPECT_THAT(keys(trace.entries[0].differing), ElementsAre("icType", "icSerialNumber"));
  EXPECT_THAT(keys(trace.entries[1].differing),
              ElementsAre("icFabricator", "icPersonalisationEquipmentId"));
  EXPECT_EQ(trace.texts(trace.entries[0].firstLine, trace.entries[0].endLine),
            std::vector<std::string>{"try with nex cplc"});

  // Lines: 0 JNI start, 1 ***** Start, 2 clear buffer, 3 Parsing start, 4 v3.1,
  // 5 WRONG TAG 3F51 : 3801, 6 optional, 7 Parsing was ok, 8 and 9 try with nex cplc, 10 access
  // denied ...
  ASSERT_TRUE(trace.refused);
  EXPECT_EQ(trace.refused->check, Check::kAccessNoMatch);
  EXPECT_EQ(trace.refused->firstLine, 10u);
  EXPECT_EQ(trace.texts(trace.refused->firstLine, trace.refused->endLine),
            (std::vector<std::string>{"access denied", "handleCCMDataPart1 [ error END]",
                                      " CMD_HANDLE_CCM_DATA_P1 failed! [-119]",
                                      "LCCM returned fail", "JNI, LCCM end: -119"}));
}

TEST_F(TraceTest, AMatchingEntryEndsTheListAndAMalformedOneDecides) {
  {
    EXPECT_EQ(run(twoEntries(sequence(42, 0x00), kCplc), kCplc), 0);
    ASSERT_EQ(trace.entries.size(), 2u);
    EXPECT_EQ(trace.entries[1].outcome, AccessEntryOutcome::kMatched);
    EXPECT_EQ(trace.entries[1].differing, 0u);
    EXPECT_TRUE(trace.entries[1].matched());
    EXPECT_FALSE(trace.refused);
  }
  trelHostLogClear();
  {
    // Entry 0's device info byte (package offset 24) is 01.
    const Bytes package = encodePackage(
        Body().withScripts({0x01, 0x00}).withAccess(accessList({accessEntry(kCplc, 0x01)})));
    EXPECT_EQ(run(package, kCplc), -119);
    ASSERT_EQ(trace.entries.size(), 1u);
    EXPECT_EQ(trace.entries[0].outcome, AccessEntryOutcome::kWrongDeviceInfo);
    ASSERT_TRUE(trace.refused);
    EXPECT_EQ(trace.refused->check, Check::kAccessMalformed);
    EXPECT_EQ(trace.texts(trace.refused->firstLine, trace.refused->endLine),
              (std::vector<std::string>{"Wrong device info: 1", "access denied",
                                        "handleCCMDataPart1 [ error END]",
                                        " CMD_HANDLE_CCM_DATA_P1 failed! [-119]",
                                        "LCCM returned fail", "JNI, LCCM end: -119"}));
  }
}

// ---- Refusals -----------------------------------------------------------------------------------

TEST_F(TraceTest, TheDecidingCheckItsEndCodeAndExactlyItsLines) {
  const Bytes valid = encodePackage(Body().withScripts({0x01, 0x00}));
  Bytes wrongVersion = valid;
  wrongVersion[0] = 0x1E;
  struct Case {
    const char* name;
    Bytes package;
    std::optional<int32_t> length;  // the packageLength passed, when not the size
    int storeFailsAt;
    Check check;
    int32_t endCode;
    uint32_t index;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"length 0",
       valid,
       0,
       -1,
       Check::kPackageLength,
       -1,
       0,
       {"Not supporting CCM data length.", "JNI, LCCM end: -1"}},
      {"version byte alone",
       {0x1F},
       std::nullopt,
       -1,
       Check::kNoBody,
       -116,
       0,
       {"Invalid input parameters", "LCCM returned fail", "JNI, LCCM end: -116"}},
      {"array shorter than the length",
       valid,
       100,
       -1,
       Check::kPackageArray,
       -1,
       0,
       {"LCCM package array too short : 17, 100", "JNI, LCCM end: -1"}},
      {"version 1E",
       wrongVersion,
       std::nullopt,
       -1,
       Check::kVersion,
       -118,
       0,
       {"Wrong CCM version", "handleCCMDataPart1 [ error END]",
        " CMD_HANDLE_CCM_DATA_P1 failed! [-118]", "LCCM returned fail", "JNI, LCCM end: -118"}},
      {"empty signature",
       encodePackage(Body().withScripts({0x01, 0x00}).withSignature({})),
       std::nullopt,
       -1,
       Check::kSignatureEmpty,
       -101,
       0,
       {"card metadata parsing failed 0, 0", "handleCCMDataPart1 [ error END]",
        " CMD_HANDLE_CCM_DATA_P1 failed! [-101]", "LCCM returned fail", "JNI, LCCM end: -101"}},
      {"access list without a CPLC",
       encodePackage(Body().withScripts({0x01, 0x00}).withAccess(accessList({}))),
       std::nullopt,
       -1,
       Check::kNoCplc,
       -119,
       0,
       {"CPLC Error", "handleCCMDataPart1 [ error END]", " CMD_HANDLE_CCM_DATA_P1 failed! [-119]",
        "LCCM returned fail", "JNI, LCCM end: -119"}},
      // The scripts element declares 100 bytes; the body has 16.
      {"scripts longer than the body",
       encodePackage(Body().withScripts({0x01, 0x00}).withDeclaredScriptsLength(100)),
       std::nullopt,
       -1,
       Check::kScriptsPastBody,
       -117,
       0,
       {"handleCCMData() data overflow 100, 16", "LCCM returned fail", "JNI, LCCM end: -117"}},
      {"command over 505 bytes",
       encodePackage(Body().withScripts(commandStream({{0x01}, sequence(506)}))),
       std::nullopt,
       -1,
       Check::kCommandTooLong,
       -25,
       1,
       {"LCCM command too long : index 1, length 506", "JNI, LCCM end: -25"}},
      {"command text not stored",
       valid,
       std::nullopt,
       0,
       Check::kCommandStore,
       -1,
       0,
       {"LCCM command store failed : 0", "JNI, LCCM end: -1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trelHostLogClear();
    call.emplace(c.package);
    call->storeFailsAt = c.storeFailsAt;
    trace = trel::tracePackage(*call, c.length.value_or(static_cast<int32_t>(c.package.size())), 0);
    EXPECT_EQ(trace.endCode, c.endCode);
    ASSERT_TRUE(trace.refused);
    const trel::RefusedEvent& refused = *trace.refused;
    EXPECT_EQ(refused.check, c.check);
    EXPECT_EQ(refused.endCode, c.endCode);
    EXPECT_EQ(refused.index, c.index);
    EXPECT_EQ(refused.endLine, trace.lines.size()) << "the refusal runs to the last line";
    EXPECT_EQ(trace.texts(refused.firstLine, refused.endLine), c.lines);
  }
}

TEST_F(TraceTest, AnAcceptedCallAndAnEmptyStreamAreNoRefusal) {
  EXPECT_EQ(run(encodePackage(Body().withScripts({}))), 0);
  EXPECT_FALSE(trace.refused);
  ASSERT_TRUE(trace.stream);
  EXPECT_FALSE(trace.stream->walked);
  EXPECT_TRUE(trace.commands.empty());
}

// ---- The catalogues -----------------------------------------------------------------------------

TEST(FormatCatalogue, EveryLineOnceWithItsPriorityAndEveryEndCodeNamed) {
  for (size_t i = 0; i < std::size(trel::kLogLines); ++i) {
    EXPECT_EQ(static_cast<size_t>(trel::kLogLines[i].line), i);
    EXPECT_TRUE(trel::kLogLines[i].priority == 4 || trel::kLogLines[i].priority == 6);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(trel::kLogLines[i].format, trel::kLogLines[j].format);
  }
  EXPECT_EQ(trel::logLineEntry(LogLine::kWrongTag).format, "ERROR : WRONG TAG %04X : %04X");
  EXPECT_EQ(trel::logLineEntry(LogLine::kWrongTag).name, "WrongTag");
  for (const int32_t code : {0, -1, -25, -101, -116, -117, -118, -119}) {
    const trel::EndCode* entry = trel::findEndCode(code);
    ASSERT_NE(entry, nullptr) << code;
    EXPECT_FALSE(entry->meaning.empty());
  }
  EXPECT_EQ(trel::findEndCode(-2), nullptr);
  // The texts made from the limits' constants read as written out here.
  EXPECT_EQ(trel::findEndCode(-25)->meaning,
            "too large: a body of 92152 bytes or more, a scripts element over 92160 bytes, a "
            "command value over 505 bytes or more than 1000 commands");
  EXPECT_EQ(trel::findEndCode(-118)->meaning, "the version byte is not 1F (LCCM v3.1)");
}

// printLogLine prints a line without a conversion, or with one trailing %d or %u, without the
// formatted print; each shape must come out as the formatted print makes it.
TEST(FormatCatalogue, EveryShapeOfLinePrintsAsTheFormattedPrintDoes) {
  const auto printed = [](const char* format, auto... arguments) {
    char text[trel::kMaxLogLine];
    std::snprintf(text, sizeof text, format, arguments...);
    return std::string(text);
  };
  const auto logged = [] {
    const auto lines = trel::host::capturedLog();
    trelHostLogClear();
    return lines.size() == 1 ? lines[0].text : "(" + std::to_string(lines.size()) + " lines)";
  };
  trelHostLogClear();
  trel::printLogLine<LogLine::kSwp>();
  EXPECT_EQ(logged(), "LCCM SWP");
  for (const int32_t end : {0, -1, -25, INT32_MIN, INT32_MAX}) {
    trel::printLogLine<LogLine::kJniEnd>(end);
    EXPECT_EQ(logged(), printed("JNI, LCCM end: %d", end));
  }
  for (const uint32_t version : {0u, 0x1Fu, UINT32_MAX}) {
    trel::printLogLine<LogLine::kParsingStart>(version);
    EXPECT_EQ(logged(), printed("Parsing start %u", version));
  }
  trel::printLogLine<LogLine::kWrongDeviceInfo>(uint8_t{0xFF});  // promoted to int, as for %d
  EXPECT_EQ(logged(), "Wrong device info: 255");
  trel::printLogLine<LogLine::kCommandTooLong>(999u, UINT32_MAX);
  EXPECT_EQ(logged(), printed("LCCM command too long : index %u, length %u", 999u, UINT32_MAX));
  trel::printLogLine<LogLine::kWrongData>(0x3F36u);
  EXPECT_EQ(logged(), "Wrong data: 3F36");
}

TEST(FormatCatalogue, AnErrorLineNotesRefusesOrPassesOnAndAnInfoLineIsProgressOrABoundary) {
  for (const trel::LogLineEntry& entry : trel::kLogLines) {
    SCOPED_TRACE(std::string(entry.name));
    const trel::LineRole role = trel::logLineRole(entry.line);
    const bool errorRole = role == trel::LineRole::kNote || role == trel::LineRole::kReason ||
                           role == trel::LineRole::kPassedOn;
    EXPECT_EQ(errorRole, entry.priority == trel::kLogPriorityError);
  }
  EXPECT_EQ(trel::logLineRole(LogLine::kJniEnd), trel::LineRole::kBoundary);
  EXPECT_EQ(trel::logLineRole(LogLine::kWrongTag), trel::LineRole::kNote);
  EXPECT_EQ(trel::logLineRole(LogLine::kWrongVersion), trel::LineRole::kReason);
  EXPECT_EQ(trel::logLineRole(LogLine::kCoreFailed), trel::LineRole::kPassedOn);
}

}  // namespace
