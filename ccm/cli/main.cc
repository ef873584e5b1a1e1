// ccm: decode, inspect, build and explain script packages and CPLC records with the library's own
// code. Results go to stdout, diagnostics to stderr; exit status 0 for success, 1 when the library
// refuses, 2 for a usage or input error. Each subcommand lives in a file of its own (commands.h).
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/help_format.h"
#include "cli/standard_streams.h"
#include "input/shown_text.h"

namespace {

using namespace ccm::cli;

int run(int argc, char** argv) {
  CLI::App app{
      "ccm: decode, inspect, build, compare and send script packages, and explain what the "
      "library logged, with the library's own code",
      "ccm"};
  app.formatter(helpFormatter());
  app.footer(
      "Exit status: 0 success, 1 the library (or a card) refuses, 2 usage or input error, or no\n"
      "way to a card.\n"
      "Example:\n  ccm inspect examples/access-list.bin --cplc-file examples/device.cplc");
  bool showVersion = false;
  app.add_flag("--version", showVersion, "the library version, its endpoints and libcrypto");
  bool showTree = false;  // for the build's bash completion and man page (command_tree.cc)
  app.add_flag("--command-tree", showTree)->group("");

  std::vector<Command> commands;
  for (const AddCommand add : kCommands) commands.push_back(add(app));

  // The help that a usage error points to: the subcommand's own, once it was given.
  const auto help = [&] {
    for (const Command& command : commands) {
      if (command.app->parsed()) return "ccm " + command.app->get_name() + " --help";
    }
    return std::string("ccm --help");
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& call) {
    return app.exit(call);
  } catch (const CLI::CallForAllHelp& call) {
    return app.exit(call);
  } catch (const CLI::ParseError& error) {
    // CLI11's sentence in the tool's one-line form; it quotes the arguments given.
    const std::string where = help();
    const std::string command =
        where == "ccm --help" ? std::string() : where.substr(4, where.size() - 11) + ": ";
    std::cerr << "ccm: " << command << ccm::shownText(usageMessage(error)) << " (see " << where
              << ")\n";
    return kExitUsage;
  }

  try {
    if (showTree) return printCommandTree(app);
    if (showVersion) return printVersion();
    for (const Command& command : commands) {
      if (*command.app) return command.run();
    }
  } catch (const InputError& error) {
    // The message may quote a name the user gave: shown so that it cannot drive the terminal. A
    // usage error points to the subcommand's help.
    std::cerr << "ccm: " << ccm::shownText(error.message);
    if (error.usage) std::cerr << " (see " << help() << ")";
    std::cerr << "\n";
    return kExitUsage;
  }
  std::string names;
  for (size_t i = 0; i < commands.size(); ++i) {
    names += (i == 0 ? "" : i + 1 == commands.size() ? " or " : ", ") + commands[i].app->get_name();
  }
  std::cerr << "ccm: give a command: " << names << " (see ccm --help)\n";
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing is written past this guard's end: its finish() says whether all output arrived.
  ccm::CheckedStreams streams;
  return streams.finish(run(argc, argv));
}
