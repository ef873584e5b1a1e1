#include "ccm/package_pipeline.h"

namespace trel {

template int32_t processPackage(PackageCall&, int32_t, int32_t, NoTrace);

int32_t processPackage(PackageCall& call, int32_t packageLength, int32_t cplcLength) {
  NoTrace none;
  return processPackage(call, packageLength, cplcLength, none);
}

}  // namespace trel
