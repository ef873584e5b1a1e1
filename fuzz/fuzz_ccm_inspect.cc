// Fuzzes `ccm inspect`: any bytes, with or without a CPLC, are read into the model from the
// library's own traced run and rendered as text without an exception or a crash, and the
// explanations hold to that run: when the library refused, exactly one problem decides, first,
// with the library's end code, and none does when it accepted; every line a problem quotes is a
// line the library printed in this run; a cause names another problem, the causes lead to a root
// in fewer steps than there are problems, and the deciding problem's cause is such a root; the
// opening sentence starts with the decision. (The JSON document and
// the HTML map are fuzzed by fuzz_ccm_map: rendering them takes most of the time of a run, and
// this target is meant to be fast.)
//
// Input: a flag byte (bit 0: a CPLC is given), then the CPLC's 42 bytes when it is, then the
// package (at most the largest package the library takes).
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "fuzz_ccm_input.h"
#include "fuzz_support.h"
#include "package/cplc_record.h"
#include "package/format.h"
#include "render/render.h"
#include "trel_host/captured_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ccm::InspectResult result = trel::fuzz::inspectInput(data, size);
  const int32_t endCode = result.verdict.endCode;
  TREL_FUZZ_REQUIRE(result.verdict.commands.size() <= trel::kMaxCommands);

  // The library's own lines, as the host platform captured them (not through the trace).
  std::set<std::string> printed;
  for (const ccm::LibraryLogLine& line : result.verdict.log) printed.insert(line.text);
  size_t decisive = 0;
  for (size_t i = 0; i < result.problems.size(); ++i) {
    const ccm::Problem& problem = result.problems[i];
    if (problem.decisive) {
      ++decisive;
      TREL_FUZZ_REQUIRE(i == 0);
      TREL_FUZZ_REQUIRE(problem.severity == ccm::Severity::kError);
      TREL_FUZZ_REQUIRE(problem.endCode && *problem.endCode == endCode);
    } else {
      TREL_FUZZ_REQUIRE(problem.severity != ccm::Severity::kError);
    }
    for (const std::string& line : problem.log) TREL_FUZZ_REQUIRE(printed.count(line) == 1);
    TREL_FUZZ_REQUIRE(!problem.cause ||
                      (*problem.cause < result.problems.size() && *problem.cause != i));
    // No cycle: the chain from here reaches a problem without a cause.
    size_t at = i;
    size_t steps = 0;
    while (result.problems[at].cause && steps <= result.problems.size()) {
      at = *result.problems[at].cause;
      ++steps;
    }
    TREL_FUZZ_REQUIRE(steps <= result.problems.size());
    if (problem.decisive && problem.cause) {
      TREL_FUZZ_REQUIRE(!result.problems[*problem.cause].cause);
    }
  }
  TREL_FUZZ_REQUIRE(decisive == (endCode == trel::kCcmOk ? 0u : 1u));
  const std::string expected =
      endCode == trel::kCcmOk ? "accepted (0): " : "refused (" + std::to_string(endCode) + "): ";
  TREL_FUZZ_REQUIRE(result.verdict.sentence.rfind(expected, 0) == 0);

  const std::string text = ccm::renderText(result);
  TREL_FUZZ_REQUIRE(!text.empty());
  trelHostLogClear();
  return 0;
}
