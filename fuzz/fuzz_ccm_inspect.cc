// Fuzzes `ccm inspect`: any bytes, with or without a CPLC, are read into the model and rendered as
// text, JSON and the HTML map without an exception or a crash, and the end code the model's
// problems lead to is the one the library's own run answered.
//
// Input: a flag byte (bit 0: a CPLC is given), then the CPLC's 42 bytes when it is, then the
// package (at most the largest package the library takes).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "ccm/cplc_record.h"
#include "fuzz_support.h"
#include "model/inspect.h"
#include "render/html.h"
#include "render/render.h"
#include "trel_host/captured_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each run is one tool process: the CPLC record starts empty.
  trel::resetCplcRecordForTesting();
  trel::fuzz::FuzzInput input(data, size);
  const bool withCplc = (input.byte() & 1) != 0;
  std::optional<ccm::CplcInput> cplc;
  if (withCplc) {
    const auto bytes = input.take(42);
    ccm::Bytes cplcBytes(bytes.begin(), bytes.end());
    cplcBytes.resize(42);
    cplc = ccm::CplcInput{ccm::CplcSource::kBare, cplcBytes};
  }
  const auto rest = input.take(ccm::kMaxPackageBytes);
  const ccm::Bytes package(rest.begin(), rest.end());

  const std::chrono::year_month_day reference{std::chrono::year(2026), std::chrono::month(12),
                                              std::chrono::day(24)};
  const ccm::InspectResult result = ccm::inspectPackage("fuzz.bin", package, cplc, reference);
  TREL_FUZZ_REQUIRE(result.expectedEndCode == result.verdict.endCode);
  TREL_FUZZ_REQUIRE(result.verdict.commands.size() <= 1000);

  const std::string text = ccm::renderText(result);
  TREL_FUZZ_REQUIRE(!text.empty());
  const ccm::Json document = ccm::renderJson(result);
  const std::string json = document.dump(-1, ' ', false, ccm::Json::error_handler_t::strict);
  TREL_FUZZ_REQUIRE(ccm::Json::parse(json) == document);
  const std::string page = ccm::renderHtml(document, package);
  TREL_FUZZ_REQUIRE(page.find("</html>") != std::string::npos);

  trelHostLogClear();
  return 0;
}
