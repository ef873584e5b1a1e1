// The exported constants hold the values of the system's tables; the endpoint texts keep their
// form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "trelagent.h"

namespace {

// Each row carries its constant's name because several constants share a value such as -1 or 1, so
// the numbers alone would not tell which row failed. EXPECT_EQ lets the loop go on, so one run
// reports every mismatch.
TEST(ConstantsTest, IntegerConstantsHaveTheirTableValues) {
  struct Case {
    const char* name;
    int32_t actual;
    int32_t expected;
  };
  const Case cases[] = {
      {"RESULT_OK", RESULT_OK, 0},
      {"RESULT_NOK", RESULT_NOK, -1},
      {"UID_LENGTH", UID_LENGTH, 84},
      {"NO_SUCH_FILE_ERROR", NO_SUCH_FILE_ERROR, -5},
      {"NULL_OR_TOO_LONG_LENGTH", NULL_OR_TOO_LONG_LENGTH, -6},
      {"LCCM_TYPE", LCCM_TYPE, 1},
      {"SUPPORT_TYPE", SUPPORT_TYPE, 2},
      {"BEAN_TYPE", BEAN_TYPE, 3},
      {"TYPE_ERROR", TYPE_ERROR, -3},
      {"LCCM_V2_BEAN", LCCM_V2_BEAN, 2},
      {"LCCM_V1_BEAN", LCCM_V1_BEAN, 1},
      {"LCCM_V0_BEAN", LCCM_V0_BEAN, 0},
      {"ESE_SUPPORT_BEAN", ESE_SUPPORT_BEAN, 1},
      {"ESE_NOT_SUPPORT_BEAN", ESE_NOT_SUPPORT_BEAN, -1},
      {"DEBUG_BEAN", DEBUG_BEAN, -1},
      {"NOT_DEBUG_BEAN", NOT_DEBUG_BEAN, 1},
      {"BEAN_CHECK_ERROR", BEAN_CHECK_ERROR, -2},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(ConstantsTest, PathsAndRegion) {
  // EXPECT_STREQ compares the characters; EXPECT_EQ on these pointers would compare addresses.
  EXPECT_STREQ(TREL_PATH, "/efs/vap_efs/trel_url");
  EXPECT_STREQ(UID_PATH, "/efs/vap_efs/trel_cplc");
  EXPECT_STREQ(DAX_PATH, "/efs/vap_efs/dax_data");
  EXPECT_STREQ(ASIA_REGION, "CN");
}

// Splits "https://" host [":8443"] "/IssueCard.do" and checks each part.
void expectEndpointForm(const char* name, const char* url, int32_t lengthConstant, bool test) {
  const std::string_view text(url);
  // The view ends before the terminating zero, so the length constant must not count it.
  EXPECT_EQ(lengthConstant, static_cast<int32_t>(text.size())) << name;
  EXPECT_LE(text.size(), 100u) << name;
  // A failed ASSERT returns from this helper only, before the host is cut out; the caller still
  // checks its remaining URLs.
  ASSERT_TRUE(text.starts_with("https://")) << name;
  const std::string_view tail = test ? ":8443/IssueCard.do" : "/IssueCard.do";
  ASSERT_TRUE(text.ends_with(tail)) << name;
  const std::string_view host = text.substr(8, text.size() - 8 - tail.size());
  EXPECT_GE(host.size(), 1u) << name;
  EXPECT_LE(host.size(), 35u) << name;
  // This also catches a port in a production URL: ":8443/IssueCard.do" ends with the short tail
  // too, which would leave ":8443" in the host.
  EXPECT_EQ(host.find_first_of(":/"), std::string_view::npos) << name << ": host " << host;
}

TEST(ConstantsTest, EndpointUrlsKeepTheirFormAndLengths) {
  expectEndpointForm("WORLD_PR", WORLD_PR, WORLD_PR_LENGTH, false);
  expectEndpointForm("WORLD_QA", WORLD_QA, WORLD_QA_LENGTH, true);
  expectEndpointForm("ASIA_PR", ASIA_PR, ASIA_PR_LENGTH, false);
  expectEndpointForm("ASIA_QA", ASIA_QA, ASIA_QA_LENGTH, true);
}

TEST(ConstantsTest, DefaultHostsArePlaceholdersUnderReservedDomains) {
  // The build may configure real hosts; the defaults must never point at a real server.
#ifdef TREL_EXPECT_DEFAULT_HOSTS
  for (const char* url : {WORLD_PR, WORLD_QA, ASIA_PR, ASIA_QA}) {
    const std::string text(url);
    EXPECT_TRUE(text.find(".example.com") != std::string::npos ||
                text.find(".example.net") != std::string::npos)
        << text;
  }
#else
  // Skipping keeps a build with its own hosts from being reported as having passed this check.
  GTEST_SKIP() << "endpoint hosts configured for this build";
#endif
}

}  // namespace
