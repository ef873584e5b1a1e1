// The one hex reader of the tests: what it reads, and that a typo in an expected value stops the
// test instead of quietly dropping or misreading a digit.
#include "support/test_bytes.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace trel::testing {
namespace {

TEST(FromHexTest, ReadsDigitPairsInEitherCaseWithSpaces) {
  struct Case {
    const char* text;
    Bytes expected;
  };
  const Case cases[] = {
      {"", {}},
      {"00ff7F", {0x00, 0xFF, 0x7F}},
      {"37 0B 3F50", {0x37, 0x0B, 0x3F, 0x50}},
      {" a b ", {0xAB}},
  };
  for (const Case& c : cases) EXPECT_EQ(fromHex(c.text), c.expected) << '"' << c.text << '"';
}

TEST(FromHexTest, RefusesOddLengthsAndOtherCharacters) {
  for (const char* text : {"0", "abc", "12 3", "0g", "g0", "0x12", "12:34", "1-2", "12\n"}) {
    EXPECT_THROW(fromHex(text), std::invalid_argument) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace trel::testing
