// What every subcommand of ccm shares: exit statuses, input errors, and reading packages, hex
// files, CPLCs and reference days from the command line.
#ifndef CCM_CLI_COMMON_H_
#define CCM_CLI_COMMON_H_

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "input/cplc_fields.h"
#include "input/hex.h"
#include "model/pipeline_run.h"

namespace ccm::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitUsage = 2;

// Text files (hex packages, CPLCs, command lists) larger than this are refused unread.
inline constexpr size_t kMaxTextFile = 16 * 1024 * 1024;

// InputError: one line on stderr and exit status 2. A usage error (options that do not go
// together, a value none of the forms) also names the subcommand's help.
struct InputError {
  std::string message;
  bool usage = false;
};

// fail throws InputError with `message`; failUsage, a usage error.
[[noreturn]] void fail(const std::string& message);
[[noreturn]] void failUsage(const std::string& message);

// joined writes the parts with one space between them.
std::string joined(const std::vector<std::string>& parts);

// hexArgument reads a hex argument; `what` names it in the error.
Bytes hexArgument(const std::string& what, const std::string& text);

// hexFile reads a file of hex text: every line's bytes in order; '#' comments and blank lines are
// allowed.
Bytes hexFile(const std::string& path, size_t limit);

// How a package file holds the package.
enum class PackageText { kBytes, kHex, kBase64 };

// readPackage reads a package file ("-" for standard input), as bytes, hex text or base64. A file
// read as bytes that looks like hex text or base64 gets a hint on stderr.
Bytes readPackage(const std::string& path, PackageText form);

// The --hex and --base64 flags of a subcommand that reads a package; `form` is what they say.
struct PackageTextOptions {
  bool hex = false;
  bool base64 = false;
  PackageText form() const;
};
void addPackageTextOptions(CLI::App* command, PackageTextOptions& options);

// CardRefusal: the text is read, and it holds the card's refusal to answer a CPLC (ccm cplc: exit
// status 1, as when the card in a reader refuses).
struct CardRefusal {
  std::string message;
};

// cplcFromText reads a CPLC from text in any of its forms (input/cplc_text.h): an argument, or
// with `isFile` the content of the file `what`; `what` names the input in the error. A text that
// holds no CPLC is an InputError, or a CardRefusal when `refusalOfItsOwn` and the card refused.
CplcInput cplcFromText(const std::string& what, bool isFile, const std::string& text,
                       bool refusalOfItsOwn = false);

// The --cplc and --cplc-file options of a subcommand.
struct CplcOptions {
  std::string hex;
  std::string file;

  std::optional<CplcInput> take() const;
};

void addCplcOptions(CLI::App* command, CplcOptions& options);

// referenceDay reads --ref-date (YYYY-MM-DD); today when it is empty.
std::chrono::year_month_day referenceDay(const std::string& text);

// writeOutput makes the output file at `path` hold `bytes` (writeOutputFile, cli/output_file.h);
// a failure is an input error naming the path. It answers whether that file is the one standard
// output is open on (/dev/stdout and the like): then nothing else may go to standard output.
bool writeOutput(const std::string& path, std::span<const uint8_t> bytes);

// printLog writes the library's lines to stderr in logcat's brief form.
void printLog(const std::vector<LibraryLogLine>& log, bool errorsOnly);

}  // namespace ccm::cli

#endif  // CCM_CLI_COMMON_H_
