// Reading a card's CPLC with GET DATA as a phone does: 80 CA 9F 7F 00 (GlobalPlatform's class),
// and 00 CA 9F 7F 00 when the card knows neither that instruction nor that class in it.
#ifndef CCM_CARD_CARD_CPLC_H_
#define CCM_CARD_CARD_CPLC_H_

#include <optional>
#include <string>
#include <vector>

#include "card/exchange.h"
#include "input/cplc_fields.h"

namespace ccm {

// CardCplcRead: what crossed, and the answer of the last GET DATA (its data and status word).
struct CardCplcRead {
  std::vector<Exchange> transcript;
  ExchangeOutcome outcome;
};

// readCardCplc asks the card for its CPLC; the caller reads the answer. Throws CardError and
// CardTimeout.
CardCplcRead readCardCplc(Card& card, ExchangeObserver* observer = nullptr);

// takeCardCplc answers the CPLC of a GET DATA answer; nullopt with *reason when the card answered
// a status word other than 9000 (named with its meaning) or data that is no CPLC.
std::optional<CplcInput> takeCardCplc(const CardCplcRead& read, std::string* reason);

}  // namespace ccm

#endif  // CCM_CARD_CARD_CPLC_H_
