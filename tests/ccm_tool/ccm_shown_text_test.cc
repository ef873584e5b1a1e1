// shownText, the one escaping of every outside text the tool shows: each case's bytes and what a
// terminal must be given instead, written out by hand.
#include <gtest/gtest.h>

#include <string>

#include "input/shown_text.h"

namespace ccm {
namespace {

TEST(ShownText, WhatATerminalActsOnIsEscapedAndNothingElse) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text", "install.txt", "install.txt"},
      {"UTF-8 stays: e acute, a CJK character, an emoji", "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80",
       "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80"},
      {"an escape sequence that sets the title", "\x1b]0;owned\x07", "\\u001b]0;owned\\u0007"},
      {"NUL, the named controls, a backslash", std::string("a\0b\b\t\n\f\r\\", 9),
       "a\\u0000b\\b\\t\\n\\f\\r\\\\"},
      {"DEL and the C1 controls U+0080 and U+009B (CSI)", "\x7f\xc2\x80\xc2\x9b",
       "\\u007f\\u0080\\u009b"},
      {"U+00A0, the first character past C1, stays", "\xc2\xa0", "\xc2\xa0"},
      {"the right-to-left override U+202E", "evil\xe2\x80\xaetxt.exe", "evil\\u202etxt.exe"},
      {"the embeddings and overrides U+202A to U+202E",
       "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
       "\\u202a\\u202b\\u202c\\u202d\\u202e"},
      {"the isolates U+2066 to U+2069", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
       "\\u2066\\u2067\\u2068\\u2069"},
      {"their neighbours U+2029, U+202F, U+2065 and U+206A stay",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      {"bytes that are no UTF-8: a lone C1 byte, a cut sequence, an overlong form, a surrogate",
       "\x9b|\xe2\x80|\xc0\xaf|\xed\xa0\x80", "\\x9B|\\xE2\\x80|\\xC0\\xAF|\\xED\\xA0\\x80"},
      {"an override cut short is no character", "\xe2\x80", "\\xE2\\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shownText(c.text), c.shown);
  }
}

}  // namespace
}  // namespace ccm
