// inspectPackage: the package as the library reads it, element by element and command by command,
// every place where the library would refuse it or read zeros past the data, and the verdict of
// the library's own pipeline run on it.
#ifndef CCM_MODEL_INSPECT_H_
#define CCM_MODEL_INSPECT_H_

#include <chrono>
#include <optional>
#include <string>

#include "model/inspect_model.h"

namespace ccm {

// The largest package the library takes (version byte and body).
inline constexpr size_t kMaxPackageBytes = 92160;

// inspectPackage reads `package` (at most kMaxPackageBytes) with the library's own element reader
// and command decoder, keeps going after every problem, and runs the library's pipeline on it
// (with the CPLC when given) for the verdict. Dates in CPLCs are read against `reference`.
InspectResult inspectPackage(const std::string& source, const Bytes& package,
                             const std::optional<CplcInput>& cplc,
                             std::chrono::year_month_day reference);

// tagName writes a tag as the library's log does: 0037, 3F50.
std::string tagName(uint32_t tag);

}  // namespace ccm

#endif  // CCM_MODEL_INSPECT_H_
