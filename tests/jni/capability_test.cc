// jniCheckBean answers from its table of three types; every other type is an error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

#include "trel_host/captured_log.h"
#include "trelagent_jni.h"

namespace {

using trel::host::capturedLog;
using trel::host::error;

class CapabilityTest : public ::testing::Test {
 protected:
  void SetUp() override { trelHostLogClear(); }
};

TEST_F(CapabilityTest, KnownTypesAnswerFromTheTableWithoutLogging) {
  struct Case {
    int type;
    int answer;
    const char* why;
  };
  const Case cases[] = {
      {1, 2, "LCCM version: v2"},
      {2, 1, "eSE support: supported"},
      {3, 1, "debug state: not debug"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Java_com_trel_android_agent_JniUtils_jniCheckBean(nullptr, nullptr, c.type), c.answer)
        << c.why;
  }
  EXPECT_TRUE(capturedLog().empty());
}

TEST_F(CapabilityTest, EveryOtherTypeIsRefusedWithOneErrorLine) {
  // Zero and negative types must fall outside the table like large ones (unsigned range test).
  for (int type : {0, 4, -1, INT_MIN, INT_MAX, 256}) {
    trelHostLogClear();
    EXPECT_EQ(Java_com_trel_android_agent_JniUtils_jniCheckBean(nullptr, nullptr, type), -3)
        << type;
    EXPECT_THAT(capturedLog(), ::testing::ElementsAre(error("failed check type"))) << type;
  }
}

TEST_F(CapabilityTest, AgentLogWritesNothing) {
  Java_com_trel_android_agent_JniUtils_jniAgentLog(nullptr, nullptr, 6, nullptr);
  EXPECT_TRUE(capturedLog().empty());
}

}  // namespace
