// tracePackage: the package pipeline instantiated with the Tracer. Built into trelagent_trace,
// never into libtrelagent.so.
#include "package/trace.h"

#include "package/package_pipeline.h"
#include "package/tracer.h"

namespace trel {

int32_t tracePackage(PackageCall& call, int32_t packageLength, int32_t cplcLength,
                     TraceObserver& observer) {
  Tracer::Run run(observer);
  return processPackage(call, packageLength, cplcLength, Tracer(run));
}

}  // namespace trel
