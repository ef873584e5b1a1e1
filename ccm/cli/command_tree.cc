// ccm --command-tree (hidden): the subcommands and options as the command line defines them, for
// the build to generate the bash completion and the man page from (ccm/install/). One line per
// command, the root first: its name, then every option name, each option that takes a value
// followed by "=". Hidden options (an empty group) are left out.
//
//   ccm --help -h --version
//   decode --help -h --hex -q --quiet --cplc= --cplc-file=
#include <iostream>
#include <string>

#include "cli/commands.h"
#include "cli/common.h"

namespace ccm::cli {
namespace {

void printCommand(const CLI::App& command) {
  std::cout << command.get_name();
  for (const CLI::Option* option : command.get_options()) {
    if (option->get_positional() || option->get_group().empty()) continue;
    const char* value = option->get_expected_max() > 0 ? "=" : "";
    for (const std::string& name : option->get_lnames()) std::cout << " --" << name << value;
    for (const std::string& name : option->get_snames()) std::cout << " -" << name << value;
  }
  std::cout << "\n";
}

}  // namespace

int printCommandTree(const CLI::App& app) {
  printCommand(app);
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
    printCommand(*command);
  return kExitOk;
}

}  // namespace ccm::cli
