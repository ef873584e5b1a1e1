#include "cli/common.h"

#include <iostream>

#include "input/cplc_text.h"
#include "input/files.h"
#include "model/inspect.h"

namespace ccm::cli {

void fail(const std::string& message) { throw InputError{message}; }

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
  return text;
}

Bytes hexArgument(const std::string& what, const std::string& text) {
  HexError error;
  std::optional<Bytes> bytes = parseHex(text, &error);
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
  Bytes bytes;
  for (const HexLine& line : *lines)
    bytes.insert(bytes.end(), line.bytes.begin(), line.bytes.end());
  return bytes;
}

Bytes readPackage(const std::string& path, bool hex) {
  Bytes bytes;
  if (hex) {
    bytes = hexFile(path, kMaxTextFile);
  } else {
    std::string reason;
    const std::optional<std::string> raw = readWholeFile(path, kMaxPackageBytes, &reason);
    if (!raw) fail(path + ": " + reason);
    bytes.assign(raw->begin(), raw->end());
  }
  if (bytes.size() > kMaxPackageBytes) {
    fail(path + ": " + std::to_string(bytes.size()) +
         " bytes; a package has at most " + std::to_string(kMaxPackageBytes) +
         " (version byte and body)");
  }
  return bytes;
}

CplcInput cplcFromText(const std::string& what, bool isFile, const std::string& text) {
  TextError error{};
  const std::optional<CplcReading> reading = readCplcText(text, &error);
  if (!reading) {
    const size_t last = text.find_last_not_of("\r\n");
    const bool severalLines = last != std::string::npos && text.find('\n') < last;
    fail(describeTextError(what, isFile, severalLines, error));
  }
  return reading->input;
}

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
  CLI::Option* hex = command->add_option(
      "--cplc", options.hex,
      "the device's CPLC: 42 bytes in hex, or the GET DATA response as a tool prints it");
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
    if (errorsOnly && line.priority < 6) continue;
    std::cerr << logcatLine(line) << "\n";
  }
}

}  // namespace ccm::cli
