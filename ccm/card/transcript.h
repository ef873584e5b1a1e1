// A card session as people and scripts read it: each APDU and its answer in the `>`/`<` form of
// a scriptor session log, the answer's status word followed by its meaning; or as JSON.
#ifndef CCM_CARD_TRANSCRIPT_H_
#define CCM_CARD_TRANSCRIPT_H_

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "card/exchange.h"

namespace ccm {

// spacedHex writes bytes as upper-case hex, one space between bytes ("80 CA 9F 7F 00").
std::string spacedHex(const Bytes& bytes);

// commandLine writes "> 80 CA 9F 7F 00".
std::string commandLine(const Bytes& apdu);
// answerLine writes "< 9F 7F 2A ... 90 00 : meaning".
std::string answerLine(const Bytes& response);

// EchoingCard: `card`, with each APDU written to `out` as its command line before it goes, and
// the answer as its answer line when it comes, so a transcript grows as the card answers (and a
// command the card never answers is the last line).
class EchoingCard : public Card {
 public:
  EchoingCard(Card& card, std::ostream& out) : card_(card), out_(out) {}
  Bytes transmit(const Bytes& command) override;

 private:
  Card& card_;
  std::ostream& out_;
};

// transcriptJson writes every exchange as an object: the command's index, the role ("command",
// "get response", "repeat with Le"), the APDU, the whole response, its data and status word in
// upper-case hex, the status word's meaning, and the time the card took in microseconds.
nlohmann::ordered_json transcriptJson(const std::vector<Exchange>& transcript);

}  // namespace ccm

#endif  // CCM_CARD_TRANSCRIPT_H_
