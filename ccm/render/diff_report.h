// `ccm diff`'s renderers: text for people, one JSON document for scripts. Both open with what the
// two runs decided: "A accepted, B refused -101: the file ends at byte 855 of ...".
#ifndef CCM_RENDER_DIFF_REPORT_H_
#define CCM_RENDER_DIFF_REPORT_H_

#include <string>

#include "model/package_diff.h"
#include "render/render.h"

namespace ccm {

// renderDiffText shows a changed command's bytes around its first difference (16 of them), or
// whole with `full`.
std::string renderDiffText(const PackageDiff& diff, bool full = false);
Json renderDiffJson(const PackageDiff& diff);

}  // namespace ccm

#endif  // CCM_RENDER_DIFF_REPORT_H_
