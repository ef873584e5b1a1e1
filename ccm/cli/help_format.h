// The help text's form: each option with a word for what it takes (FILE, HEX, N), never CLI11's
// type names ("TEXT", "INT:INT in [0 - 4294967295]") or its lists of excluded options, which the
// descriptions say in words; and the one-line form of a usage error, in the tool's words instead
// of CLI11's ("The following argument was not expected").
#ifndef CCM_CLI_HELP_FORMAT_H_
#define CCM_CLI_HELP_FORMAT_H_

#include <CLI/CLI.hpp>
#include <memory>

namespace ccm::cli {

// helpFormatter answers the formatter every command's help is written with; set it on the app
// before the subcommands are added, so that they take it over.
std::shared_ptr<CLI::Formatter> helpFormatter();

// valueWord answers the word for what `option` takes, as its help shows it: "FILE", "HEX", "N",
// "FORM" ("VALUE" for one the table does not know); "" for a flag or a positional.
std::string valueWord(const CLI::Option* option);

// usageMessage says what a parse error found, in the tool's words and without the "ccm: " and
// the pointer to the help that the caller adds: "unexpected argument: foo", "--out is missing",
// "--cplc needs a value".
std::string usageMessage(const CLI::ParseError& error);

}  // namespace ccm::cli

#endif  // CCM_CLI_HELP_FORMAT_H_
