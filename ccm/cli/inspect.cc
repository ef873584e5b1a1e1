// ccm inspect: the package as the library reads it, as text or JSON, and optionally its map.
#include "cli/commands.h"

#include <iostream>
#include <memory>

#include "cli/common.h"
#include "model/inspect_package.h"
#include "render/html.h"
#include "render/render.h"

namespace ccm::cli {
namespace {

struct InspectOptions {
  std::string package;
  PackageTextOptions text;
  bool json = false;
  bool strict = false;
  std::optional<std::string> html;  // --html given, perhaps empty
  std::string refDate;
  CplcOptions cplc;
};

int inspect(const InspectOptions& options) {
  if (options.html && options.html->empty()) failUsage("--html: the file name is empty");
  const bool pageToStdout = options.html && *options.html == "-";
  if (pageToStdout && options.json) {
    failUsage("--html - and --json: both would write standard output");
  }
  const Bytes package = readPackage(options.package, options.text.form());
  const std::optional<CplcInput> cplc = options.cplc.take();
  const auto reference = referenceDay(options.refDate);
  const InspectResult result = inspectPackage(options.package, package, cplc, reference);
  const Json document = renderJson(result);
  if (options.html) {
    const std::string page = renderHtml(document, package);
    if (pageToStdout) {
      // The map takes standard output in place of the report; main checks the write.
      std::cout << page;
      return result.verdict.endCode == 0 ? kExitOk : kExitRefused;
    }
    // A name of the file standard output is open on (/dev/stdout, /dev/fd/1, the file `>` made),
    // told from the descriptor the write opened: the map has taken standard output, as with -.
    if (writeOutput(*options.html, {reinterpret_cast<const uint8_t*>(page.data()), page.size()})) {
      if (options.json) {
        fail(*options.html + " is standard output, where --json would write too: the map is " +
             "written there, the JSON document is not");
      }
      return result.verdict.endCode == 0 ? kExitOk : kExitRefused;
    }
  }
  if (options.json) {
    // A file name need not be UTF-8: such bytes come out as U+FFFD, as in the map.
    std::cout << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    std::cout << renderText(result);
  }
  if (result.verdict.endCode != 0) return kExitRefused;
  // --strict: a warning is something the device gets other than the package says (a card refuses
  // such a command); only a package without one passes.
  if (options.strict) {
    for (const Problem& problem : result.problems) {
      if (problem.severity == Severity::kWarning) return kExitRefused;
    }
  }
  return kExitOk;
}

}  // namespace

Command addInspect(CLI::App& app) {
  auto options = std::make_shared<InspectOptions>();
  CLI::App* command = app.add_subcommand(
      "inspect", "show the package as a tree with offsets, its commands and every problem");
  command->add_option("PACKAGE", options->package, "the package file")->required();
  addPackageTextOptions(command, options->text);
  command->add_flag("--json", options->json, "one JSON document instead of text");
  command->add_flag("--strict", options->strict,
                    "exit 1 also when a warning stands (the card refuses a command), for CI");
  command->add_option("--html", options->html,
                      "also write the map of the package, one self-contained HTML page; - (or "
                      "another name of standard output) for standard output, in place of the "
                      "report");
  command->add_option("--ref-date", options->refDate,
                      "read CPLC dates against this day (YYYY-MM-DD; default today)");
  addCplcOptions(command, options->cplc);
  command->footer(
      "Exit status: 0 the library accepts the package, 1 it refuses it (with --strict: or a\n"
      "warning stands), 2 usage or input error.\n"
      "Example:\n  ccm inspect examples/wrong-device.bin --json\n"
      "  ccm inspect examples/access-list.bin --cplc-file examples/device.cplc --html map.html");
  return {command, [options] { return inspect(*options); }};
}

}  // namespace ccm::cli
