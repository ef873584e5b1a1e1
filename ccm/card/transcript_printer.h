// A card session as people and their tools read it: written as it goes in the form of a scriptor
// session log (the default) or of a `gp -d` trace, the time of each exchange with it, and the
// APDUs the tool added itself marked (input/transcript.h's kAddedMark) so that a reader of the
// transcript tells them from the package's commands; or as JSON.
//
// scriptor: "Using given card reader: NAME", "Using T=1 protocol", "> RESET", "< OK: ATR", then
// "> 80 CA 9F 7F 00" and "< 6D 00 : Instruction code not supported or invalid." (an answer over
// 16 bytes goes on in the next lines, 16 bytes a line, as scriptor wraps it), each answer
// followed by "# ccm: answered in 0.412 ms".
// gp: "SCardConnect("NAME", T=*) -> T=1, ATR", "SCardBeginTransaction("NAME")", "Reader: NAME",
// "ATR: ATR", then "A>> T=1 (4+0008) 80500000 08 EC255ADBCDB6C751 00" and
// "A<< (0018+2) (26ms) 6F108408A000000151000000A5049F6501FF 9000".
#ifndef CCM_CARD_TRANSCRIPT_PRINTER_H_
#define CCM_CARD_TRANSCRIPT_PRINTER_H_

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "card/exchange.h"
#include "card/card_access.h"

namespace ccm {

enum class TranscriptForm { kScriptor, kGp };

// The names of the forms, as `send --format` takes them, in the order of TranscriptForm.
inline constexpr const char* kTranscriptFormNames[] = {"scriptor", "gp"};

// parseTranscriptForm reads one of kTranscriptFormNames.
std::optional<TranscriptForm> parseTranscriptForm(std::string_view name);

// spacedHex writes bytes as upper-case hex, one space between bytes ("80 CA 9F 7F 00").
std::string spacedHex(const Bytes& bytes);

// scriptorMeaning answers the text scriptor prints after an answer's status word ("Normal
// processing.", "Wrong parameter(s) P1-P2. Referenced data not found.").
std::string scriptorMeaning(uint16_t statusWord);

// TranscriptPrinter writes a session to `out` as it goes, in `form`, flushing each line.
class TranscriptPrinter : public ExchangeObserver {
 public:
  TranscriptPrinter(std::ostream& out, TranscriptForm form) : out_(out), form_(form) {}

  // header writes what the tool says of the reader and the card before the first APDU: the
  // reader, the protocol and the ATR (after a reset, as a reset's answer).
  void header(const ConnectedCard& card, bool reset);
  // markAdded: from here on, mark the APDUs the tool adds (with `cplc`, all of them: the GET DATA
  // of --cplc-from-card and its follow-ups; else the follow-ups of the package's commands).
  void markAdded(bool cplc) {
    marking_ = true;
    cplc_ = cplc;
  }
  // command writes a command line alone (a dry run: nothing is sent).
  void command(const Bytes& apdu);

  void sending(const Bytes& apdu, size_t command, ExchangeRole role) override;
  void answered(const Exchange& exchange) override;

 private:
  std::string commandLine(const Bytes& apdu) const;

  std::ostream& out_;
  TranscriptForm form_;
  std::string protocol_;  // "T=1": in gp's command lines once a card is known
  bool marking_ = false;
  bool cplc_ = false;
};

// transcriptJson writes every exchange as an object: the command's index, the role ("command",
// "get response", "repeat with Le"), the APDU, the whole response, its data and status word in
// upper-case hex, the status word's meaning, and the time the card took in microseconds.
nlohmann::ordered_json transcriptJson(const std::vector<Exchange>& transcript);

}  // namespace ccm

#endif  // CCM_CARD_TRANSCRIPT_PRINTER_H_
