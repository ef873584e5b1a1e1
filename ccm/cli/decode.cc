// ccm decode: the library's package pipeline on a package, its command texts on stdout.
#include "cli/commands.h"

#include <iostream>
#include <memory>

#include "cli/common.h"

namespace ccm::cli {
namespace {

struct DecodeOptions {
  std::string package;
  PackageTextOptions text;
  bool quiet = false;
  CplcOptions cplc;
};

// Only the commands are written to stdout here, so they can be piped on while the CPLC note and
// the refusal go to stderr.
int decode(const DecodeOptions& options) {
  const Bytes package = readPackage(options.package, options.text.form());
  const std::optional<CplcInput> cplc = options.cplc.take();
  if (cplc && !options.quiet) std::cerr << "ccm: CPLC: " << describeSource(cplc->source) << "\n";
  // The pipeline gets just the bytes of the CPLC; its source serves only the note above. Without a
  // CPLC the run is given nullopt, not an empty byte string.
  const PipelineRun run =
      runPipeline(package, cplc ? std::optional<Bytes>(cplc->bytes) : std::nullopt);
  printLog(run.log, options.quiet);
  // Printed before the end code is looked at, so whatever commands a refused run holds still come
  // out, followed by the refusal and exit status kExitRefused.
  for (const std::string& command : run.commands) std::cout << command << "\n";
  // Zero is the one end code that counts as success. The refusal is printed even with --quiet.
  if (run.endCode != 0) {
    std::cerr << "ccm: refused: end code " << run.endCode << ", " << endCodeMeaning(run.endCode)
              << "\n";
    return kExitRefused;
  }
  return kExitOk;
}

}  // namespace

Command addDecode(CLI::App& app) {
  auto options = std::make_shared<DecodeOptions>();
  CLI::App* command = app.add_subcommand(
      "decode", "run the library's package pipeline and print the commands, one per line");
  command->add_option("PACKAGE", options->package, "the package file")->required();
  addPackageTextOptions(command, options->text);
  command->add_flag("-q,--quiet", options->quiet, "print only the library's errors");
  addCplcOptions(command, options->cplc);
  command->footer(
      "Exit status: 0 the library accepts the package, 1 it refuses it, 2 usage or input error.\n"
      "Example:\n  ccm decode examples/plain.bin");
  return {command, [options] { return decode(*options); }};
}

}  // namespace ccm::cli
