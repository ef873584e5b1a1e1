// ccm cplc: a CPLC field by field, dates read as YDDD.
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "cli/common.h"
#include "render/render.h"

namespace ccm::cli {
namespace {

struct CplcOptionsOfCommand {
  std::vector<std::string> hex;
  bool json = false;
  std::string refDate;
};

int cplc(const CplcOptionsOfCommand& options) {
  const CplcInput input = cplcFromText("CPLC", false, joined(options.hex));
  const auto reference = referenceDay(options.refDate);
  const auto fields = breakDownCplc(input.bytes, reference);
  const std::string day = formatDate(reference);
  if (options.json) {
    std::cout << renderCplcJson(input, fields, day).dump(2) << "\n";
  } else {
    std::cout << renderCplcText(input, fields, day);
  }
  return kExitOk;
}

}  // namespace

Command addCplc(CLI::App& app) {
  auto options = std::make_shared<CplcOptionsOfCommand>();
  CLI::App* command = app.add_subcommand("cplc", "read a CPLC field by field, dates included");
  command->add_option("HEX", options->hex, "the CPLC: 42 bytes in hex, or the GET DATA response as a tool prints it")
      ->required();
  command->add_flag("--json", options->json, "one JSON document instead of text");
  command->add_option("--ref-date", options->refDate,
                      "read dates against this day (YYYY-MM-DD; default today)");
  command->footer("Example:\n  ccm cplc \"$(cat examples/device.cplc)\"");
  return {command, [options] { return cplc(*options); }};
}

}  // namespace ccm::cli
