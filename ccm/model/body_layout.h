// Where the body's elements stand in the tree the tool draws: 37 and 38 at the top, 3F50 inside
// 37, the rest inside 3F50, and which of those the metadata parser takes as optional. The tags,
// their order and their names are the library's (trel::kBodyElements in package/format.h); the
// tree is the tool's picture of them (the element tree, explain's words for the layout).
#ifndef CCM_MODEL_BODY_LAYOUT_H_
#define CCM_MODEL_BODY_LAYOUT_H_

#include <cstdint>

#include "package/format.h"

namespace ccm {

// elementDepth answers the depth of a body element in the tree: 0 for the outer element and the
// signature, 1 for the container, 2 for the elements inside it.
constexpr int elementDepth(uint32_t tag) {
  if (tag == trel::kTagOuter || tag == trel::kTagSignature) return 0;
  return tag == trel::kTagContainer ? 1 : 2;
}

// optionalElement answers whether the metadata parser goes on without the element.
constexpr bool optionalElement(uint32_t tag) {
  return tag == trel::kTagAccess || tag == trel::kTagScenario;
}

}  // namespace ccm

#endif  // CCM_MODEL_BODY_LAYOUT_H_
