// ccm cplc: a CPLC field by field, dates read as YDDD; given in hex, in a file (a capture of a
// session included), or read from the card in a reader (GET DATA), the exchange shown first.
#include "cli/commands.h"

#include <filesystem>
#include <iostream>
#include <memory>

#include "card/card_access.h"
#include "card/card_cplc.h"
#include "card/transcript_printer.h"
#include "cli/card.h"
#include "cli/common.h"
#include "input/files.h"
#include "input/shown_text.h"
#include "input/words.h"
#include "render/render.h"

namespace ccm::cli {
namespace {

// Filled by CLI11 while it parses and read only afterwards, by cplc(). hex is a list because a
// response printed by a tool can arrive as several words; cplc() joins them again.
struct CplcOptionsOfCommand {
  std::vector<std::string> hex;
  std::string reader;
  bool json = false;
  std::string refDate;
};

// The document of cplc --json, on every path the CPLC is looked for: the CPLC's own
// (renderCplcJson) when there is one, else the same keys null; `extra` (the reader and what
// crossed with the card); and `failure`, what kept the CPLC from being shown (null when nothing
// did), as readers --json and send --json say it.
Json cplcDocument(const CplcInput* input, const std::string& refDate, const Json& extra,
                  const std::string* failure) {
  const auto reference = referenceDay(refDate);
  Json document;
  if (input != nullptr) {
    document =
        renderCplcJson(*input, breakDownCplc(input->bytes, reference), formatDate(reference));
  } else {
    document = {{"format", kJsonFormat},
                {"source", nullptr},
                {"hex", nullptr},
                {"referenceDate", formatDate(reference)},
                {"fields", nullptr}};
  }
  for (const auto& [key, value] : extra.items()) document[key] = value;
  document["failure"] = failure != nullptr ? Json(*failure) : Json();
  return document;
}

void printDocument(const Json& document) {
  // A reader's name need not be UTF-8: such bytes come out as U+FFFD.
  std::cout << document.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

int show(const CplcInput& input, const std::string& refDate, bool json, const Json& extra) {
  if (json) {
    printDocument(cplcDocument(&input, refDate, extra, nullptr));
  } else {
    const auto reference = referenceDay(refDate);
    std::cout << renderCplcText(input, breakDownCplc(input.bytes, reference),
                                formatDate(reference));
  }
  return kExitOk;
}

// Keeps each exchange as it crosses, for the document of a run that fails part way.
class Crossed : public ExchangeObserver {
 public:
  void sending(const Bytes&, size_t, ExchangeRole) override {}
  void answered(const Exchange& exchange) override { exchanges.push_back(exchange); }
  std::vector<Exchange> exchanges;
};

int cplcFromReader(const CplcOptionsOfCommand& options) {
  referenceDay(options.refDate);  // a wrong day is a usage error before the card is asked
  std::unique_ptr<ConnectedCard> card;
  Crossed crossed;
  // With --json a failed way to the card gives the document too; the line on stderr and the exit
  // status are those without it.
  const auto extra = [&] {
    return Json{{"reader", card ? Json(card->reader()) : Json()},
                {"exchanges", transcriptJson(crossed.exchanges)}};
  };
  CardCplcRead read;
  try {
    card = connectCard(options.reader);
    TranscriptPrinter printer(std::cout, TranscriptForm::kScriptor);  // the exchange as it goes
    read = readCardCplc(*card, options.json ? static_cast<ExchangeObserver*>(&crossed) : &printer);
  } catch (const CardError& error) {
    if (options.json)
      printDocument(cplcDocument(nullptr, options.refDate, extra(), &error.message));
    throw;
  }
  std::string reason;
  const std::optional<CplcInput> input = takeCardCplc(read, &reason);
  if (!input) {
    if (options.json) printDocument(cplcDocument(nullptr, options.refDate, extra(), &reason));
    std::cout.flush();
    std::cerr << "ccm: " << shownText(reason) << "\n";
    return kExitRefused;
  }
  if (!options.json) std::cout << "\n";
  return show(*input, options.refDate, options.json, extra());
}

// cplcFromArguments reads the CPLC the arguments give: hex, or the one argument names a file
// ("-": standard input) holding it in any form.
CplcInput cplcFromArguments(const std::vector<std::string>& arguments) {
  if (arguments.size() == 1) {
    const std::string& path = arguments[0];
    std::error_code ignored;
    if (path == "-" || std::filesystem::exists(path, ignored)) {
      std::string reason;
      const std::optional<std::string> text = readWholeFile(path, kMaxTextFile, &reason);
      if (!text) fail(path + ": " + reason);
      return cplcFromText(path == "-" ? "standard input" : path, true, *text, true);
    }
    try {
      return cplcFromText("CPLC", false, path, true);
    } catch (const InputError& error) {
      // One word with a character that pasted hex never has: most likely a file's name.
      if (path.find_first_not_of("0123456789abcdefABCDEFxX:, ") != std::string::npos &&
          path.find_first_of(" \t\r\n") == std::string::npos) {
        fail("cplc: " + path + " is no file, and no CPLC in hex (" + error.message + ")");
      }
      throw;
    }
  }
  return cplcFromText("CPLC", false, joined(arguments), true);
}

int cplc(const CplcOptionsOfCommand& options) {
  if (!options.reader.empty()) return withCard([&] { return cplcFromReader(options); });
  if (options.hex.empty()) {
    fail("cplc: give the CPLC in hex, a file that holds it (- for standard input), or --reader "
         "NAME");
  }
  try {
    const CplcInput input = cplcFromArguments(options.hex);
    return show(input, options.refDate, options.json, Json::object());
  } catch (const CardRefusal& refusal) {
    // The card answered, and refused: as from a reader, exit status 1.
    if (options.json) {
      printDocument(cplcDocument(nullptr, options.refDate, Json::object(), &refusal.message));
    }
    std::cout.flush();
    std::cerr << "ccm: " << shownText(refusal.message) << "\n";
    return kExitRefused;
  }
}

}  // namespace

Command addCplc(CLI::App& app) {
  auto options = std::make_shared<CplcOptionsOfCommand>();
  CLI::App* command = app.add_subcommand("cplc", "read a CPLC field by field, dates included");
  CLI::Option* hex = command->add_option(
      "HEX", options->hex,
      "the CPLC: " + number(kCplcBytes) +
          " bytes in hex, the GET DATA response as a tool prints it, or a file holding "
          "either or a capture of a session (scriptor, gp -d, GPShell, JCShell); - for standard "
          "input");
  command
      ->add_option("--reader", options->reader,
                   "read the CPLC from the card in this reader (GET DATA; see ccm readers)")
      ->excludes(hex);
  command->add_flag("--json", options->json, "one JSON document instead of text");
  command->add_option("--ref-date", options->refDate,
                      "read dates against this day (YYYY-MM-DD; default today)");
  command->footer(
      "Exit status: 0 the CPLC is shown, 1 the card answered no CPLC (in the reader, or in the\n"
      "capture or answer given), 2 usage or input error, no reader, no card or a PC/SC error.\n"
      "Example:\n  ccm cplc examples/device.cplc");
  return {command, [options] { return cplc(*options); }};
}

}  // namespace ccm::cli
