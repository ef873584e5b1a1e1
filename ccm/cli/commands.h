// The subcommands of ccm. Each lives in a file of its own that defines its add function: it adds
// the subcommand with its options to the app and answers what to run when the user gives it.
#ifndef CCM_CLI_COMMANDS_H_
#define CCM_CLI_COMMANDS_H_

#include <CLI/CLI.hpp>
#include <functional>

namespace ccm::cli {

// Command: one subcommand as added to the app. `run` is called after parsing when the user gave
// it; it answers the exit status and may throw InputError.
struct Command {
  CLI::App* app;
  std::function<int()> run;
};

using AddCommand = Command (*)(CLI::App& app);

Command addDecode(CLI::App& app);   // decode.cc
Command addInspect(CLI::App& app);  // inspect.cc
Command addBuild(CLI::App& app);    // build.cc
Command addCplc(CLI::App& app);     // cplc.cc
Command addKey(CLI::App& app);      // key.cc
Command addReaders(CLI::App& app);  // readers.cc
Command addSend(CLI::App& app);     // send.cc
Command addExplain(CLI::App& app);  // explain.cc
Command addDiff(CLI::App& app);     // diff.cc

// Every subcommand, in the order that `ccm --help` lists them. A new subcommand is a new file,
// its declaration above and its entry here.
inline constexpr AddCommand kCommands[] = {addDecode,  addInspect, addBuild, addCplc,
                                           addKey,     addReaders, addSend,  addExplain,
                                           addDiff};

// printVersion writes what --version shows (version.cc).
int printVersion();

// printCommandTree writes the hidden --command-tree: every command's options (command_tree.cc).
int printCommandTree(const CLI::App& app);

}  // namespace ccm::cli

#endif  // CCM_CLI_COMMANDS_H_
