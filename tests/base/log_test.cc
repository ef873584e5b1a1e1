// Every message goes to the platform log with the library's tag, at priority 4 or 6.
#include "base/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "trel_host/captured_log.h"

namespace {

using ::testing::ElementsAre;
using trel::host::capturedLog;
using trel::host::error;
using trel::host::info;
using trel::host::LogLine;

TEST(LogTest, InfoAndErrorCarryTheTagAndTheirPriority) {
  trelHostLogClear();
  trel::logInfo("JNI, LCCM end: %d", -25);
  trel::logError("ERROR : WRONG TAG %04X : %04X", 0x37u, 0x30u);
  EXPECT_THAT(capturedLog(),
              ElementsAre(LogLine{4, "TRELAgent_JNI", "JNI, LCCM end: -25"},
                          LogLine{6, "TRELAgent_JNI", "ERROR : WRONG TAG 0037 : 0030"}));
}

TEST(LogTest, ArgumentTextIsNeverReadAsAFormat) {
  trelHostLogClear();
  trel::logError("%s", "100%s %n");
  EXPECT_THAT(capturedLog(), ElementsAre(error("100%s %n")));
}

TEST(LogTest, OverlongMessageIsCutNotOverrun) {
  trelHostLogClear();
  const std::string longText(5000, 'x');
  trel::logInfo("%s", longText.c_str());
  const auto lines = capturedLog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], info(std::string(1023, 'x')));
}

// Lines without a conversion skip the formatted print; they must come out exactly as the print
// would make them, "%%" and the cut included.
TEST(LogTest, ConstantTextsComeOutAsThePrintMakesThem) {
  trelHostLogClear();
  const std::string longest(1023, 'y');
  const std::string tooLong(1024, 'z');
  trel::logInfo("LCCM SWP");
  trel::logError("100%% sure");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"  // texts without a conversion, on purpose
#pragma GCC diagnostic ignored "-Wformat-zero-length"
  trel::logInfo("");
  trel::logInfo(longest.c_str());
  trel::logInfo(tooLong.c_str());
#pragma GCC diagnostic pop
  EXPECT_THAT(capturedLog(), ElementsAre(info("LCCM SWP"), error("100% sure"), info(""),
                                         info(longest), info(std::string(1023, 'z'))));
}

// The number after a text: every int and unsigned value a line can carry, and the 64-bit ends,
// as the formatted print writes them.
TEST(LogTest, TextAndNumberComeOutAsThePrintMakesThem) {
  const int64_t numbers[] = {0,         7,          -7,        10,        -10,    INT32_MIN,
                             INT32_MAX, UINT32_MAX, INT64_MIN, INT64_MAX, 1000000};
  for (const int64_t number : numbers) {
    trelHostLogClear();
    trel::logTextAndNumber(6, "end: ", number);
    char expected[64];
    std::snprintf(expected, sizeof expected, "end: %lld", static_cast<long long>(number));
    EXPECT_THAT(capturedLog(), ElementsAre(error(expected))) << number;
  }
}

}  // namespace
