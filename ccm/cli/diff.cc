// ccm diff: what differs between two packages in every byte the library reads. Exit status 0
// when they are the same, 1 when they differ, 2 on an error, as diff and cmp answer.
#include "cli/commands.h"

#include <iostream>
#include <memory>

#include "cli/common.h"
#include "model/inspect_package.h"
#include "model/package_diff.h"
#include "render/diff_report.h"

namespace ccm::cli {
namespace {

struct DiffOptions {
  std::string a;
  std::string b;
  PackageTextOptions text;
  CplcOptions cplc;
  bool json = false;
  bool full = false;
};

int diff(const DiffOptions& options) {
  const Bytes a = readPackage(options.a, options.text.form());
  const Bytes b = readPackage(options.b, options.text.form());
  const std::optional<CplcInput> cplc = options.cplc.take();
  const auto day = today();
  // Only the commands the library reads are compared: the models keep no more of them.
  const InspectLimits limits{kDiffedCommands};
  const PackageDiff found = diffPackages(inspectPackage(options.a, a, cplc, day, limits), a,
                                         inspectPackage(options.b, b, cplc, day, limits), b);
  if (options.json) {
    std::cout << renderDiffJson(found).dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  } else {
    std::cout << renderDiffText(found, options.full);
  }
  return found.same() ? kExitOk : kExitRefused;
}

}  // namespace

Command addDiff(CLI::App& app) {
  auto options = std::make_shared<DiffOptions>();
  CLI::App* command = app.add_subcommand(
      "diff",
      "compare two packages in every byte the library reads: the verdicts, the version, each "
      "element's header, the access list, the scenario, each command, the signature");
  command->add_option("A", options->a, "the first package file")->required();
  command->add_option("B", options->b, "the second package file")->required();
  addPackageTextOptions(command, options->text);
  addCplcOptions(command, options->cplc);
  command->add_flag("--json", options->json, "one JSON document instead of text");
  command->add_flag("--full", options->full,
                    "show a changed command whole, not the 16 bytes around its first difference");
  command->footer(
      "Both packages are run with the same CPLC, as one device runs them.\n"
      "Exit status: 0 the same, 1 they differ, 2 usage or input error.\n"
      "Example:\n  ccm diff examples/access-list.bin examples/wrong-device.bin");
  return {command, [options] { return diff(*options); }};
}

}  // namespace ccm::cli
