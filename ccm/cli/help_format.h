// The help text's form: each option with a word for what it takes (FILE, HEX, N), never CLI11's
// type names ("TEXT", "INT:INT in [0 - 4294967295]") or its lists of excluded options, which the
// descriptions say in words.
#ifndef CCM_CLI_HELP_FORMAT_H_
#define CCM_CLI_HELP_FORMAT_H_

#include <CLI/CLI.hpp>
#include <memory>

namespace ccm::cli {

// helpFormatter answers the formatter every command's help is written with; set it on the app
// before the subcommands are added, so that they take it over.
std::shared_ptr<CLI::Formatter> helpFormatter();

}  // namespace ccm::cli

#endif  // CCM_CLI_HELP_FORMAT_H_
