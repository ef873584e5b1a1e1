// Fuzzes the readers of `ccm build --commands FILE`: for each dialect of a commands file, any text
// gives the commands a model of that dialect gives, with the line each stands on, or an error on
// the same line and column.
//
// Input: a byte choosing the dialect (modulo their number), then the file's text.
//
// A new dialect is one more row of kDialects: the tool's reader put in the common form, and a
// model of the dialect written from its description, sharing no code with the reader.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ccm_text_models.h"
#include "fuzz_support.h"
#include "input/hex.h"

namespace {

using trel::fuzz::Bytes;

// What reading a commands file gives: its commands and their lines, or where it is wrong.
struct CommandFile {
  bool ok = true;
  std::vector<std::pair<size_t, Bytes>> commands;  // line (from 1), bytes
  size_t line = 0;                                 // of the error
  size_t column = 0;
};

// ---- hex lines: one APDU a line in pasted hex; blank lines skipped; '#' to the line's end a
// comment; lines end at LF (a CR before it is a separator).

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

CommandFile modelHexLines(std::string_view text) {
  CommandFile file;
  size_t number = 0;
  size_t start = 0;
  while (start < text.size()) {
    ++number;
    size_t end = start;
    while (end < text.size() && text[end] != '\n') ++end;
    std::string_view line = text.substr(start, end - start);
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '#') {
        line = line.substr(0, i);
        break;
      }
    }
    const trel::fuzz::HexModel hex = trel::fuzz::modelHex(line);
    if (!hex.ok) return {false, {}, number, hex.column};
    if (!hex.bytes.empty()) file.commands.emplace_back(number, hex.bytes);
    start = end + 1;
  }
  return file;
}

struct Dialect {
  const char* name;
  CommandFile (*read)(std::string_view text);   // the tool's reader
  CommandFile (*model)(std::string_view text);  // the model of the dialect
};

constexpr Dialect kDialects[] = {
    {"hex lines", readHexLines, modelHexLines},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Dialect& dialect = kDialects[data[0] % std::size(kDialects)];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const CommandFile read = dialect.read(text);
  const CommandFile model = dialect.model(text);
  TREL_FUZZ_REQUIRE(read.ok == model.ok);
  if (!read.ok) {
    TREL_FUZZ_REQUIRE(read.line == model.line && read.column == model.column);
    return 0;
  }
  TREL_FUZZ_REQUIRE(read.commands == model.commands);
  return 0;
}
