// inspectPackage: the package as the library read it in its own run, element by element and
// command by command, from the trace the library reports of that run: the check that refused it,
// the zeros it read past the data, the commands it walked, and the lines it printed.
#ifndef CCM_MODEL_INSPECT_PACKAGE_H_
#define CCM_MODEL_INSPECT_PACKAGE_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "model/inspect_model.h"
#include "package/format.h"

namespace ccm {

// The largest package the library takes (version byte and body).
inline constexpr size_t kMaxPackageBytes = trel::kMaxPackageLength;

// How much of a stream the model holds: `maxCommands` commands (each with its problems), and of
// the rest only their number. ccm diff keeps the 1000 that the library reads, so that its memory
// stays linear in the packages' sizes.
struct InspectLimits {
  size_t maxCommands = SIZE_MAX;
};

// inspectPackage runs the library's pipeline on `package` (at most kMaxPackageBytes; with the
// CPLC when given) with its trace, and makes the model from what the library reported. Only what
// the library does not decide is the tool's: bytes it never reads, the commands of a stream it
// never walked (decoded with its own decoder), APDU headers, CPLC dates. Dates in CPLCs are read
// against `reference`.
InspectResult inspectPackage(const std::string& source, const Bytes& package,
                             const std::optional<CplcInput>& cplc,
                             std::chrono::year_month_day reference, InspectLimits limits = {});

}  // namespace ccm

#endif  // CCM_MODEL_INSPECT_PACKAGE_H_
