// ccm readers: the readers PC/SC knows, and for each whether a card is in it, with its ATR.
#include "cli/commands.h"

#include <iostream>
#include <memory>

#include "card/card_access.h"
#include "card/exchange.h"
#include "card/transcript_printer.h"
#include "cli/card.h"
#include "cli/common.h"
#include "input/shown_text.h"
#include "render/render.h"

namespace ccm::cli {
namespace {

// The order of the tests matters: without a card nothing else is said, and exclusive hides inUse,
// so a reader with both set reads "held by another application alone" and not "in use" as well.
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

// The JSON document: the readers, or null when they could not be listed, and what failed then
// (null when nothing did), as send --json says it.
Json readersDocument(const std::vector<ReaderState>* states, const std::string* failure) {
  Json list = nullptr;
  if (states != nullptr) {
    list = Json::array();
    for (const ReaderState& reader : *states) {
      list.push_back({{"name", reader.name},
                      {"card", reader.present},
                      {"atr", reader.present && !reader.mute ? Json(toHex(reader.atr)) : Json()},
                      {"mute", reader.mute},
                      {"inUse", reader.inUse},
                      {"exclusive", reader.exclusive}});
    }
  }
  return {{"format", kJsonFormat},
          {"readers", std::move(list)},
          {"failure", failure != nullptr ? Json(*failure) : Json()}};
}

void printDocument(const Json& document) {
  // A reader's name need not be UTF-8: such bytes come out as U+FFFD.
  std::cout << document.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

int readers(bool json) {
  std::vector<ReaderState> states;
  try {
    states = readerStates();
  } catch (const CardError& error) {
    // With --json the document comes all the same; the error and the exit status follow as
    // without it.
    if (json) printDocument(readersDocument(nullptr, &error.message));
    throw;
  }
  if (json) {
    printDocument(readersDocument(&states, nullptr));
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
  // The flag is read when the command runs, not when the callback is made, because parsing sets it
  // in between.
  return {command, [json] { return withCard([&] { return readers(*json); }); }};
}

}  // namespace ccm::cli
