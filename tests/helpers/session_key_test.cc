// Session key derivation: expected keys are SHA-256 digests computed with openssl over the XOR
// bytes written out by hand, e.g. `perl -e 'print "\x03" x 51' | openssl dgst -sha256`.
#include "helpers/session_key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/test_bytes.h"
#include "trel_host/captured_log.h"

namespace trel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using trel::host::capturedLog;
using trel::host::error;

std::string repeated(std::string_view unit, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += unit;
  return text;
}

const std::string kEAcute = "\xC3\xA9";  // é: two bytes in modified UTF-8

struct KeyCase {
  const char* name;
  std::string first;
  std::string second;
  const char* key;
};

TEST(SessionKeyTest, KeysOfTheDerivationCases) {
  const std::vector<KeyCase> cases = {
      // 51 bytes of 'a' ^ 'b' = 03.
      {"two one-byte texts", "a", "b",
       "d95ef6df9554c1e2113915d7db57870dc1eca39a11de109d925d92e42f1e8b89"},
      // A = 51 bytes, B = 52: 51 bytes of 03 02 03 02 ... 03.
      {"the shorter repetition decides", "a", "bc",
       "7ed67ee66799a1cdacfdd102e50a953301f40bfdd204324fe8bde96f3c1de40b"},
      // 13 copies of 4 bytes: 52 zero bytes.
      {"equal texts", "same", "same",
       "7955cb2de90dd9efc6df9fdbf5f5d10c114f4135a9a6b52db1003be749e32f7a"},
      // Both 50 bytes, each used twice: 100 bytes of '0' ^ 'a', '1' ^ 'b', ...
      {"two 50-byte texts", repeated("0123456789", 5), repeated("abcdefghij", 5),
       "c9944eea573c20b1011b92eaf945769ab094e5d392987b4a738096e3c8dc0600"},
      // 25 two-byte characters are 50 bytes: C3 ^ 78 = BB, A9 ^ 78 = D1, 51 bytes BB D1 ... BB.
      {"25 two-byte characters", repeated(kEAcute, 25), "x",
       "304fb57dc0022c9912b68455dba3324438488356dfb87b9278e9f973ceb51b5d"},
      // A = 52 bytes, B = 51: the first 51 bytes of the alphabet twice, each ^ 'Z'.
      {"26 bytes repeat to 52", "abcdefghijklmnopqrstuvwxyz", "Z",
       "55b376d2cf6c5d33df9b4a65bdcdd573deaff72bfa6989af82c15d14e43e60ac"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    trelHostLogClear();
    std::array<uint8_t, 32> key{};
    ASSERT_TRUE(deriveSessionKey(c.first, c.second, key));
    EXPECT_EQ(Bytes(key.begin(), key.end()), fromHex(c.key));
    std::array<uint8_t, 32> swapped{};
    ASSERT_TRUE(deriveSessionKey(c.second, c.first, swapped));
    EXPECT_EQ(swapped, key) << "swapping the texts must give the same key";
    EXPECT_THAT(capturedLog(), IsEmpty());
  }
}

TEST(SessionKeyTest, EmptyAndOverlongTextsAreRefused) {
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"first empty", "", "a", "invalid parameter: 2"},
      {"second empty", "a", "", "invalid parameter: 2"},
      {"an empty text is named before an overlong one", std::string(51, 'a'), "",
       "invalid parameter: 2"},
      {"51 bytes", std::string(51, 'a'), "b", "invalid parameter: 3"},
      {"second of 51 bytes", "a", std::string(51, 'b'), "invalid parameter: 3"},
      {"26 two-byte characters are 52 bytes", repeated(kEAcute, 26), "x", "invalid parameter: 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trelHostLogClear();
    std::array<uint8_t, 32> key{};
    EXPECT_FALSE(deriveSessionKey(c.first, c.second, key));
    EXPECT_THAT(capturedLog(), ElementsAre(error(c.message)));
  }
}

}  // namespace
}  // namespace trel::testing
