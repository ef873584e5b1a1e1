// ccm key: the session key of two texts, as the library derives it.
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "cli/common.h"
#include "helpers/session_key.h"
#include "trel_host/captured_log.h"

namespace ccm::cli {
namespace {

// The phone hands the library modified UTF-8: a character above U+FFFF is two three-byte
// surrogates instead of one four-byte sequence. Anything else of UTF-8 is the same.
std::string modifiedUtf8(const std::string& what, const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0xF0) {
      out += text[i];
      continue;
    }
    const std::string broken = what + ": not UTF-8 at byte " + std::to_string(i + 1);
    if (lead > 0xF4 || text.size() - i < 4) fail(broken);
    uint32_t point = lead & 0x07u;
    for (size_t k = 1; k <= 3; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) fail(broken);
      point = (point << 6) | (next & 0x3Fu);
    }
    if (point < 0x10000 || point > 0x10FFFF) fail(broken);
    const uint32_t offset = point - 0x10000;
    for (const uint32_t unit : {0xD800 + (offset >> 10), 0xDC00 + (offset & 0x3FF)}) {
      out += static_cast<char>(0xE0 | (unit >> 12));
      out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    }
    i += 3;
  }
  return out;
}

struct KeyOptions {
  std::string first;
  std::string second;
};

int key(const KeyOptions& options) {
  uint8_t digest[trel::kSha256Size];
  trelHostLogClear();
  const bool derived = trel::deriveSessionKey(modifiedUtf8("FIRST", options.first),
                                              modifiedUtf8("SECOND", options.second), digest);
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
  command->footer("Example:\n  ccm key 0123456789 ABCDEF");
  return {command, [options] { return key(*options); }};
}

}  // namespace ccm::cli
