// Texts from outside the tool (a file's name, a log's lines, a reader's name, a card's or the
// system's words) in the text output and on stderr, shown so that a terminal prints them and
// never acts on them. Every such text goes through shownText; the JSON documents carry the texts
// as they are.
#ifndef CCM_INPUT_SHOWN_TEXT_H_
#define CCM_INPUT_SHOWN_TEXT_H_

#include <string>
#include <string_view>

namespace ccm {

// shownText answers `text` with what a terminal would act on escaped, as the JSON document
// escapes it: the control characters U+0000 to U+001F as \b \t \n \f \r or \u00XX, and a
// backslash as \\; further U+007F and the C1 controls U+0080 to U+009F as \u00XX, the
// bidirectional controls U+202A to U+202E and U+2066 to U+2069 as \u202a and the like, and each
// byte that is not part of well-formed UTF-8 as \xXX (where the JSON document has U+FFFD).
// Everything else stands as it is.
std::string shownText(std::string_view text);

}  // namespace ccm

#endif  // CCM_INPUT_SHOWN_TEXT_H_
