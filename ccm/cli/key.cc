// ccm key: the session key of two texts, as the library derives it.
#include "cli/commands.h"

#include <iostream>
#include <memory>

#include "cli/common.h"
#include "helpers/session_key.h"
#include "input/key_text.h"
#include "trel_host/captured_log.h"

namespace ccm::cli {
namespace {

// The bytes the phone hands the library for a text given as UTF-8 or as modified UTF-8.
std::string phoneBytes(const std::string& what, const std::string& text) {
  KeyTextError error{0, ""};
  std::optional<std::string> bytes = phoneForm(text, &error);
  if (!bytes) fail(what + ": offset " + std::to_string(error.offset) + ": " + error.message);
  return *bytes;
}

struct KeyOptions {
  std::string first;
  std::string second;
};

int key(const KeyOptions& options) {
  uint8_t digest[trel::kSha256Size];
  trelHostLogClear();
  const bool derived = trel::deriveSessionKey(phoneBytes("FIRST", options.first),
                                              phoneBytes("SECOND", options.second), digest);
  std::vector<LibraryLogLine> log;
  for (const auto& line : trel::host::capturedLog())
    log.push_back({line.priority, line.tag, line.text});
  printLog(log, false);
  if (!derived) {
    std::cerr << "ccm: refused: each text must have 1 to 50 bytes\n";
    return kExitRefused;
  }
  std::cout << toHex(digest, sizeof digest) << "\n";
  return kExitOk;
}

}  // namespace

Command addKey(CLI::App& app) {
  auto options = std::make_shared<KeyOptions>();
  CLI::App* command = app.add_subcommand("key", "the session key of two texts, in hex");
  command->add_option("FIRST", options->first, "the first text (1 to 50 bytes)")->required();
  command->add_option("SECOND", options->second, "the second text (1 to 50 bytes)")->required();
  command->footer(
      "Exit status: 0 the key is printed, 1 the library refuses a text, 2 usage or input error.\n"
      "Example:\n  ccm key 0123456789 ABCDEF");
  return {command, [options] { return key(*options); }};
}

}  // namespace ccm::cli
