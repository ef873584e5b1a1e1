// ccm explain: what an end code of handleCCM means, or what a device log says about each call of
// the library it holds, from the library's own table of end codes and catalogue of log lines.
#include "cli/commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "cli/common.h"
#include "input/logcat.h"
#include "input/shown_text.h"
#include "input/words.h"
#include "model/explanation.h"
#include "package/format.h"

namespace ccm::cli {
namespace {

struct ExplainOptions {
  std::string code;
  std::string log;
  bool follow = false;
};

// Lists the codes from the library's own table, separated by commas, so the error message follows
// any change to that table.
std::string knownCodes() {
  std::string text;
  for (const trel::EndCode& code : trel::kEndCodes) {
    text += (text.empty() ? "" : ", ") + std::to_string(code.code);
  }
  return text;
}

// Accepts a decimal number only if it is in the end code table and also has an explanation;
// failing either gives the same error, with the list of known codes.
int explainCode(const std::string& text) {
  size_t used = 0;
  long value = 0;
  // stol throws when there is no number or it does not fit a long; used stays 0 for both. It also
  // stops quietly at the first other character: "12x" gives 12 with used 2, and the comparison
  // with the size, 3, rejects it.
  try {
    value = std::stol(text, &used, 10);
  } catch (...) {
    used = 0;
  }
  if (used == 0 || used != text.size()) fail("explain: " + text + " is no number");
  // The range is checked before the cast, which could otherwise turn a wrong number into a real
  // code: 4294967296 would wrap to 0.
  const trel::EndCode* code = value >= INT32_MIN && value <= INT32_MAX
                                  ? trel::findEndCode(static_cast<int32_t>(value))
                                  : nullptr;
  const std::optional<EndCodeExplanation> why = code ? explainEndCode(code->code) : std::nullopt;
  if (!code || !why)
    fail("explain: " + text + " is no end code of handleCCM; they are " + knownCodes());
  std::cout << renderCodeExplanation(*code, *why);
  return kExitOk;
}

// The log file's descriptor ("-": standard input), closed when done.
class LogFile {
 public:
  explicit LogFile(const std::string& path) {
    if (path == "-") return;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fail(path + ": " + std::strerror(errno));
    owned_ = true;
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile() {
    if (owned_) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_ = STDIN_FILENO;
  bool owned_ = false;
};

int explainLog(const std::string& path, bool follow) {
  const std::string shown = path == "-" ? "standard input" : shownText(path);
  size_t printed = 0;
  CallReader calls(
      [&](Call&& call) {
        std::cout << (printed == 0 ? "" : "\n") << renderCallExplanation(printed, call);
        ++printed;
        // With --follow each call is seen as soon as its end line arrives.
        if (follow) std::cout.flush();
      },
      [&](LogWarning&& warning) {
        std::cout.flush();
        std::cerr << "ccm: " << shown << ":" << warning.line << ": warning: " << warning.message
                  << "\n";
      });
  LogcatReader reader(trel::kLogTag,
                      [&calls](LogcatRecord&& record) { calls.record(std::move(record)); });
  const LogFile file(path);
  // Read as the bytes come: a pipe from adb gives what the device has logged so far.
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(file.fd(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(path + ": " + std::strerror(errno));
    }
    if (got == 0) break;
    reader.feed(std::string_view(buffer.data(), static_cast<size_t>(got)));
  }
  reader.finish();
  calls.finish();
  const size_t other = reader.otherLines() + calls.threadFormOtherLines();
  if (calls.callsHandedOn() == 0) {
    const std::string name = path == "-" ? "standard input" : path;
    if (!reader.sawForm()) {
      fail(name + ": no line in a logcat form I know (brief, process, tag, thread, time, " +
           "threadtime or long); the first line: \"" + reader.firstLine() + "\"");
    }
    fail(name + ": no line of the library (tag " + std::string(trel::kLogTag) + ") in the log; " +
         counted(other, "other line", "other lines") + " skipped");
  }
  std::string forms;
  for (const LogcatForm form : calls.forms()) {
    forms += (forms.empty() ? "" : ", ") + std::string(logcatFormName(form));
  }
  const std::string modifiers = logcatModifierNames(calls.modifiers());
  std::cout.flush();
  std::cerr << "ccm: " << shown << ": logcat " << forms
            << (modifiers.empty() ? "" : " (" + modifiers + ")") << "; "
            << counted(calls.callsHandedOn(), "call", "calls") << " of the library, "
            << counted(other, "other line", "other lines") << " skipped\n";
  return kExitOk;
}

int explain(const ExplainOptions& options) {
  if (options.code.empty() == options.log.empty()) {
    fail("explain: give an end code or --log FILE (- for standard input)");
  }
  if (options.follow && options.log.empty()) fail("explain: --follow reads a log: give --log FILE");
  return options.log.empty() ? explainCode(options.code) : explainLog(options.log, options.follow);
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
                   "a device log as adb logcat writes it (brief, process, tag, thread, time, "
                   "threadtime or long, with any modifiers); - for standard input")
      ->type_name("FILE");
  command->add_flag("-f,--follow", options->follow,
                    "explain each call as soon as its end line arrives (adb logcat | ccm explain "
                    "--log - --follow)");
  command->footer(
      "Exit status: 0 explained, 2 usage or input error (no such end code, no line of "
      "the library in the log).\n"
      "Example:\n  ccm explain " +
      denied + "\n  ccm decode examples/wrong-device.bin 2>&1 | ccm explain --log -");
  return {command, [options] { return explain(*options); }};
}

}  // namespace ccm::cli
