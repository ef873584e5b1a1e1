// ccm build: a package that the library accepts, checked by running the library on it before
// anything is written. Commands come from arguments or from a command list in any form
// input/transcript.h reads; each is checked against ISO/IEC 7816-4's cases (a malformed one is
// refused unless --allow-malformed) and the list against GlobalPlatform's order of a load
// (warnings, errors with --strict).
#include "cli/commands.h"

#include <cstdio>
#include <iostream>
#include <memory>

#include "builder/package_builder.h"
#include "cli/common.h"
#include "cli/standard_streams.h"
#include "input/files.h"
#include "input/shown_text.h"
#include "input/transcript.h"
#include "input/words.h"
#include "model/command_checks.h"
#include "package/format.h"

namespace ccm::cli {
namespace {

// The names --length-form takes, with `separator` between them.
std::string valueChoices(const char* separator) {
  std::string names;
  for (const char* name : kWrittenFormNames)
    names += (names.empty() ? "" : separator) + std::string(name);
  return names;
}

struct BuildOptions {
  std::string out;
  std::vector<std::string> allow;
  std::optional<int64_t> scenario;
  std::optional<std::string> signature;
  std::string commandsFile;
  std::string form = "minimal";
  bool allowMalformed = false;
  bool strict = false;
  bool verbose = false;
  std::vector<std::string> apdus;
};

// Where a command came from: "FILE:LINE" or "command N", and the line and column of each of its
// bytes.
struct Place {
  std::string name;
  std::string file;            // empty for an argument
  std::vector<size_t> lines;   // in a file: the line of each byte
  std::vector<size_t> columns;

  // The place of the command's byte `offset` (past its end: just after its last byte).
  std::string at(uint32_t offset) const {
    size_t column = 1;
    size_t line = lines.empty() ? 0 : lines.front();
    if (offset < columns.size()) {
      column = columns[offset];
      if (offset < lines.size()) line = lines[offset];
    } else if (!columns.empty()) {
      column = columns.back() + 2;
      if (!lines.empty()) line = lines.back();
    }
    if (file.empty()) return name + ", column " + std::to_string(column);
    return file + ":" + std::to_string(line) + ":" + std::to_string(column);
  }
};

// The column of each byte's first digit in an argument that parseHex has read.
std::vector<size_t> byteColumns(const std::string& text) {
  std::vector<size_t> columns;
  HexError error;
  parseHex(text, &error, &columns);
  return columns;
}

// readCommandsFile takes the commands of the file at `path`; what it has to say about the file goes
// into `said`, printed once the package is known to be good (an error is the one line printed).
// It reads no further than the command past the library's limit.
void readCommandsFile(const BuildOptions& options, BuildRequest& request,
                      std::vector<Place>& places, std::vector<std::string>& said) {
  const std::string& path = options.commandsFile;
  std::string reason;
  const std::optional<std::string> text = readWholeFile(path, kMaxTextFile, &reason);
  if (!text) fail(path + ": " + reason);
  TextError error{};
  TranscriptOptions reading;
  reading.maxCommands = trel::kMaxCommands;
  reading.keepExchange = false;
  const std::optional<Transcript> transcript = readTranscript(*text, &error, reading);
  if (!transcript) {
    fail(path + ":" + std::to_string(error.line) + ":" + std::to_string(error.column) + ": " +
         error.message);
  }
  for (const TranscriptEntry& entry : transcript->entries) {
    if (entry.kind != TranscriptEntry::Kind::kCommand) continue;
    request.commands.push_back(entry.bytes);
    places.push_back(
        {path + ":" + std::to_string(entry.line), path, entry.lines, entry.columns});
  }
  said.push_back(path + ": " + describeTranscript(*transcript));
  const size_t added = transcript->count(TranscriptEntry::Kind::kAdded);
  if (added != 0) {
    said.push_back(path + ": " + counted(added, "APDU", "APDUs") +
                   " that ccm send added (GET DATA for the CPLC, GET RESPONSE, repeats with Le) " +
                   (added == 1 ? "is" : "are") + " not the package's: left out");
  }
  for (const TranscriptNote& note : transcript->notes) {
    said.push_back(path + ":" + std::to_string(note.line) + ": " + note.message);
  }
  if (options.verbose) {
    for (const SkippedLine& line : transcript->skipped) {
      said.push_back(path + ":" + std::to_string(line.line) + ": skipped: " + line.text);
    }
    if (transcript->skippedCount > transcript->skipped.size()) {
      said.push_back(path + ": " +
                     counted(transcript->skippedCount - transcript->skipped.size(), "more line",
                             "more lines") +
                     " skipped, not listed");
    }
  }
}

// checkCommands refuses a command that breaks ISO/IEC 7816-4's length rules (unless allowed) and
// reports GlobalPlatform's findings: on stderr, or as the refusal with --strict.
void checkCommands(const BuildOptions& options, const BuildRequest& request,
                   const std::vector<Place>& places, std::vector<std::string>& said) {
  for (size_t i = 0; i < request.commands.size(); ++i) {
    const ApduLayout layout = readApduLayout(request.commands[i]);
    if (!layout.fault) continue;
    if (!options.allowMalformed) {
      fail(places[i].at(layout.fault->offset) + ": " + layout.fault->rule +
           " (a card refuses it; --allow-malformed writes it as it is)");
    }
    said.push_back(places[i].at(layout.fault->offset) + ": warning: " + layout.fault->rule);
  }
  for (const GpFinding& finding : checkGlobalPlatform(request.commands)) {
    const std::string where = places[finding.command].at(finding.offset);
    if (finding.note) {
      said.push_back(where + ": note: " + finding.message);
      continue;
    }
    if (options.strict) fail(where + ": " + finding.message + " (--strict)");
    said.push_back(where + ": warning: " + finding.message);
  }
}

int build(const BuildOptions& options) {
  if (options.out.empty()) failUsage("--out: the file name is empty");
  if (options.commandsFile.empty() && options.apdus.empty()) {
    failUsage("build: give --commands FILE or APDUs");
  }
  BuildRequest request;
  std::vector<Place> places;      // where each command came from, for messages
  std::vector<std::string> said;  // notes and warnings, printed when nothing failed
  if (!options.commandsFile.empty()) {
    readCommandsFile(options, request, places, said);
  } else {
    for (size_t i = 0; i < options.apdus.size(); ++i) {
      const std::string what = "command " + std::to_string(i + 1);
      request.commands.push_back(hexArgument(what, options.apdus[i]));
      places.push_back({what, "", {}, byteColumns(options.apdus[i])});
    }
  }
  for (const std::string& allowed : options.allow) {
    request.allowed.push_back(cplcFromText("--allow", false, allowed).bytes);
  }
  if (options.scenario) request.scenario = static_cast<uint32_t>(*options.scenario);
  // An empty --signature is a signature of no bytes, which the library refuses: the default
  // stands only when the option is not given.
  request.signature = options.signature ? hexArgument("--signature", *options.signature)
                                        : Bytes(kDefaultSignatureLength, 0x00);
  const std::optional<WrittenForm> form = parseWrittenForm(options.form);
  if (!form) failUsage("--length-form: " + options.form + " is none of " + valueChoices(", "));
  request.form = *form;

  BuildError error;
  const std::optional<Bytes> package = buildPackage(request, &error);
  if (!package)
    fail((error.command ? places[*error.command].name + ": " : std::string()) + error.message);
  checkCommands(options, request, places, said);

  // The library itself must accept the package and give the commands back exactly.
  const TraceRun traced = tracePackage(
      *package, request.allowed.empty() ? std::nullopt : std::optional<Bytes>(request.allowed[0]));
  const PipelineRun& run = traced.run;
  bool same = run.endCode == 0 && run.commands.size() == request.commands.size();
  for (size_t i = 0; same && i < run.commands.size(); ++i) {
    same = run.commands[i] == toHex(request.commands[i]);
  }
  if (!same) {
    printLog(run.log, false);
    std::cerr << "ccm: the library does not give the commands back (end code " << run.endCode
              << "); nothing written\n";
    return kExitRefused;
  }
  for (const std::string& line : said) std::cerr << "ccm: " << shownText(line) << "\n";
  const bool dash = options.out == "-";
  // The package on standard output: through std::cout (-), or through a name of the file it is
  // open on (/dev/stdout, /dev/fd/1).
  bool toStdout = dash;
  if (dash) {
    // Through std::cout, whose writes main checks before the tool exits.
    std::cout.write(reinterpret_cast<const char*>(package->data()),
                    static_cast<std::streamsize>(package->size()));
    if (standardOutputFailed()) return kExitUsage;  // main names the error
  } else {
    toStdout = writeOutput(options.out, *package);
  }
  // What the library made of the scenario, from its own run.
  if (request.scenario && traced.scenario &&
      traced.scenario->line == trel::LogLine::kScenarioFail) {
    std::cerr << "ccm: scenario " << *request.scenario << " is none of " << trel::kScenario1 << ", "
              << trel::kScenario3 << " and " << trel::kScenario1And3 << ": the library logs \""
              << traced.firstText(trel::LogLine::kScenarioFail).value_or("") << "\" and goes on\n";
  }
  // The summary goes where it does not mix with the package's bytes.
  (toStdout ? std::cerr : std::cout)
      << (dash ? "ccm: standard output" : (toStdout ? "ccm: " : "") + shownText(options.out))
      << ": " << counted(package->size(), "byte", "bytes") << ", "
      << counted(request.commands.size(), "command", "commands") << ", "
      << counted(request.allowed.size(), "allowed CPLC", "allowed CPLCs") << "\n";
  return kExitOk;
}

}  // namespace

Command addBuild(CLI::App& app) {
  auto options = std::make_shared<BuildOptions>();
  CLI::App* command = app.add_subcommand("build", "write a package that the library accepts");
  command->add_option("-o,--out", options->out, "the package file to write; - for standard output")
      ->required();
  command->add_option("--allow", options->allow, "a CPLC the package allows (hex; repeat for more)")
      ->allow_extra_args(false);
  command->add_option("--scenario", options->scenario, "the scenario number, 0 to 4294967295")
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            // The number's text whole, 0 to 4294967295 (the scenario element holds 4 bytes).
            if (!text.empty() && text.size() <= 10 &&
                text.find_first_not_of("0123456789") == std::string::npos &&
                std::stoull(text) <= 0xFFFFFFFFull) {
              return "";
            }
            return text + " is no number from 0 to 4294967295";
          },
          ""))
      ->type_name("N");
  command->add_option("--signature", options->signature,
                      "the signature value, 1 to " + number(trel::kMaxSignatureLength) +
                          " bytes in hex (default 8 zero bytes)");
  command->add_option("--length-form", options->form,
                      "how command lengths are written: " + valueChoices(", "));
  CLI::Option* commandsFile = command->add_option(
      "--commands", options->commandsFile,
      "a file of commands: hex lines (a scriptor script), a scriptor session log, a gp -d -v "
      "run, a GPShell or JCShell script or session, a transcript of ccm send; - for standard "
      "input");
  CLI::Option* apdus = command->add_option("APDU", options->apdus, "APDUs in hex, one an argument");
  commandsFile->excludes(apdus);
  command->add_flag("--allow-malformed", options->allowMalformed,
                    "write commands that break ISO 7816-4's length rules (to test a device)");
  command->add_flag("-v,--verbose", options->verbose,
                    "list the lines of the commands file that were skipped, with their numbers");
  command->add_flag("--strict", options->strict,
                    "refuse a command list that breaks GlobalPlatform's order of a load");
  command->footer(
      "Exit status: 0 the package is written, 1 the library does not give the commands back, 2\n"
      "usage or input error (a command a card refuses, a GlobalPlatform warning with --strict);\n"
      "nothing is written unless the status is 0.\n"
      "Example:\n  ccm build --out my.bin --scenario 1 00A4040008A000000151000000 80CA9F7F00");
  return {command, [options] { return build(*options); }};
}

}  // namespace ccm::cli
