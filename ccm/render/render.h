// Renderers of the inspect model and of a CPLC breakdown: text for people, JSON for scripts. The
// JSON document is the stable interface (byte strings as upper-case hex); other renderers, such
// as a map of the package, start from it.
#ifndef CCM_RENDER_RENDER_H_
#define CCM_RENDER_RENDER_H_

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "input/cplc_fields.h"
#include "model/inspect_model.h"

namespace ccm {

using Json = nlohmann::ordered_json;

// The JSON documents' format number; it grows when a key changes meaning or goes away.
inline constexpr int kJsonFormat = 2;
// The format of inspect's and diff's documents, which carry the problems: 3 since a deciding
// problem's "cause" names the root it rests on, which may stand after it, and diff compares every
// byte the library reads (docs/ccm.md).
inline constexpr int kInspectJsonFormat = 3;

std::string renderText(const InspectResult& result);
Json renderJson(const InspectResult& result);

// A CPLC on its own (`ccm cplc`).
std::string renderCplcText(const CplcInput& input, const std::vector<CplcField>& fields,
                           const std::string& referenceDate);
Json renderCplcJson(const CplcInput& input, const std::vector<CplcField>& fields,
                    const std::string& referenceDate);

}  // namespace ccm

#endif  // CCM_RENDER_RENDER_H_
