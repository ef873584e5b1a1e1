// ccm --command-tree (hidden): the subcommands and options as the command line defines them, for
// the build to generate the bash completion and the man page from (ccm/install/). One line per
// command, the root first: its name, then every option name, each option that takes a value
// followed by "=" and what it takes: FILE (a file name), the values it takes joined by "|", or the
// word its help shows (HEX, NAME, ...: nothing to complete). Hidden options (an empty group) are
// left out.
//
//   ccm --help -h --version
//   decode --help -h --hex -q --quiet --cplc=HEX --cplc-file=FILE
//   build ... --length-form=minimal|short|81|82|83|self
#include <iostream>
#include <string>

#include "builder/package_builder.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/help_format.h"

namespace ccm::cli {
namespace {

// What an option takes, as the tree writes it.
std::string valueOf(const CLI::Option* option) {
  if (option->get_expected_max() <= 0) return "";
  if (option->check_lname("length-form")) {
    std::string names;
    for (const char* name : kWrittenFormNames)
      names += (names.empty() ? "" : "|") + std::string(name);
    return "=" + names;
  }
  return "=" + valueWord(option);
}

void printCommand(const CLI::App& command) {
  std::cout << command.get_name();
  for (const CLI::Option* option : command.get_options()) {
    if (option->get_positional() || option->get_group().empty()) continue;
    const std::string value = valueOf(option);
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
