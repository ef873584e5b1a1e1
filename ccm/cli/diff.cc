// ccm diff: what differs between two packages as the library reads them. Exit status 0 when they
// are the same, 1 when they differ, 2 on an error, as diff and cmp answer.
#include "model/diff.h"

#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "cli/common.h"
#include "model/inspect.h"
#include "render/diff.h"

namespace ccm::cli {
namespace {

struct DiffOptions {
  std::string a;
  std::string b;
  PackageTextOptions text;
  bool json = false;
};

// Both packages are read with the same text form and inspected without a CPLC, so neither setting
// can cause a difference between them. The raw bytes go to diffPackages along with each
// inspection.
int diff(const DiffOptions& options) {
  const Bytes a = readPackage(options.a, options.text.form());
  const Bytes b = readPackage(options.b, options.text.form());
  // Taken once for both: two calls on either side of midnight would inspect the packages against
  // different days.
  const auto day = today();
  const PackageDiff found = diffPackages(inspectPackage(options.a, a, std::nullopt, day), a,
                                         inspectPackage(options.b, b, std::nullopt, day), b);
  if (options.json) {
    // By default dump throws on a string that is not UTF-8; with replace such bytes become U+FFFD
    // and the document is still written.
    std::cout << renderDiffJson(found).dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  } else {
    std::cout << renderDiffText(found);
  }
  // Differing is no refusal, but it shares the exit status, 1, that scripts expect from a
  // comparison.
  return found.same() ? kExitOk : kExitRefused;
}

}  // namespace

Command addDiff(CLI::App& app) {
  auto options = std::make_shared<DiffOptions>();
  CLI::App* command = app.add_subcommand(
      "diff", "compare two packages: elements, commands, access entries, scenario, signature");
  command->add_option("A", options->a, "the first package file")->required()->type_name("FILE");
  command->add_option("B", options->b, "the second package file")->required()->type_name("FILE");
  addPackageTextOptions(command, options->text);
  command->add_flag("--json", options->json, "one JSON document instead of text");
  command->footer(
      "Exit status: 0 the same, 1 they differ, 2 usage or input error.\n"
      "Example:\n  ccm diff examples/access-list.bin examples/wrong-device.bin");
  return {command, [options] { return diff(*options); }};
}

}  // namespace ccm::cli
