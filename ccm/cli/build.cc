// ccm build: a package that the library accepts, checked by running the library on it before
// anything is written.
#include <iostream>
#include <memory>

#include "build/package_builder.h"
#include "ccm/format.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "input/files.h"

namespace ccm::cli {
namespace {

struct BuildOptions {
  std::string out;
  std::vector<std::string> allow;
  std::optional<int64_t> scenario;
  std::string signature;
  std::string commandsFile;
  std::string form = "minimal";
  std::vector<std::string> apdus;
};

int build(const BuildOptions& options) {
  if (options.commandsFile.empty() && options.apdus.empty()) {
    fail("build: give --commands FILE or APDUs");
  }
  BuildRequest request;
  std::vector<std::string> places;  // where each command came from, for messages
  if (!options.commandsFile.empty()) {
    std::string reason;
    const std::optional<std::string> text =
        readWholeFile(options.commandsFile, kMaxTextFile, &reason);
    if (!text) fail(options.commandsFile + ": " + reason);
    HexFileError error;
    const auto lines = parseHexLines(*text, &error);
    if (!lines) {
      fail(options.commandsFile + ":" + std::to_string(error.line) + ":" +
           std::to_string(error.column) + ": " + error.message);
    }
    for (const HexLine& line : *lines) {
      request.commands.push_back(line.bytes);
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
    request.allowed.push_back(cplcFromText("--allow", false, allowed).bytes);
  }
  if (options.scenario) request.scenario = static_cast<uint32_t>(*options.scenario);
  request.signature = options.signature.empty() ? Bytes(kDefaultSignatureLength, 0x00)
                                                : hexArgument("--signature", options.signature);
  const std::optional<WrittenForm> form = parseWrittenForm(options.form);
  if (!form)
    fail("--length-form: " + options.form + " is none of minimal, short, 81, 82, 83, self");
  request.form = *form;

  BuildError error;
  const std::optional<Bytes> package = buildPackage(request, &error);
  if (!package)
    fail((error.command ? places[*error.command] + ": " : std::string()) + error.message);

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
  std::string reason;
  if (!writeFileAtomically(options.out, std::string(package->begin(), package->end()), &reason)) {
    fail(options.out + ": " + reason);
  }
  // What the library made of the scenario, from its own run.
  if (request.scenario && traced.scenario &&
      traced.scenario->line == trel::LogLine::kScenarioFail) {
    std::cerr << "ccm: scenario " << *request.scenario << " is none of " << trel::kScenario1
              << ", " << trel::kScenario3 << " and " << trel::kScenario1And3
              << ": the library logs \""
              << traced.firstText(trel::LogLine::kScenarioFail).value_or("")
              << "\" and goes on\n";
  }
  std::cout << options.out << ": " << package->size() << " bytes, " << request.commands.size()
            << " commands, " << request.allowed.size() << " allowed CPLCs\n";
  return kExitOk;
}

}  // namespace

Command addBuild(CLI::App& app) {
  auto options = std::make_shared<BuildOptions>();
  CLI::App* command = app.add_subcommand("build", "write a package that the library accepts");
  command->add_option("--out", options->out, "the package file to write")->required();
  command->add_option("--allow", options->allow, "a CPLC the package allows (hex; repeat for more)")
      ->allow_extra_args(false);
  command->add_option("--scenario", options->scenario, "the scenario number")
      ->check(CLI::Range(int64_t{0}, int64_t{0xFFFFFFFF}));
  command->add_option("--signature", options->signature,
                      "the signature value, 1 to 64 bytes in hex (default 8 zero bytes)");
  command->add_option("--length-form", options->form,
                      "how command lengths are written: minimal, short, 81, 82, 83, self");
  CLI::Option* commandsFile = command->add_option("--commands", options->commandsFile,
                                                  "a file of APDUs in hex, one a line, # comments");
  CLI::Option* apdus = command->add_option("APDU", options->apdus, "APDUs in hex, one an argument");
  commandsFile->excludes(apdus);
  command->footer(
      "Example:\n  ccm build --out my.bin --scenario 1 00A4040008A000000151000000 80CA9F7F00");
  return {command, [options] { return build(*options); }};
}

}  // namespace ccm::cli
