// Fuzzes the readers of commands files (`ccm build --commands FILE`, CPLC texts): for each dialect,
// any text gives the commands a model of that dialect gives, with the line each stands on, or an
// error on the same line and column.
//
// Input: a byte choosing the dialect (modulo their number), then the file's text.
//
// A new dialect is one more row of kDialects: the tool's reader put in the common form, and a
// model of the dialect written from its description, sharing no code with the reader. Where the
// tool tells the dialect from the text itself, the row's model follows only texts of its own
// dialect: a text the reader takes as that dialect must be one the model takes, and the other way
// round, with the same commands; a text the model refuses must not be taken as that dialect.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ccm_text_models.h"
#include "fuzz_support.h"
#include "input/hex.h"
#include "input/transcript.h"

namespace {

using trel::fuzz::Bytes;

// What reading a commands file gives: its commands and their lines, or where it is wrong.
struct CommandFile {
  bool ok = true;
  std::vector<std::pair<size_t, Bytes>> commands;  // line (from 1), bytes
  size_t line = 0;                                 // of the error
  size_t column = 0;
  bool otherDialect = false;  // taken, but read as another dialect than the row's
};

// ---- hex lines: an optional UTF-8 byte order mark; lines end at LF, CRLF or CR; one APDU a line
// in pasted hex; blank lines skipped; '#' to the line's end a comment.

CommandFile readHexLines(std::string_view text) {
  ccm::HexFileError error{0, 0, ""};
  const auto lines = ccm::parseHexLines(text, &error);
  CommandFile file;
  if (!lines) {
    file.ok = false;
    file.line = error.line;
    file.column = error.column;
    TREL_FUZZ_REQUIRE(!error.message.empty());
    return file;
  }
  for (const ccm::HexLine& line : *lines) file.commands.emplace_back(line.line, line.bytes);
  return file;
}

// The lines of a text ending at LF, CRLF or CR, after a byte order mark.
std::vector<std::string_view> scriptLines(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    lines.push_back(text.substr(start, end - start));
    if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return lines;
}

CommandFile modelHexLines(std::string_view text) {
  CommandFile file;
  const std::vector<std::string_view> lines = scriptLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t number = i + 1;
    const std::string_view line = lines[i].substr(0, lines[i].find('#'));
    const trel::fuzz::HexModel hex = trel::fuzz::modelHex(line);
    if (!hex.ok) return {false, {}, number, hex.column};
    if (!hex.bytes.empty()) file.commands.emplace_back(number, hex.bytes);
  }
  return file;
}

// ---- a scriptor script, as readTranscript tells and reads it: an optional UTF-8 byte order
// mark; lines end at LF, CRLF or CR; a line blank or starting with '#' (after spaces and tabs) is
// skipped; a line whose text before any '#' is "exit" in any case ends the script, one whose text
// is "reset" is skipped; any other line is an APDU in pasted hex up to a
// '#' that starts a comment, and when it ends in '\' the APDU goes on in the next line of hex
// (the lines skipped between them do not break it); an APDU has at least one byte and stands on
// the line it begins on.

CommandFile readScriptorScript(std::string_view text) {
  ccm::TextError error{0, 0, ""};
  const std::optional<ccm::Transcript> transcript = ccm::readTranscript(text, &error);
  CommandFile file;
  if (!transcript) {
    TREL_FUZZ_REQUIRE(!error.message.empty());
    return {false, {}, error.line, error.column};
  }
  file.otherDialect = transcript->dialect != ccm::Dialect::kScriptorScript;
  for (const ccm::TranscriptEntry& entry : transcript->entries) {
    TREL_FUZZ_REQUIRE(entry.columns.size() == entry.bytes.size());
    if (entry.kind == ccm::TranscriptEntry::Kind::kCommand) {
      file.commands.emplace_back(entry.line, entry.bytes);
    }
  }
  return file;
}

bool lineSpace(char c) { return c == ' ' || c == '\t'; }

bool holds(std::string_view text, std::string_view word) {
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    bool same = true;
    for (size_t k = 0; k < word.size() && same; ++k) same = (text[i + k] | 0x20) == word[k];
    if (same) return true;
  }
  return false;
}

CommandFile modelScriptorScript(std::string_view text) {
  CommandFile file;
  const std::vector<std::string_view> lines = scriptLines(text);
  std::optional<std::pair<size_t, Bytes>> continued;  // a command ending in '\' so far
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t number = i + 1;
    const std::string_view line = lines[i];
    size_t at = 0;
    while (at < line.size() && lineSpace(line[at])) ++at;
    if (at == line.size() || line[at] == '#') continue;
    std::string_view apdu = line.substr(0, line.find('#')).substr(at);
    while (!apdu.empty() && lineSpace(apdu.back())) apdu.remove_suffix(1);
    if (apdu.size() == 4 && holds(apdu, "exit")) break;
    if (apdu.size() == 5 && holds(apdu, "reset")) continue;
    const bool goesOn = !apdu.empty() && apdu.back() == '\\';
    if (goesOn) apdu.remove_suffix(1);
    const trel::fuzz::HexModel hex = trel::fuzz::modelHex(apdu);
    if (!hex.ok) return {false, {}, number, at + hex.column};
    if (!continued) continued.emplace(number, Bytes());
    continued->second.insert(continued->second.end(), hex.bytes.begin(), hex.bytes.end());
    if (goesOn) continue;
    if (continued->second.empty()) return {false, {}, number, at + 1};
    file.commands.push_back(*continued);
    continued.reset();
  }
  if (continued) return {false, {}, continued->first, 1};
  return file;
}

struct Dialect {
  const char* name;
  CommandFile (*read)(std::string_view text);   // the tool's reader
  CommandFile (*model)(std::string_view text);  // the model of the dialect
  bool toldFromText;                            // the reader may take the text as another dialect
};

constexpr Dialect kDialects[] = {
    {"hex lines", readHexLines, modelHexLines, false},
    {"scriptor script", readScriptorScript, modelScriptorScript, true},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Dialect& dialect = kDialects[data[0] % std::size(kDialects)];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const CommandFile read = dialect.read(text);
  const CommandFile model = dialect.model(text);
  if (dialect.toldFromText && !model.ok) {
    // Not a text of this dialect: the reader refuses it, or reads it as another.
    TREL_FUZZ_REQUIRE(!read.ok || read.otherDialect);
    return 0;
  }
  TREL_FUZZ_REQUIRE(!read.otherDialect);
  TREL_FUZZ_REQUIRE(read.ok == model.ok);
  if (!read.ok) {
    TREL_FUZZ_REQUIRE(read.line == model.line && read.column == model.column);
    return 0;
  }
  TREL_FUZZ_REQUIRE(read.commands == model.commands);
  return 0;
}
