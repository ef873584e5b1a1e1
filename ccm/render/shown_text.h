// Names from the user (a file's path) in the text output, shown so that a terminal prints them
// and never acts on them.
#ifndef CCM_RENDER_SHOWN_TEXT_H_
#define CCM_RENDER_SHOWN_TEXT_H_

#include <string>
#include <string_view>

namespace ccm {

// shownText answers `text` with what a terminal would act on escaped, as the JSON document
// escapes it: the control characters U+0000 to U+001F as \b \t \n \f \r or \u00XX, and a
// backslash as \\; further U+007F and the C1 controls U+0080 to U+009F as \u00XX, and each byte
// that is not part of well-formed UTF-8 as \xXX (where the JSON document has U+FFFD). Everything
// else stands as it is.
std::string shownText(std::string_view text);

}  // namespace ccm

#endif  // CCM_RENDER_SHOWN_TEXT_H_
