// Reading a card's CPLC with GET DATA as a phone does: 80 CA 9F 7F 00 (GlobalPlatform's class),
// and 00 CA 9F 7F 00 when the card knows neither that instruction nor that class in it.
#ifndef TREL_CCM_CARD_CARD_CPLC_H_
#define TREL_CCM_CARD_CARD_CPLC_H_

#include <vector>

#include "exchange.h"

namespace ccm {

// CardCplcRead: what crossed, and the answer of the last GET DATA (its data and status word).
struct CardCplcRead {
  std::vector<Exchange> transcript;
  ExchangeOutcome outcome;
};

// readCardCplc asks the card for its CPLC; the caller reads the answer. Throws CardError.
CardCplcRead readCardCplc(Card& card);

}  // namespace ccm

#endif  // TREL_CCM_CARD_CARD_CPLC_H_
