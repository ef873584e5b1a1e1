// Which bytes the JNI string functions accept as modified UTF-8.
#include "base/modified_utf8.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/test_bytes.h"

namespace trel::testing {
namespace {

TEST(ModifiedUtf8Test, AcceptsShortestFormsOfOneToThreeBytes) {
  const std::vector<Bytes> texts = {
      {},
      bytesOf("4790507247"),
      {0x01, 0x7F},                          // lowest and highest one-byte characters
      {0xC0, 0x80},                          // U+0000 as modified UTF-8 writes it
      {0xC2, 0x80, 0xDF, 0xBF},              // U+0080, U+07FF
      {0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF},  // U+0800, U+FFFF
      {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80},  // U+1F600 as a surrogate pair
  };
  for (const Bytes& text : texts) {
    EXPECT_TRUE(isModifiedUtf8(text)) << ::testing::PrintToString(text);
  }
}

TEST(ModifiedUtf8Test, RefusesWhatAVirtualMachineMayAbortOn) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"a zero byte", {'a', 0x00, 'b'}},
      {"a lone continuation byte", {0x80}},
      {"a continuation byte after a full character", {0xC3, 0xA9, 0xA9}},
      {"a two-byte character cut short", {0xC3}},
      {"a three-byte character cut short", {0xE2, 0x82}},
      {"a three-byte character whose last byte is no continuation", {0xE2, 0x82, 'a'}},
      {"a four-byte form", {0xF0, 0x9F, 0x98, 0x80}},
      {"FF", {0xFF}},
      {"overlong U+0000 other than C0 80", {0xC0, 0x81}},
      {"overlong two-byte form", {0xC1, 0xBF}},
      {"overlong three-byte form", {0xE0, 0x9F, 0xBF}},
  };
  for (const Case& c : cases) EXPECT_FALSE(isModifiedUtf8(c.bytes)) << c.name;
}

}  // namespace
}  // namespace trel::testing
