// `ccm diff`'s renderers: text for people, one JSON document for scripts.
#ifndef CCM_RENDER_DIFF_H_
#define CCM_RENDER_DIFF_H_

#include <string>

#include "model/diff.h"
#include "render/render.h"

namespace ccm {

std::string renderDiffText(const PackageDiff& diff);
Json renderDiffJson(const PackageDiff& diff);

}  // namespace ccm

#endif  // CCM_RENDER_DIFF_H_
