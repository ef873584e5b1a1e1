// Fuzzes the renderings of `ccm inspect` for scripts and browsers: for any bytes, with or without
// a CPLC, the JSON document dumps and parses back to itself, and the map page is written without
// an exception or a crash, is one whole page, and carries the document in its data block, which
// parses back to the very document.
//
// Input: as fuzz_ccm_inspect's.
#include <cstdint>
#include <string>

#include "fuzz_ccm_input.h"
#include "fuzz_support.h"
#include "render/html.h"
#include "render/render.h"
#include "trel_host/captured_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ccm::Bytes package;
  const ccm::InspectResult result = trel::fuzz::inspectInput(data, size, &package);
  const ccm::Json document = ccm::renderJson(result);
  const std::string json = document.dump(-1, ' ', false, ccm::Json::error_handler_t::strict);
  TREL_FUZZ_REQUIRE(ccm::Json::parse(json) == document);
  const std::string page = ccm::renderHtml(document, package);
  TREL_FUZZ_REQUIRE(page.find("</html>") != std::string::npos);
  const std::string open = "id=\"ccm-inspect\">";
  const size_t start = page.find(open);
  TREL_FUZZ_REQUIRE(start != std::string::npos);
  const size_t end = page.find("</script>", start);
  TREL_FUZZ_REQUIRE(end != std::string::npos);
  const std::string block = page.substr(start + open.size(), end - start - open.size());
  // Invalid UTF-8 in the file name is written as U+FFFD; the fuzzer's name is ASCII.
  TREL_FUZZ_REQUIRE(ccm::Json::parse(block) == document);
  trelHostLogClear();
  return 0;
}
