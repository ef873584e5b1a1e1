// The element reader: tag widths, the four length forms and the forms that are no length, the two
// failures that leave everything as it was, and the bound checks that only log.
#include "package/bertlv_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/package_test_support.h"
#include "support/package_encoder.h"
#include "trel_host/captured_log.h"
#include "trelagent.h"

namespace {

using ::testing::ElementsAreArray;
using trel::host::capturedLog;
using trel::host::error;
using trel::host::LogLine;
using trel::testing::borderLine;
using trel::testing::Bytes;
using trel::testing::cat;
using trel::testing::fromHex;
using trel::testing::notEnoughLine;
using trel::testing::repeat;
using trel::testing::wrongTagLine;

constexpr uint8_t kEnter = 0;
constexpr uint8_t kSkip = 1;

// The record a failed read must leave alone.
constexpr BERTLVParseResult kUntouched = {0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC};

struct Case {
  const char* why;
  Bytes buffer;
  uint32_t dataLen;
  uint32_t cursorIn;
  uint8_t mode;
  uint32_t expectedTag;
  int32_t result;
  BERTLVParseResult record;  // kUntouched when the read fails
  uint32_t cursorOut;
  std::vector<LogLine> log;
};

class BertlvReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { trelHostLogClear(); }

  static void run(const Case& c) {
    trelHostLogClear();
    uint32_t cursor = c.cursorIn;
    BERTLVParseResult record = kUntouched;
    EXPECT_EQ(parseBERTLV(c.mode, c.buffer.data(), &cursor, c.dataLen, c.expectedTag, &record),
              c.result)
        << c.why;
    EXPECT_EQ(record, c.record) << c.why;
    EXPECT_EQ(cursor, c.cursorOut) << c.why;
    EXPECT_THAT(capturedLog(), ElementsAreArray(c.log)) << c.why;
  }
};

// A case reads: why; buffer, dataLen, cursor in, mode, expected tag; result, record, cursor
// out, log lines.
// clang-format off
TEST_F(BertlvReaderTest, LengthFormsPlaceTheValueAndTheCursor) {
  const Bytes value128 = repeat(128, 0x11);
  const Case cases[] = {
      {"short form, entering: cursor at the value",
       fromHex("37 03 01 02 03"), 5, 0, kEnter, 0x37,   0, {0x37, 3, 2}, 2, {}},
      {"short form, skipping: cursor past the value",
       fromHex("37 03 01 02 03"), 5, 0, kSkip, 0x37,    0, {0x37, 3, 2}, 5, {}},
      {"mode 2 enters like mode 0",
       fromHex("37 03 01 02 03"), 5, 0, 2, 0x37,        0, {0x37, 3, 2}, 2, {}},
      {"two-byte tag, 81 80: 128 bytes from 4",
       cat({fromHex("3F 50 81 80"), value128}), 132, 0, kEnter, 0x3F50,
                                                        0, {0x3F50, 128, 4}, 4, {}},
      {"two-byte tag, 81 80, skipping to 132",
       cat({fromHex("3F 50 81 80"), value128}), 132, 0, kSkip, 0x3F50,
                                                        0, {0x3F50, 128, 4}, 132, {}},
      {"82 01 00 after a one-byte tag at 3",
       cat({repeat(3, 0), fromHex("37 82 01 00"), repeat(256, 0)}), 263, 3, kSkip, 0x37,
                                                        0, {0x37, 256, 7}, 263, {}},
      {"83 01 00 00 after a one-byte tag at 3",
       cat({repeat(3, 0), fromHex("37 83 01 00 00"), repeat(65536, 0)}), 65544, 3, kEnter, 0x37,
                                                        0, {0x37, 65536, 8}, 8, {}},
      {"long forms need not be minimal: 81 05",
       fromHex("37 81 05 01 02 03 04 05"), 8, 0, kSkip, 0x37,
                                                        0, {0x37, 5, 3}, 8, {}},
      {"80 is no length byte: empty value at L",
       fromHex("00 37 80 AA"), 4, 1, kEnter, 0x37,      0, {0x37, 0, 2}, 2, {}},
      {"84 is no length byte, also when skipping",
       fromHex("00 37 84 AA"), 4, 1, kSkip, 0x37,       0, {0x37, 0, 2}, 2, {}},
      {"FF is no length byte",
       fromHex("00 37 FF AA"), 4, 1, kSkip, 0x37,       0, {0x37, 0, 2}, 2, {}},
      {"expected tag FF reads one byte",
       fromHex("FF 01 AA"), 3, 0, kSkip, 0xFF,          0, {0xFF, 1, 2}, 3, {}},
      {"expected tag 100 reads two bytes",
       fromHex("01 00 01 AA"), 4, 0, kSkip, 0x100,      0, {0x100, 1, 3}, 4, {}},
  };
  for (const Case& c : cases) run(c);
}

TEST_F(BertlvReaderTest, FailuresLeaveCursorAndRecordAsTheyWere) {
  const Case cases[] = {
      {"one-byte tag mismatch",
       fromHex("30 00"), 2, 0, kEnter, 0x37,            -2, kUntouched, 0,
       {wrongTagLine("0037", "0030")}},
      {"two-byte tag mismatch in the second byte",
       fromHex("3F 51 00"), 3, 0, kSkip, 0x3F50,        -2, kUntouched, 0,
       {wrongTagLine("3F50", "3F51")}},
      {"a tag above FFFF never matches",
       fromHex("FF FF 00"), 3, 0, kEnter, 0x1FFFF,      -2, kUntouched, 0,
       {wrongTagLine("1FFFF", "FFFF")}},
      {"no data: dataLen 0",
       fromHex("37 00"), 0, 0, kEnter, 0x37,            -1, kUntouched, 0,
       {error("ERROR : WRONG BERTLV data. data is NULL or empty : 0")}},
      {"the border message for the tag comes before the mismatch",
       fromHex("37 00 01 02 03"), 5, 5, kEnter, 0x38,   -2, kUntouched, 5,
       {borderLine("5", "5"), wrongTagLine("0038", "0000")}},
  };
  for (const Case& c : cases) run(c);

  trelHostLogClear();
  uint32_t cursor = 3;
  BERTLVParseResult record = kUntouched;
  EXPECT_EQ(parseBERTLV(kEnter, nullptr, &cursor, 5, 0x37, &record), -1);
  EXPECT_EQ(cursor, 3u);
  EXPECT_EQ(record, kUntouched);
  EXPECT_THAT(capturedLog(),
              ElementsAreArray({error("ERROR : WRONG BERTLV data. data is NULL or empty : 5")}));
}

TEST_F(BertlvReaderTest, BoundChecksLogButTheReadCompletes) {
  const Case cases[] = {
      {"81 20 with 10 bytes of data: not enough, still read",
       cat({fromHex("37 81 20"), repeat(40, 0)}), 10, 0, kEnter, 0x37,
                                                        0, {0x37, 32, 3}, 3,
       {notEnoughLine("a", "20", "3")}},
      {"short form past dataLen: no message",
       fromHex("37 7F"), 2, 0, kSkip, 0x37,             0, {0x37, 127, 2}, 129, {}},
      {"L itself at dataLen: border message, L reads 0",
       fromHex("3F 50"), 2, 0, kEnter, 0x3F50,          0, {0x3F50, 0, 3}, 3,
       {borderLine("2", "2")}},
      {"83 with its last byte at dataLen",
       fromHex("37 83 00 00"), 4, 0, kEnter, 0x37,      0, {0x37, 0, 5}, 5,
       {borderLine("4", "4"), notEnoughLine("4", "0", "5")}},
      {"82 whose last byte lies inside: only the enough check",
       fromHex("37 82 00 09 00"), 5, 0, kEnter, 0x37,   0, {0x37, 9, 4}, 4,
       {notEnoughLine("5", "9", "4")}},
      {"81 exactly fitting: no message",
       fromHex("37 81 02 AA BB"), 5, 0, kSkip, 0x37,    0, {0x37, 2, 3}, 5, {}},
  };
  for (const Case& c : cases) run(c);
}

TEST_F(BertlvReaderTest, BytesAtOrPastDataLenReadAsZero) {
  // The caller's buffer goes on after dataLen with bytes that are not part of the data; the
  // exported reader must read them as 0, never as they lie.
  const Case cases[] = {
      {"a length byte past dataLen",
       fromHex("37 81 20"), 2, 0, kEnter, 0x37,         0, {0x37, 0, 3}, 3,
       {borderLine("2", "2"), notEnoughLine("2", "0", "3")}},
      {"a tag past dataLen",
       fromHex("00 38 01"), 1, 1, kEnter, 0x38,         -2, kUntouched, 1,
       {borderLine("1", "1"), wrongTagLine("0038", "0000")}},
      {"the second tag byte past dataLen",
       fromHex("3F 50 00"), 1, 0, kEnter, 0x3F50,       -2, kUntouched, 0,
       {wrongTagLine("3F50", "3F00")}},
  };
  for (const Case& c : cases) run(c);
}

TEST_F(BertlvReaderTest, PositionsNeverWrapAround) {
  // Tag 00 read from the zeros far past the data: the length byte sits at 0x100000000 and the
  // value at 0x100000001. Wrapped to 32 bits they would be 0 and 1, inside the data; saturated
  // they stay at 0xFFFFFFFF, beyond it.
  const Bytes buffer = fromHex("05 05 05 05");
  const Case cases[] = {
      {"entering at 0xFFFFFFFF",
       buffer, 4, 0xFFFFFFFF, kEnter, 0x00,             0, {0x00, 0, 0xFFFFFFFF}, 0xFFFFFFFF,
       {borderLine("ffffffff", "4"), borderLine("ffffffff", "4")}},
      {"two-byte tag 0000 at 0xFFFFFFFE",
       buffer, 4, 0xFFFFFFFE, kSkip, 0x100,             -2, kUntouched, 0xFFFFFFFE,
       {borderLine("fffffffe", "4"), wrongTagLine("0100", "0000")}},
  };
  for (const Case& c : cases) run(c);
}
// clang-format on

TEST_F(BertlvReaderTest, ExportedBoundChecks) {
  struct Check {
    const char* why;
    bool border;  // BERTLV_DATA_BORDER_CHECK(a, b), else BERTLV_DATA_ENOUGH_CHECK(a, b, c)
    uint32_t a, b, c;
    std::vector<LogLine> log;
  };
  const Check checks[] = {
      {"position inside", true, 4, 5, 0, {}},
      {"position at dataLen", true, 5, 5, 0, {borderLine("5", "5")}},
      {"position far past", true, 0xFFFFFFFF, 0, 0, {borderLine("ffffffff", "0")}},
      {"value fits exactly", false, 10, 7, 3, {}},
      {"value one byte too long", false, 10, 8, 3, {notEnoughLine("a", "8", "3")}},
      {"a sum past 32 bits is too long, not small",
       false,
       10,
       0xFFFFFFFF,
       2,
       {notEnoughLine("a", "ffffffff", "2")}},
  };
  for (const Check& c : checks) {
    trelHostLogClear();
    if (c.border) {
      BERTLV_DATA_BORDER_CHECK(c.a, c.b);
    } else {
      BERTLV_DATA_ENOUGH_CHECK(c.a, c.b, c.c);
    }
    EXPECT_THAT(capturedLog(), ElementsAreArray(c.log)) << c.why;
  }
}

}  // namespace
