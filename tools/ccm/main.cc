// ccm: decode, inspect, build and explain script packages and CPLC records with the library's own
// code. Results go to stdout, diagnostics to stderr; exit status 0 for success, 1 when the library
// refuses, 2 for a usage or input error.
#include <openssl/crypto.h>
#include <openssl/opensslv.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cplc.h"
#include "file_input.h"
#include "helpers/session_key.h"
#include "hex_input.h"
#include "inspect.h"
#include "package_builder.h"
#include "pipeline_run.h"
#include "render.h"
#include "render_html.h"
#include "trel_host/captured_log.h"
#include "trelagent.h"

namespace {

// The commands themselves return only kExitOk or kExitRefused. kExitUsage is returned by main: for
// a parse error, for an InputError thrown below a command, and when no command was given.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

// Text files (hex packages, CPLCs, command lists) larger than this are refused unread.
constexpr size_t kMaxTextFile = 16 * 1024 * 1024;

// InputError: one line on stderr and exit status 2.
struct InputError {
  // Holds no "ccm: " prefix and no newline; main adds both when it catches the error.
  std::string message;
};

// Never returns. Callers write `if (!x) fail(...)` and dereference x on the next line, so a
// version that came back would let them read an empty optional.
void fail(const std::string& message) { throw InputError{message}; }

// Puts one space between the parts. The separator depends on the text so far, not on the position,
// so empty parts at the front leave no leading space.
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
  return text;
}

// `what` names the argument in the message, since a column alone would not tell which of several
// hex arguments is wrong: a bad second APDU reads "command 2: column 5: ...".
ccm::Bytes hexArgument(const std::string& what, const std::string& text) {
  ccm::HexError error;
  std::optional<ccm::Bytes> bytes = ccm::parseHex(text, &error);
  if (!bytes) fail(what + ": column " + std::to_string(error.column) + ": " + error.message);
  return *bytes;
}

// Hex text of a file: every line's bytes in order; '#' comments and blank lines are allowed.
ccm::Bytes hexFile(const std::string& path, size_t limit) {
  std::string reason;
  // The limit counts bytes of text, comments and line ends included, not the decoded bytes;
  // readPackage checks the decoded size itself.
  const std::optional<std::string> text = ccm::readWholeFile(path, limit, &reason);
  if (!text) fail(path + ": " + reason);
  ccm::HexFileError error;
  const auto lines = ccm::parseHexLines(*text, &error);
  if (!lines) {
    fail(path + ":" + std::to_string(error.line) + ":" + std::to_string(error.column) + ": " +
         error.message);
  }
  ccm::Bytes bytes;
  // Line boundaries vanish here, so a package or CPLC may be wrapped after whichever byte suits.
  // build needs one command per line and therefore calls parseHexLines itself.
  for (const ccm::HexLine& line : *lines)
    bytes.insert(bytes.end(), line.bytes.begin(), line.bytes.end());
  return bytes;
}

ccm::Bytes readPackage(const std::string& path, bool hex) {
  ccm::Bytes bytes;
  if (hex) {
    bytes = hexFile(path, kMaxTextFile);
  } else {
    std::string reason;
    // For a binary file the text is the package itself, so the package limit can already be
    // applied while reading.
    const std::optional<std::string> raw = ccm::readWholeFile(path, ccm::kMaxPackageBytes, &reason);
    if (!raw) fail(path + ": " + reason);
    bytes.assign(raw->begin(), raw->end());
  }
  // Needed for hex input above all: kMaxTextFile allows 16 MiB of text, which can decode to far
  // more than a package may hold. The message spells the limit out as a number, so it has to
  // change together with kMaxPackageBytes.
  if (bytes.size() > ccm::kMaxPackageBytes) {
    fail(path + ": " + std::to_string(bytes.size()) +
         " bytes; a package has at most 92160 (version byte and body)");
  }
  return bytes;
}

// Turns a refusal by takeCplc into an InputError. `what` is the option or file the bytes came
// from. The result keeps the source beside the bytes, which decode reports to the user.
ccm::CplcInput takeCplcOrFail(const std::string& what, const ccm::Bytes& bytes) {
  std::string reason;
  std::optional<ccm::CplcInput> cplc = ccm::takeCplc(bytes, &reason);
  if (!cplc) fail(what + ": " + reason);
  return *cplc;
}

// Shared by decode and inspect. At most one of the two strings is filled, because addCplcOptions
// makes the options exclude each other.
struct CplcOptions {
  std::string hex;
  std::string file;

  // An empty result means that no CPLC was given, which is allowed; a CPLC that was given but
  // cannot be read throws instead. "Given" is judged by the string not being empty.
  std::optional<ccm::CplcInput> take() const {
    if (!hex.empty()) return takeCplcOrFail("--cplc", hexArgument("--cplc", hex));
    if (!file.empty()) return takeCplcOrFail(file, hexFile(file, kMaxTextFile));
    return std::nullopt;
  }
};

// CLI11 keeps references to the two strings and fills them during parse, so `options` must outlive
// the parse; main holds it as a local for that reason.
void addCplcOptions(CLI::App* command, CplcOptions& options) {
  CLI::Option* hex = command->add_option(
      "--cplc", options.hex, "the device's CPLC in hex: 42 bytes, or the GET DATA response");
  CLI::Option* file =
      command->add_option("--cplc-file", options.file, "a file holding the device's CPLC in hex");
  // Giving both is a parse error with exit status 2. Without this, take() would silently prefer
  // --cplc over the file.
  hex->excludes(file);
}

// Without --ref-date the result depends on the day of the run, so output that has to be repeatable
// needs the option.
std::chrono::year_month_day referenceDay(const std::string& text) {
  if (text.empty()) return ccm::today();
  const auto day = ccm::parseDate(text);
  if (!day) fail("--ref-date: " + text + " is no day in the form YYYY-MM-DD");
  return *day;
}

void printLog(const std::vector<ccm::LibraryLogLine>& log, bool errorsOnly) {
  for (const ccm::LibraryLogLine& line : log) {
    // Android's log priorities rise with severity and 6 is ERROR: a warning (5) is dropped, while
    // an error (6) or fatal line (7) is kept.
    if (errorsOnly && line.priority < 6) continue;
    std::cerr << ccm::logcatLine(line) << "\n";
  }
}

// ---- decode --------------------------------------------------------------------------------

struct DecodeOptions {
  std::string package;
  bool hex = false;
  bool quiet = false;
  CplcOptions cplc;
};

// Keeps stdout to the commands alone, so it can be piped; the CPLC note, the library's log and the
// refusal go to stderr.
int decode(const DecodeOptions& options) {
  const ccm::Bytes package = readPackage(options.package, options.hex);
  const std::optional<ccm::CplcInput> cplc = options.cplc.take();
  if (cplc && !options.quiet)
    std::cerr << "ccm: CPLC: " << ccm::describeSource(cplc->source) << "\n";
  const ccm::PipelineRun run =
      ccm::runPipeline(package, cplc ? std::optional<ccm::Bytes>(cplc->bytes) : std::nullopt);
  printLog(run.log, options.quiet);
  // Runs before the end code is looked at, so whatever commands the run holds are printed even for
  // a refused package. A reader of stdout must check the exit status too.
  for (const std::string& command : run.commands) std::cout << command << "\n";
  if (run.endCode != 0) {
    std::cerr << "ccm: refused: end code " << run.endCode << ", "
              << ccm::endCodeMeaning(run.endCode) << "\n";
    return kExitRefused;
  }
  return kExitOk;
}

// ---- inspect -------------------------------------------------------------------------------

struct InspectOptions {
  std::string package;
  bool hex = false;
  bool json = false;
  std::string html;
  std::string refDate;
  CplcOptions cplc;
};

// All input is read and checked before any output, so a bad CPLC or date leaves no HTML file
// behind. A package the library refuses is still reported in full; only the exit status differs.
int inspect(const InspectOptions& options) {
  const ccm::Bytes package = readPackage(options.package, options.hex);
  const std::optional<ccm::CplcInput> cplc = options.cplc.take();
  const auto reference = referenceDay(options.refDate);
  const ccm::InspectResult result = ccm::inspectPackage(options.package, package, cplc, reference);
  // Rendered even when text output was asked for, because the HTML map is made from the same
  // document as --json.
  const ccm::Json document = ccm::renderJson(result);
  if (!options.html.empty()) {
    std::string reason;
    // Written before anything goes to stdout: if the file cannot be written, the command ends with
    // status 2 and prints no report.
    if (!ccm::writeFileAtomically(options.html, ccm::renderHtml(document, package), &reason)) {
      fail(options.html + ": " + reason);
    }
  }
  if (options.json) {
    // A file name need not be UTF-8: such bytes come out as U+FFFD, as in the map.
    std::cout << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    std::cout << ccm::renderText(result);
  }
  return result.verdict.endCode == 0 ? kExitOk : kExitRefused;
}

// ---- build ---------------------------------------------------------------------------------

struct BuildOptions {
  std::string out;
  std::vector<std::string> allow;
  // Optional, so that scenario 0 differs from no scenario. It is wider than the 32 bits used, so
  // that the range check in main sees the number before it is narrowed.
  std::optional<int64_t> scenario;
  std::string signature;
  std::string commandsFile;
  std::string form = "minimal";
  std::vector<std::string> apdus;
};

// Collects the commands and options into a request, builds the package, runs it through the
// library's pipeline, and writes the file only if the same commands come back.
int build(const BuildOptions& options) {
  ccm::BuildRequest request;
  std::vector<std::string> places;  // where each command came from, for messages
  if (!options.commandsFile.empty()) {
    std::string reason;
    const std::optional<std::string> text =
        ccm::readWholeFile(options.commandsFile, kMaxTextFile, &reason);
    if (!text) fail(options.commandsFile + ": " + reason);
    ccm::HexFileError error;
    const auto lines = ccm::parseHexLines(*text, &error);
    if (!lines) {
      fail(options.commandsFile + ":" + std::to_string(error.line) + ":" +
           std::to_string(error.column) + ": " + error.message);
    }
    for (const ccm::HexLine& line : *lines) {
      request.commands.push_back(line.bytes);
      // `places` grows in step with request.commands, one entry each, because a BuildError names a
      // command by its index in that list.
      places.push_back(options.commandsFile + ":" + std::to_string(line.line));
    }
  } else {
    for (size_t i = 0; i < options.apdus.size(); ++i) {
      const std::string what = "command " + std::to_string(i + 1);
      request.commands.push_back(hexArgument(what, options.apdus[i]));
      places.push_back(what);
    }
  }
  for (const std::string& allowed : options.allow) {
    request.allowed.push_back(takeCplcOrFail("--allow", hexArgument("--allow", allowed)).bytes);
  }
  // The cast loses nothing: main accepts only 0 to 0xFFFFFFFF for --scenario.
  if (options.scenario) request.scenario = static_cast<uint32_t>(*options.scenario);
  request.signature = options.signature.empty() ? ccm::Bytes(ccm::kDefaultSignatureLength, 0x00)
                                                : hexArgument("--signature", options.signature);
  const std::optional<ccm::WrittenForm> form = ccm::parseWrittenForm(options.form);
  if (!form)
    fail("--length-form: " + options.form + " is none of minimal, short, 81, 82, 83, self");
  request.form = *form;

  ccm::BuildError error;
  const std::optional<ccm::Bytes> package = ccm::buildPackage(request, &error);
  // error.command is set only when one command is to blame. Index 1 gives "command 2: ..." for
  // arguments, or the file and line for --commands.
  if (!package)
    fail((error.command ? places[*error.command] + ": " : std::string()) + error.message);

  // The library itself must accept the package and give the commands back exactly.
  const ccm::PipelineRun run = ccm::runPipeline(
      *package,
      request.allowed.empty() ? std::nullopt : std::optional<ccm::Bytes>(request.allowed[0]));
  // The counts are compared first, which keeps the index into request.commands within bounds
  // below; the loop stops at the first difference.
  bool same = run.endCode == 0 && run.commands.size() == request.commands.size();
  for (size_t i = 0; same && i < run.commands.size(); ++i) {
    same = run.commands[i] == ccm::toHex(request.commands[i]);
  }
  if (!same) {
    printLog(run.log, false);
    std::cerr << "ccm: the library does not give the commands back (end code " << run.endCode
              << "); nothing written\n";
    return kExitRefused;
  }
  std::string reason;
  // Comes after the check, so a package that fails it leaves a file already at --out untouched.
  if (!ccm::writeFileAtomically(options.out, std::string(package->begin(), package->end()),
                                &reason)) {
    fail(options.out + ": " + reason);
  }
  // Only a warning: with --scenario 2 the package is written, the note goes to stderr and the exit
  // status stays 0.
  if (request.scenario && *request.scenario != 1 && *request.scenario != 3 &&
      *request.scenario != 15) {
    std::cerr << "ccm: scenario " << *request.scenario
              << " is none of 1, 3 and 15: the library logs \"Scenario Check Fail\" and goes on\n";
  }
  std::cout << options.out << ": " << package->size() << " bytes, " << request.commands.size()
            << " commands, " << request.allowed.size() << " allowed CPLCs\n";
  return kExitOk;
}

// ---- cplc, key, version --------------------------------------------------------------------

struct CplcCommandOptions {
  // A list, because a CPLC typed with spaces and no quotes arrives as several arguments; joined()
  // puts them back together.
  std::vector<std::string> hex;
  bool json = false;
  std::string refDate;
};

int cplc(const CplcCommandOptions& options) {
  const ccm::CplcInput input = takeCplcOrFail("CPLC", hexArgument("CPLC", joined(options.hex)));
  const auto reference = referenceDay(options.refDate);
  const auto fields = ccm::breakDownCplc(input.bytes, reference);
  const std::string day = ccm::formatDate(reference);
  if (options.json) {
    std::cout << ccm::renderCplcJson(input, fields, day).dump(2) << "\n";
  } else {
    std::cout << ccm::renderCplcText(input, fields, day);
  }
  return kExitOk;
}

// The phone hands the library modified UTF-8: a character above U+FFFF is two three-byte
// surrogates instead of one four-byte sequence. Anything else of UTF-8 is the same.
std::string modifiedUtf8(const std::string& what, const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Sequences of one to three bytes are copied byte by byte; only four-byte ones start at 0xF0
    // or above. NUL, which modified UTF-8 also writes differently, cannot occur in a command-line
    // argument.
    if (lead < 0xF0) {
      out += text[i];
      continue;
    }
    const std::string broken = what + ": not UTF-8 at byte " + std::to_string(i + 1);
    // 0xF4 is the highest lead byte in UTF-8. The length test keeps the reads of the three
    // following bytes inside the text.
    if (lead > 0xF4 || text.size() - i < 4) fail(broken);
    uint32_t point = lead & 0x07u;
    for (size_t k = 1; k <= 3; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) fail(broken);
      point = (point << 6) | (next & 0x3Fu);
    }
    // Refuses overlong forms (F0 80 80 80 would be U+0000) and values past Unicode's end. It also
    // keeps the subtraction below from wrapping and the offset within 20 bits, ten for each
    // surrogate.
    if (point < 0x10000 || point > 0x10FFFF) fail(broken);
    const uint32_t offset = point - 0x10000;
    // U+1F600 (F0 9F 98 80) has offset 0xF600, which gives the units D83D and DE00, written as ED
    // A0 BD ED B8 80. Four bytes become six, and the library is handed the six.
    for (const uint32_t unit : {0xD800 + (offset >> 10), 0xDC00 + (offset & 0x3FF)}) {
      out += static_cast<char>(0xE0 | (unit >> 12));
      out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    }
    // Skips the three continuation bytes; the loop's own increment passes the lead byte.
    i += 3;
  }
  return out;
}

int key(const std::string& first, const std::string& second) {
  uint8_t digest[trel::kSha256Size];
  // The captured log is shared by the whole process, so it is emptied first and then holds only
  // what this derivation logs.
  trelHostLogClear();
  const bool derived =
      trel::deriveSessionKey(modifiedUtf8("FIRST", first), modifiedUtf8("SECOND", second), digest);
  std::vector<ccm::LibraryLogLine> log;
  for (const auto& line : trel::host::capturedLog())
    log.push_back({line.priority, line.tag, line.text});
  printLog(log, false);
  // The digest has no initial value and is printed only when the derivation succeeded.
  if (!derived) {
    std::cerr << "ccm: refused: each text must have 1 to 50 bytes\n";
    return kExitRefused;
  }
  std::cout << ccm::toHex(digest, sizeof digest) << "\n";
  return kExitOk;
}

int version() {
  // OpenSSL_version reports the libcrypto in use at run time, OPENSSL_VERSION_TEXT the headers ccm
  // was compiled with; the two can differ when the library is linked dynamically.
  std::cout << "ccm " << TREL_VERSION << " (libtrelagent " << TREL_VERSION << ")\n"
            << "endpoints:\n"
            << "  WORLD_PR " << WORLD_PR << "\n"
            << "  WORLD_QA " << WORLD_QA << "\n"
            << "  ASIA_PR  " << ASIA_PR << "\n"
            << "  ASIA_QA  " << ASIA_QA << "\n"
            << "libcrypto: " << OpenSSL_version(OPENSSL_VERSION) << " (built with "
            << OPENSSL_VERSION_TEXT << ")\n";
  return kExitOk;
}

}  // namespace

// Declares the options, lets CLI11 fill the structs by reference, then runs the chosen command and
// turns an InputError into a message and status 2.
int main(int argc, char** argv) {
  CLI::App app{"ccm: decode, inspect and build script packages with the library's own code", "ccm"};
  app.footer(
      "Exit status: 0 success, 1 the library refuses, 2 usage or input error.\n"
      "Example:\n  ccm inspect examples/access-list.bin --cplc-file examples/device.cplc");
  bool showVersion = false;
  app.add_flag("--version", showVersion, "the library version, its endpoints and libcrypto");

  DecodeOptions decodeOptions;
  CLI::App* decodeCommand = app.add_subcommand(
      "decode", "run the library's package pipeline and print the commands, one per line");
  decodeCommand->add_option("PACKAGE", decodeOptions.package, "the package file")->required();
  decodeCommand->add_flag("--hex", decodeOptions.hex, "the package file holds hex text");
  decodeCommand->add_flag("-q,--quiet", decodeOptions.quiet, "print only the library's errors");
  addCplcOptions(decodeCommand, decodeOptions.cplc);
  decodeCommand->footer("Example:\n  ccm decode examples/plain.bin");

  InspectOptions inspectOptions;
  CLI::App* inspectCommand = app.add_subcommand(
      "inspect", "show the package as a tree with offsets, its commands and every problem");
  inspectCommand->add_option("PACKAGE", inspectOptions.package, "the package file")->required();
  inspectCommand->add_flag("--hex", inspectOptions.hex, "the package file holds hex text");
  inspectCommand->add_flag("--json", inspectOptions.json, "one JSON document instead of text");
  inspectCommand->add_option("--html", inspectOptions.html,
                             "also write the map of the package, one self-contained HTML page");
  inspectCommand->add_option("--ref-date", inspectOptions.refDate,
                             "read CPLC dates against this day (YYYY-MM-DD; default today)");
  addCplcOptions(inspectCommand, inspectOptions.cplc);
  inspectCommand->footer(
      "Example:\n  ccm inspect examples/wrong-device.bin --json\n"
      "  ccm inspect examples/access-list.bin --cplc-file examples/device.cplc --html map.html");

  BuildOptions buildOptions;
  CLI::App* buildCommand = app.add_subcommand("build", "write a package that the library accepts");
  buildCommand->add_option("--out", buildOptions.out, "the package file to write")->required();
  // An option bound to a vector would otherwise take the arguments after it as well: in `--allow
  // CPLC APDU` the APDU would be read as a second CPLC. Each --allow takes exactly one value.
  buildCommand
      ->add_option("--allow", buildOptions.allow,
                   "a CPLC the package allows (hex; repeat for more)")
      ->allow_extra_args(false);
  buildCommand->add_option("--scenario", buildOptions.scenario, "the scenario number")
      ->check(CLI::Range(int64_t{0}, int64_t{0xFFFFFFFF}));
  buildCommand->add_option("--signature", buildOptions.signature,
                           "the signature value, 1 to 64 bytes in hex (default 8 zero bytes)");
  buildCommand->add_option("--length-form", buildOptions.form,
                           "how command lengths are written: minimal, short, 81, 82, 83, self");
  CLI::Option* commandsFile = buildCommand->add_option(
      "--commands", buildOptions.commandsFile, "a file of APDUs in hex, one a line, # comments");
  CLI::Option* apdus =
      buildCommand->add_option("APDU", buildOptions.apdus, "APDUs in hex, one an argument");
  // Rules out both sources at once but does not demand one; main checks for neither before calling
  // build.
  commandsFile->excludes(apdus);
  buildCommand->footer(
      "Example:\n  ccm build --out my.bin --scenario 1 00A4040008A000000151000000 80CA9F7F00");

  CplcCommandOptions cplcOptions;
  CLI::App* cplcCommand = app.add_subcommand("cplc", "read a CPLC field by field, dates included");
  cplcCommand->add_option("HEX", cplcOptions.hex, "the CPLC in hex (42 bytes or GET DATA response)")
      ->required();
  cplcCommand->add_flag("--json", cplcOptions.json, "one JSON document instead of text");
  cplcCommand->add_option("--ref-date", cplcOptions.refDate,
                          "read dates against this day (YYYY-MM-DD; default today)");
  cplcCommand->footer("Example:\n  ccm cplc \"$(cat examples/device.cplc)\"");

  std::string first;
  std::string second;
  CLI::App* keyCommand = app.add_subcommand("key", "the session key of two texts, in hex");
  keyCommand->add_option("FIRST", first, "the first text (1 to 50 bytes)")->required();
  keyCommand->add_option("SECOND", second, "the second text (1 to 50 bytes)")->required();
  keyCommand->footer("Example:\n  ccm key 0123456789 ABCDEF");

  try {
    // No subcommand is required here, so that `ccm --version` parses alone; a missing command is
    // caught at the end of main.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    // The help requests derive from CLI::ParseError, so their handlers must stay above that one,
    // or --help would be reported as a usage error. app.exit prints the help and returns 0.
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    std::cerr << "ccm: " << error.what() << " (see ccm --help)\n";
    return kExitUsage;
  }

  try {
    // Tested first, so --version wins over a command given with it.
    if (showVersion) return version();
    if (*decodeCommand) return decode(decodeOptions);
    if (*inspectCommand) return inspect(inspectOptions);
    if (*buildCommand) {
      if (buildOptions.commandsFile.empty() && buildOptions.apdus.empty()) {
        fail("build: give --commands FILE or APDUs");
      }
      return build(buildOptions);
    }
    if (*cplcCommand) return cplc(cplcOptions);
    if (*keyCommand) return key(first, second);
  } catch (const InputError& error) {
    std::cerr << "ccm: " << error.message << "\n";
    return kExitUsage;
  }
  std::cerr << "ccm: give a command: decode, inspect, build, cplc or key (see ccm --help)\n";
  return kExitUsage;
}
