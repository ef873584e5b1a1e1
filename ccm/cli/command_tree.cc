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
//   send ... --format=scriptor|gp
#include "cli/commands.h"

#include <iostream>
#include <span>
#include <string>
#include <string_view>

#include "builder/package_builder.h"
#include "card/transcript_printer.h"
#include "cli/common.h"
#include "cli/help_format.h"

namespace ccm::cli {
namespace {

// The options that take one of a few words, with the words, from the lists their commands read
// them with.
struct Choices {
  std::string_view command;
  std::string_view option;  // its long name
  std::span<const char* const> names;
};
const Choices kChoices[] = {
    {"build", "length-form", kWrittenFormNames},
    {"send", "format", kTranscriptFormNames},
};

// What an option of `command` takes, as the tree writes it.
std::string valueOf(const CLI::App& command, const CLI::Option* option) {
  if (option->get_expected_max() <= 0) return "";
  for (const Choices& choices : kChoices) {
    if (command.get_name() != choices.command || !option->check_lname(std::string(choices.option)))
      continue;
    std::string names;
    for (const char* name : choices.names) names += (names.empty() ? "" : "|") + std::string(name);
    return "=" + names;
  }
  return "=" + valueWord(option);
}

void printCommand(const CLI::App& command) {
  std::cout << command.get_name();
  for (const CLI::Option* option : command.get_options()) {
    if (option->get_positional() || option->get_group().empty()) continue;
    const std::string value = valueOf(command, option);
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
