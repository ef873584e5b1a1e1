// ccm explain: what an end code of handleCCM means, or what a device log says about each call of
// the library it holds, from the library's own table of end codes and catalogue of log lines.
#include "model/explain.h"

#include <iostream>
#include <memory>

#include "ccm/format.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "input/files.h"
#include "render/shown_text.h"

namespace ccm::cli {
namespace {

struct ExplainOptions {
  std::string code;
  std::string log;
};

std::string knownCodes() {
  std::string text;
  for (const trel::EndCode& code : trel::kEndCodes) {
    text += (text.empty() ? "" : ", ") + std::to_string(code.code);
  }
  return text;
}

int explainCode(const std::string& text) {
  size_t used = 0;
  long value = 0;
  try {
    value = std::stol(text, &used, 10);
  } catch (...) {
    used = 0;
  }
  if (used == 0 || used != text.size()) fail("explain: " + text + " is no number");
  const trel::EndCode* code = value >= INT32_MIN && value <= INT32_MAX
                                  ? trel::findEndCode(static_cast<int32_t>(value))
                                  : nullptr;
  const std::optional<EndCodeExplanation> why = code ? explainEndCode(code->code) : std::nullopt;
  if (!code || !why)
    fail("explain: " + text + " is no end code of handleCCM; they are " + knownCodes());
  std::cout << renderCodeExplanation(*code, *why);
  return kExitOk;
}

int explainLog(const std::string& path) {
  std::string reason;
  const std::optional<std::string> text = readWholeFile(path, kMaxTextFile, &reason);
  if (!text) fail(path + ": " + reason);
  const LogReading reading = readCalls(*text);
  if (reading.calls.empty()) {
    fail(path + ": no line of the library (tag " + std::string(trel::kLogTag) +
         ") in the log; read " + std::to_string(reading.otherRecords) +
         (reading.otherRecords == 1 ? " line" : " lines") + " of other tags");
  }
  std::string forms;
  for (const LogcatForm form : reading.forms) {
    forms += (forms.empty() ? "" : ", ") + std::string(logcatFormName(form));
  }
  std::cerr << "ccm: " << (path == "-" ? "standard input" : shownText(path)) << ": logcat " << forms
            << "; " << reading.calls.size() << (reading.calls.size() == 1 ? " call" : " calls")
            << " of the library, " << reading.otherRecords
            << (reading.otherRecords == 1 ? " line" : " lines") << " of other tags skipped\n";
  for (size_t i = 0; i < reading.calls.size(); ++i) {
    std::cout << (i == 0 ? "" : "\n") << renderCallExplanation(i, reading.calls[i]);
  }
  return kExitOk;
}

int explain(const ExplainOptions& options) {
  if (options.code.empty() == options.log.empty()) {
    fail("explain: give an end code or --log FILE (- for standard input)");
  }
  return options.log.empty() ? explainCode(options.code) : explainLog(options.log);
}

}  // namespace

Command addExplain(CLI::App& app) {
  auto options = std::make_shared<ExplainOptions>();
  CLI::App* command = app.add_subcommand(
      "explain", "say what an end code or a device log's lines of the library mean");
  // The example's end code is the library's own, from its format header.
  const std::string denied = std::to_string(trel::kCcmAccessDenied);
  command->add_option("CODE", options->code, "an end code of handleCCM, such as " + denied)
      ->type_name("CODE");
  command
      ->add_option("--log", options->log,
                   "a device log (adb logcat: brief, time, threadtime or long); - for standard "
                   "input")
      ->type_name("FILE");
  command->footer(
      "Exit status: 0 explained, 2 usage or input error (no such end code, no line of "
      "the library in the log).\n"
      "Example:\n  ccm explain " +
      denied + "\n  ccm decode examples/wrong-device.bin 2>&1 | ccm explain --log -");
  return {command, [options] { return explain(*options); }};
}

}  // namespace ccm::cli
