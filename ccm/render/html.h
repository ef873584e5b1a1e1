// The map of a package (`ccm inspect --html`): one self-contained HTML page that draws the element
// tree, a hex and ASCII view coloured per element, the problems, the commands and the access
// control list. It is a second rendering of the JSON document (render/render.h), which it carries
// whole: the page's own script draws everything from that document and the package's bytes, so the
// page and `--json` cannot disagree.
#ifndef CCM_RENDER_HTML_H_
#define CCM_RENDER_HTML_H_

#include <string>

#include "input/hex.h"
#include "render/render.h"

namespace ccm {

// The page's template, style sheet and script (ccm/html/), built into the tool.
extern const char kMapTemplate[];
extern const char kMapStyle[];
extern const char kMapScript[];

// renderHtml writes the page for `document` (what renderJson made of the package) and `package`
// (the bytes it was made from). The page loads nothing from anywhere: its style, script, data and
// bytes are inside it, and its content security policy forbids every fetch.
std::string renderHtml(const Json& document, const Bytes& package);

// jsonForScriptBlock writes `document` as JSON that can stand inside a <script> block: every '<',
// '>' and '&' is written as a \u escape, so no text in it (a file name such as "</script>") can end
// the block. JSON.parse reads it back unchanged. Invalid UTF-8 is written as U+FFFD.
std::string jsonForScriptBlock(const Json& document);

}  // namespace ccm

#endif  // CCM_RENDER_HTML_H_
