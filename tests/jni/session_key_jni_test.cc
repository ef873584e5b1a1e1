// jniGenSessionKey's failure paths, including those a real VM cannot be made to produce on
// demand: no array, no characters. Nothing is left held and no exception pending.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_jni_env.h"
#include "support/test_bytes.h"
#include "trel_host/captured_log.h"
#include "trelagent_jni.h"

namespace trel::testing {
namespace {

using ::testing::ElementsAre;
using trel::host::capturedLog;
using trel::host::error;

// One row of the failure table. A row injects a single fault or a single bad text and leaves its
// other fields harmless, so the expected message can only come from that fault.
struct Case {
  const char* name;
  bool failArray;
  // Counts from 1: 1 fails the fetch for the first text, 2 the one for the second, and 0 fails
  // none.
  int failCharsCall;
  bool nullFirst;
  const char* first;
  const char* message;
};

TEST(SessionKeyJniTest, EveryFailureIsNullWithNothingLeftBehind) {
  const Case cases[] = {
      {"no array", true, 0, false, "a", "jbyteArray allocation failed!"},
      {"a null text", false, 0, true, "a", "invalid parameter: 1"},
      {"no characters for the first text", false, 1, false, "a", "memory allocation failed!"},
      {"no characters for the second text", false, 2, false, "a", "memory allocation failed!"},
      {"an empty text", false, 0, false, "", "invalid parameter: 2"},
      {"a 51-byte text", false, 0, false, "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijk",
       "invalid parameter: 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake per row keeps one row's injected failure and held references out of the next.
    FakeJni fake;
    fake.failNewByteArray = c.failArray;
    fake.failUtfCharsCall = c.failCharsCall;
    // ElementsAre below wants exactly one line, so what the previous row logged must go first.
    trelHostLogClear();
    EXPECT_EQ(
        Java_com_trel_android_agent_JniUtils_jniGenSessionKey(
            fake.env(), nullptr, c.nullFirst ? nullptr : fake.string(c.first), fake.string("b")),
        nullptr);
    EXPECT_THAT(capturedLog(), ElementsAre(error(c.message)));
    EXPECT_TRUE(fake.nothingLeftBehind()) << "the result array must be deleted";
  }
}

// 'a' is 0x61 and 'b' is 0x62; their XOR is 0x03, the byte repeated 51 times in the hashed input.
// Comparing whole arrays also pins the length to the 32 bytes of a SHA-256 digest.
TEST(SessionKeyJniTest, KeyFillsTheWholeArray) {
  FakeJni fake;
  jbyteArray key = Java_com_trel_android_agent_JniUtils_jniGenSessionKey(
      fake.env(), nullptr, fake.string("a"), fake.string("b"));
  ASSERT_NE(key, nullptr);
  // perl -e 'print "\x03" x 51' | openssl dgst -sha256
  EXPECT_EQ(fake.bytesOf(key),
            fromHex("d95ef6df9554c1e2113915d7db57870dc1eca39a11de109d925d92e42f1e8b89"));
  EXPECT_TRUE(fake.nothingLeftBehind({key}));
}

}  // namespace
}  // namespace trel::testing
