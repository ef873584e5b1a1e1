// The texts `ccm key` takes: what a Java string can be written as, in UTF-8 or in the modified
// UTF-8 the phone hands the library (U+0000 as C0 80, a character above U+FFFF as its two
// surrogates of three bytes each).
#ifndef CCM_INPUT_KEY_TEXT_H_
#define CCM_INPUT_KEY_TEXT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ccm {

// KeyTextError: where a text stops being either form (the offset of the first byte of the
// sequence that is wrong, from 0) and what is wrong there.
struct KeyTextError {
  size_t offset;
  std::string message;
};

// phoneForm answers the bytes the phone hands the library for `text`: the text itself when it is
// modified UTF-8; for UTF-8, its U+0000 as C0 80 and each four-byte sequence as the two
// surrogates. A text must be one form or the other throughout: well-formed sequences, no
// overlong form but modified UTF-8's C0 80, surrogates only as a high one followed by a low one
// (modified UTF-8). Anything else answers nullopt and fills *error.
std::optional<std::string> phoneForm(std::string_view text, KeyTextError* error);

}  // namespace ccm

#endif  // CCM_INPUT_KEY_TEXT_H_
