// ccm readers: the readers PC/SC knows, and for each whether a card is in it, with its ATR.
#include "card/readers.h"

#include <iostream>
#include <memory>

#include "card/transcript.h"
#include "cli/card.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "render/render.h"
#include "render/shown_text.h"

namespace ccm::cli {
namespace {

std::string describe(const ReaderState& reader) {
  if (!reader.present) return "no card";
  std::string text =
      reader.mute ? "card present, mute (no ATR)" : "card present, ATR " + spacedHex(reader.atr);
  if (reader.exclusive) {
    text += ", held by another application alone";
  } else if (reader.inUse) {
    text += ", in use";
  }
  return text;
}

int readers(bool json) {
  const std::vector<ReaderState> states = readerStates();
  if (json) {
    Json list = Json::array();
    for (const ReaderState& reader : states) {
      list.push_back({{"name", reader.name},
                      {"card", reader.present},
                      {"atr", reader.present && !reader.mute ? Json(toHex(reader.atr)) : Json()},
                      {"mute", reader.mute},
                      {"inUse", reader.inUse},
                      {"exclusive", reader.exclusive}});
    }
    std::cout << Json{{"format", kJsonFormat}, {"readers", std::move(list)}}.dump(2) << "\n";
  } else {
    for (const ReaderState& reader : states) {
      std::cout << shownText(reader.name) << ": " << describe(reader) << "\n";
    }
  }
  return kExitOk;
}

}  // namespace

Command addReaders(CLI::App& app) {
  auto json = std::make_shared<bool>(false);
  CLI::App* command =
      app.add_subcommand("readers", "list the card readers PC/SC knows, and the card in each");
  command->add_flag("--json", *json, "one JSON document instead of text");
  command->footer(
      "Exit status: 0 listed, 2 no reader, no PC/SC service or a PC/SC error.\n"
      "Example:\n  ccm readers");
  return {command, [json] { return withCard([&] { return readers(*json); }); }};
}

}  // namespace ccm::cli
