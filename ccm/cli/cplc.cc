// ccm cplc: a CPLC field by field, dates read as YDDD; given in hex, or read from the card in a
// reader (GET DATA), the exchange shown first.
#include <iostream>
#include <memory>

#include "card/card_cplc.h"
#include "card/readers.h"
#include "card/transcript.h"
#include "cli/card.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "render/render.h"
#include "render/shown_text.h"

namespace ccm::cli {
namespace {

struct CplcOptionsOfCommand {
  std::vector<std::string> hex;
  std::string reader;
  bool json = false;
  std::string refDate;
};

int show(const CplcInput& input, const std::string& refDate, bool json, Json extra) {
  const auto reference = referenceDay(refDate);
  const auto fields = breakDownCplc(input.bytes, reference);
  const std::string day = formatDate(reference);
  if (json) {
    Json document = renderCplcJson(input, fields, day);
    for (auto& [key, value] : extra.items()) document[key] = value;
    std::cout << document.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  } else {
    std::cout << renderCplcText(input, fields, day);
  }
  return kExitOk;
}

int cplcFromReader(const CplcOptionsOfCommand& options) {
  referenceDay(options.refDate);  // a wrong day is a usage error before the card is asked
  const std::unique_ptr<ConnectedCard> card = connectCard(options.reader);
  EchoingCard echoing(*card, std::cout);  // the exchange as it goes, for people
  const CardCplcRead read = readCardCplc(options.json ? static_cast<Card&>(*card) : echoing);
  const Json extra = {{"reader", card->reader()}, {"exchanges", transcriptJson(read.transcript)}};
  std::string reason;
  const std::optional<CplcInput> input = takeCardCplc(read, &reason);
  if (!input) {
    if (options.json) {
      Json document = {{"format", kJsonFormat}, {"error", reason}};
      for (auto& [key, value] : extra.items()) document[key] = value;
      std::cout << document.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    }
    std::cout.flush();
    std::cerr << "ccm: " << shownText(reason) << "\n";
    return kExitRefused;
  }
  if (!options.json) std::cout << "\n";
  return show(*input, options.refDate, options.json, extra);
}

int cplc(const CplcOptionsOfCommand& options) {
  if (!options.reader.empty()) return withCard([&] { return cplcFromReader(options); });
  if (options.hex.empty()) fail("cplc: give the CPLC in hex, or --reader NAME");
  const CplcInput input = cplcFromText("CPLC", false, joined(options.hex));
  return show(input, options.refDate, options.json, Json::object());
}

}  // namespace

Command addCplc(CLI::App& app) {
  auto options = std::make_shared<CplcOptionsOfCommand>();
  CLI::App* command = app.add_subcommand("cplc", "read a CPLC field by field, dates included");
  CLI::Option* hex = command->add_option(
      "HEX", options->hex,
      "the CPLC: 42 bytes in hex, or the GET DATA response as a tool prints it");
  command
      ->add_option("--reader", options->reader,
                   "read the CPLC from the card in this reader (GET DATA; see ccm readers)")
      ->excludes(hex);
  command->add_flag("--json", options->json, "one JSON document instead of text");
  command->add_option("--ref-date", options->refDate,
                      "read dates against this day (YYYY-MM-DD; default today)");
  command->footer(
      "Exit status: 0 the CPLC is shown, 2 usage or input error; with --reader also 1 when the\n"
      "card answers no CPLC, 2 no reader, no card or a PC/SC error.\n"
      "Example:\n  ccm cplc \"$(cat examples/device.cplc)\"");
  return {command, [options] { return cplc(*options); }};
}

}  // namespace ccm::cli
