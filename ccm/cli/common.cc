#include "cli/common.h"

#include <iostream>

#include "cli/output_file.h"
#include "input/base64.h"
#include "input/cplc_text.h"
#include "input/files.h"
#include "input/shown_text.h"
#include "input/words.h"
#include "model/inspect_package.h"
#include "package/metadata_parser.h"

namespace ccm::cli {

void fail(const std::string& message) { throw InputError{message}; }
void failUsage(const std::string& message) { throw InputError{message, true}; }

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
  return text;
}

Bytes hexArgument(const std::string& what, const std::string& text) {
  HexError error;
  std::optional<Bytes> bytes = parseHex(text, &error);
  // fail does not return, so the dereference below is reached only with a value.
  if (!bytes) fail(what + ": column " + std::to_string(error.column) + ": " + error.message);
  return *bytes;
}

Bytes hexFile(const std::string& path, size_t limit) {
  std::string reason;
  const std::optional<std::string> text = readWholeFile(path, limit, &reason);
  if (!text) fail(path + ": " + reason);
  HexFileError error;
  const auto lines = parseHexLines(*text, &error);
  if (!lines) {
    fail(path + ":" + std::to_string(error.line) + ":" + std::to_string(error.column) + ": " +
         error.message);
  }
  // Line breaks carry no meaning here: lines of 2 and 3 bytes give one run of 5.
  Bytes bytes;
  for (const HexLine& line : *lines)
    bytes.insert(bytes.end(), line.bytes.begin(), line.bytes.end());
  return bytes;
}

Bytes readPackage(const std::string& path, PackageText form) {
  Bytes bytes;
  if (form == PackageText::kHex) {
    // Text takes more characters than the bytes it encodes, so both text forms are read under the
    // larger text limit; the package limit is checked on the decoded bytes at the end.
    bytes = hexFile(path, kMaxTextFile);
  } else if (form == PackageText::kBase64) {
    std::string reason;
    const std::optional<std::string> text = readWholeFile(path, kMaxTextFile, &reason);
    if (!text) fail(path + ": " + reason);
    HexError error{};
    std::optional<Bytes> decoded = decodeBase64(*text, &error);
    if (!decoded) fail(path + ": byte " + std::to_string(error.column) + ": " + error.message);
    bytes = std::move(*decoded);
  } else {
    std::string reason;
    const std::optional<std::string> raw = readWholeFile(path, kMaxPackageBytes, &reason);
    if (!raw) fail(path + ": " + reason);
    bytes.assign(raw->begin(), raw->end());
    // No package begins with a hex digit's or a base64 letter's byte: the version byte is 1F.
    if (!bytes.empty() && bytes[0] != trel::kLccmVersion31) {
      // Only a hint: the bytes are still returned as read. Hex digits are base64 letters too, so
      // the hex test has to come first.
      if (looksLikeHexText(*raw)) {
        std::cerr << "ccm: " << shownText(path)
                  << " looks like hex text; give --hex to read it as such\n";
      } else if (looksLikeBase64(*raw)) {
        std::cerr << "ccm: " << shownText(path)
                  << " looks like base64; give --base64 to read it as such\n";
      }
    }
  }
  if (bytes.size() > kMaxPackageBytes) {
    fail(path + ": " + std::to_string(bytes.size()) + " bytes; a package has at most " +
         std::to_string(kMaxPackageBytes) + " (version byte and body)");
  }
  return bytes;
}

PackageText PackageTextOptions::form() const {
  // hex wins if both flags are set, though the parser rejects that pair once addPackageTextOptions
  // has registered them.
  return hex ? PackageText::kHex : base64 ? PackageText::kBase64 : PackageText::kBytes;
}

void addPackageTextOptions(CLI::App* command, PackageTextOptions& options) {
  CLI::Option* hex = command->add_flag("--hex", options.hex, "the package file holds hex text");
  CLI::Option* base64 =
      command->add_flag("--base64", options.base64, "the package file holds base64 text");
  hex->excludes(base64);
}

CplcInput cplcFromText(const std::string& what, bool isFile, const std::string& text,
                       bool refusalOfItsOwn) {
  TextError error{};
  const std::string name = isFile ? what : what == "CPLC" ? "the text given" : "the text of " + what;
  const std::optional<CplcReading> reading = readCplcText(text, name, &error);
  if (!reading) {
    const size_t last = text.find_last_not_of("\r\n");
    const bool severalLines = last != std::string::npos && text.find_first_of("\r\n") < last;
    const std::string message = describeTextError(what, isFile, severalLines, error);
    if (refusalOfItsOwn && error.cardRefused) throw CardRefusal{message};
    fail(message);
  }
  return reading->input;
}

// An empty string means the option was not given, and nullopt means neither was, which leaves the
// caller to decide whether a CPLC is required. Text that is present but unreadable fails instead
// of giving nullopt.
std::optional<CplcInput> CplcOptions::take() const {
  if (!hex.empty()) return cplcFromText("--cplc", false, hex);
  if (!file.empty()) {
    std::string reason;
    const std::optional<std::string> text = readWholeFile(file, kMaxTextFile, &reason);
    if (!text) fail(file + ": " + reason);
    return cplcFromText(file, true, *text);
  }
  return std::nullopt;
}

void addCplcOptions(CLI::App* command, CplcOptions& options) {
  CLI::Option* hex =
      command->add_option("--cplc", options.hex,
                          "the device's CPLC: " + number(kCplcBytes) +
                              " bytes in hex, or the GET DATA response as a tool prints it");
  CLI::Option* file =
      command->add_option("--cplc-file", options.file,
                          "a file holding the device's CPLC in any form --cplc takes");
  hex->excludes(file);
}

std::chrono::year_month_day referenceDay(const std::string& text) {
  if (text.empty()) return today();
  const auto day = parseDate(text);
  if (!day) fail("--ref-date: " + text + " is no day in the form YYYY-MM-DD");
  return *day;
}

void printLog(const std::vector<LibraryLogLine>& log, bool errorsOnly) {
  for (const LibraryLogLine& line : log) {
    // With errorsOnly, priority 6 and above is printed and 5 is dropped.
    if (errorsOnly && line.priority < 6) continue;
    std::cerr << logcatLine(line) << "\n";
  }
}

bool writeOutput(const std::string& path, std::span<const uint8_t> bytes) {
  std::string reason;
  bool standardOutput = false;
  if (!writeOutputFile(path, bytes, &reason, &standardOutput)) fail(path + ": " + reason);
  return standardOutput;
}

}  // namespace ccm::cli
