// ccm send: the library's pipeline on a package, then its commands to a card in a reader, as the
// phone would send them, with the card's answers as a transcript.
#include "cli/commands.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>

#include "card/card_access.h"
#include "card/card_cplc.h"
#include "card/exchange.h"
#include "card/transcript_printer.h"
#include "cli/card.h"
#include "cli/common.h"
#include "input/shown_text.h"
#include "render/render.h"

namespace ccm::cli {
namespace {

struct SendOptions {
  std::string package;
  PackageTextOptions text;
  std::string reader;
  CplcOptions cplc;
  bool cplcFromCard = false;
  bool json = false;
  std::string format = "scriptor";
  double timeout = 30;
  bool keepGoing = false;
  bool dryRun = false;
  bool quiet = false;
};

// The seconds of --timeout as the message says them: "30 s", "0.5 s".
std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", value);
  return text;
}

// Session: everything a run gathers, for the transcript and the JSON document.
struct Session {
  explicit Session(const SendOptions& given) : options(given) {}

  // A reference, not a copy: the SendOptions given must outlive the Session.
  const SendOptions& options;
  // Null when a dry run does not ask the card for its CPLC; reader, atr and protocol are then null
  // in the JSON.
  std::unique_ptr<ConnectedCard> card;
  std::optional<CplcInput> cplc;
  std::string cplcFrom = "none";  // "none", "argument", "card"
  std::vector<Exchange> cplcTranscript;
  // Empty until the pipeline has run, so a run that stopped earlier shows a null verdict instead
  // of a refusal.
  std::optional<PipelineRun> run;
  std::vector<Bytes> commands;
  PlayResult play;
  std::string failure;  // what stopped the run early, for the JSON document

  // Has to work at whatever point the run stopped, so parts not reached come out as null, empty
  // lists or zero counts.
  Json document() const {
    Json out;
    out["format"] = kJsonFormat;
    out["package"] = options.package;
    out["reader"] = card ? Json(card->reader()) : Json();
    out["atr"] = card ? Json(toHex(card->atr())) : Json();
    out["protocol"] = card ? Json(card->protocolName()) : Json();
    out["cplc"] = {{"from", cplcFrom}, {"hex", cplc ? Json(toHex(cplc->bytes)) : Json()}};
    out["cplcExchanges"] = transcriptJson(cplcTranscript);
    if (run) {
      Json log = Json::array();
      for (const LibraryLogLine& line : run->log) {
        log.push_back({{"priority", line.priority}, {"tag", line.tag}, {"text", line.text}});
      }
      out["verdict"] = {{"endCode", run->endCode},
                        {"accepted", run->endCode == 0},
                        {"meaning", endCodeMeaning(run->endCode)},
                        {"commands", run->commands.size()},
                        {"log", std::move(log)}};
    } else {
      out["verdict"] = nullptr;
    }
    Json commandList = Json::array();
    for (const Bytes& command : commands) commandList.push_back(toHex(command));
    out["commands"] = std::move(commandList);
    out["dryRun"] = options.dryRun;
    out["exchanges"] = transcriptJson(play.transcript);
    out["sent"] = play.outcomes.size();
    out["failed"] = play.failed;
    // firstFailed is an index into outcomes, and send uses the same number as the position in the
    // command list.
    if (play.firstFailed) {
      const uint16_t word = play.outcomes[*play.firstFailed].statusWord;
      out["firstFailed"] = {{"command", *play.firstFailed},
                            {"statusWord", statusWordText(word)},
                            {"meaning", statusMeaning(word)}};
    } else {
      out["firstFailed"] = nullptr;
    }
    out["failure"] = failure.empty() ? Json() : Json(failure);
    return out;
  }
};

// finish writes the JSON document when asked for and answers `status`.
int finish(const Session& session, int status) {
  if (session.options.json) {
    // With the replace handler, text that is not valid UTF-8, in a path or a log line for
    // instance, gets replacement characters; the default handler would throw and lose the
    // document.
    std::cout << session.document().dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  }
  return status;
}

int send(const SendOptions& options) {
  Session session(options);
  const std::optional<TranscriptForm> form = parseTranscriptForm(options.format);
  if (!form) failUsage("--format: " + options.format + " is neither scriptor nor gp");
  const Bytes package = readPackage(options.package, options.text.form());
  session.cplc = options.cplc.take();
  if (session.cplc) {
    session.cplcFrom = "argument";
    if (!options.quiet) std::cerr << "ccm: CPLC: " << describeSource(session.cplc->source) << "\n";
  }
  const bool needCard = options.cplcFromCard || !options.dryRun;
  if (needCard && options.reader.empty()) fail("send: give --reader NAME (see ccm readers)");

  // The transcript is written as the card answers; the JSON document once at the end.
  TranscriptPrinter printer(std::cout, *form);
  ExchangeObserver* observer = options.json ? nullptr : &printer;
  bool readingCplc = false;
  try {
    if (needCard) {
      session.card = connectCard(options.reader);
      session.card->setTimeout(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::duration<double>(options.timeout)));
      // Every run starts from the card's reset, as a scriptor script that begins with "reset".
      session.card->reset();
      if (!options.json) printer.header(*session.card, true);
    }
    if (options.cplcFromCard) {
      readingCplc = true;
      printer.markAdded(true);
      const CardCplcRead read = readCardCplc(*session.card, observer);
      readingCplc = false;
      session.cplcTranscript = read.transcript;
      std::string reason;
      session.cplc = takeCardCplc(read, &reason);
      if (!session.cplc) {
        session.failure = reason;
        std::cout.flush();
        std::cerr << "ccm: CPLC: " << shownText(reason) << "\n";
        return finish(session, kExitRefused);
      }
      session.cplcFrom = "card";
      if (!options.quiet) std::cerr << "ccm: CPLC: the card's answer to GET DATA\n";
    }

    session.run = runPipeline(
        package, session.cplc ? std::optional<Bytes>(session.cplc->bytes) : std::nullopt);
    const PipelineRun& run = *session.run;
    std::cout.flush();
    printLog(run.log, options.quiet);
    if (run.endCode != 0) {
      // Nothing of a refused package goes to the card.
      std::cerr << "ccm: refused: end code " << run.endCode << ", " << endCodeMeaning(run.endCode)
                << "\n";
      session.failure = "the library refuses the package";
      return finish(session, kExitRefused);
    }
    for (const std::string& text : run.commands) {
      session.commands.push_back(hexArgument("the library's command text", text));
    }
    if (options.dryRun) {
      if (!options.json) {
        for (const Bytes& command : session.commands) printer.command(command);
      }
      return finish(session, kExitOk);
    }

    printer.markAdded(false);
    play(*session.card, session.commands, options.keepGoing, &session.play, observer);
  } catch (const CardTimeout&) {
    // The card took the APDU and never answered: nothing more goes to it.
    std::string what;
    if (readingCplc) {
      what = "the GET DATA for the CPLC";
    } else {
      what = "command " + std::to_string(session.play.outcomes.size());
      const std::vector<Exchange>& crossed = session.play.transcript;
      if (!crossed.empty() && crossed.back().command == session.play.outcomes.size()) {
        what += " (its follow-up APDU)";
      }
    }
    session.failure = "the card did not answer " + what + " within " + seconds(options.timeout);
    std::cout.flush();
    std::cerr << "ccm: " << session.failure << "; nothing more was sent\n";
    return finish(session, kExitNoCard);
  } catch (const CardError& error) {
    session.failure = error.message;
    std::cout.flush();
    std::cerr << "ccm: " << shownText(error.message) << "\n";
    return finish(session, kExitNoCard);
  }

  const PlayResult& played = session.play;
  if (!played.firstFailed) {
    if (!options.quiet) {
      std::cerr << "ccm: the card took all " << session.commands.size()
                << (session.commands.size() == 1 ? " command" : " commands") << "\n";
    }
    return finish(session, kExitOk);
  }
  const size_t first = *played.firstFailed;
  const ExchangeOutcome& outcome = played.outcomes[first];
  std::cerr << "ccm: command " << first << " answered " << statusWordText(outcome.statusWord)
            << ": " << statusMeaning(outcome.statusWord)
            << (outcome.gaveUp
                    ? " (given up after " + std::to_string(kMaxFollowUps) + " follow-ups)"
                    : "");
  if (options.keepGoing) {
    std::cerr << "; " << played.failed << " of " << session.commands.size()
              << (session.commands.size() == 1 ? " command" : " commands") << " failed\n";
  } else {
    std::cerr << "; stopped, " << session.commands.size() - first - 1 << " of "
              << session.commands.size()
              << (session.commands.size() == 1 ? " command" : " commands") << " not sent\n";
  }
  return finish(session, kExitRefused);
}

}  // namespace

Command addSend(CLI::App& app) {
  auto options = std::make_shared<SendOptions>();
  CLI::App* command = app.add_subcommand(
      "send", "run the library's pipeline on a package and send its commands to a card");
  command->add_option("PACKAGE", options->package, "the package file")->required();
  addPackageTextOptions(command, options->text);
  command->add_option("--reader", options->reader,
                      "the reader: its name as `ccm readers` lists it, or a part of it");
  addCplcOptions(command, options->cplc);
  CLI::Option* fromCard =
      command->add_flag("--cplc-from-card", options->cplcFromCard,
                        "read the CPLC from the card (GET DATA) and decide access control with it");
  fromCard->excludes("--cplc")->excludes("--cplc-file");
  command->add_flag("--json", options->json, "one JSON document instead of the transcript");
  command->add_option("--format", options->format,
                      "the transcript's form: scriptor (a scriptor session log, the default) or "
                      "gp (a gp -d trace)")
      ->type_name("FORM");
  command->add_option("--timeout", options->timeout,
                      "seconds the card has to answer each APDU (default 30); then the run ends, "
                      "exit status 2")
      ->check(CLI::Range(0.001, 86400.0).description(""))
      ->type_name("SECONDS");
  command->add_flag("--keep-going", options->keepGoing,
                    "send every command, also after one the card refuses");
  command->add_flag("--dry-run", options->dryRun,
                    "print the commands that would be sent, and send none");
  command->add_flag("-q,--quiet", options->quiet, "print only the library's errors");
  command->footer(
      "The transcript: scriptor's session log (\"> 80 CA 9F 7F 00\", \"< ... 90 00 : Normal\n"
      "processing.\") or gp's trace (\"A>> ...\", \"A<< ...\"), each answer with its time; the\n"
      "APDUs the tool adds are marked \"# ccm: added: ...\", so build --commands leaves them out.\n"
      "The card is reset first. 61xx is followed by GET RESPONSE, 6Cxx by the command again with\n"
      "Le xx.\n"
      "Exit status: 0 the card took every command, 1 the library refuses the package or the\n"
      "card refused a command, 2 usage or input error, no reader, no card, a PC/SC error, or no\n"
      "answer within --timeout.\n"
      "Example:\n  ccm send examples/access-list.bin --cplc-file examples/device.cplc --dry-run\n"
      "  ccm send examples/access-list.bin --reader \"Virtual PCD 00 00\" --cplc-from-card");
  return {command, [options] { return withCard([&] { return send(*options); }); }};
}

}  // namespace ccm::cli
