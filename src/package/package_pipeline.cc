#include "package/package_pipeline.h"

#include "package/package_pipeline_impl.h"

namespace trel {

template int32_t processPackage(PackageCall&, int32_t, int32_t, NoTrace);

}  // namespace trel
