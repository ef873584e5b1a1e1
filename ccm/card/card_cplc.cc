#include "card_cplc.h"

namespace ccm {

CardCplcRead readCardCplc(Card& card) {
  CardCplcRead read;
  read.outcome = exchange(card, {0x80, 0xCA, 0x9F, 0x7F, 0x00}, 0, &read.transcript);
  // 6D00: no such instruction; 6E00: no such class. Either way the interindustry class may know.
  if (read.outcome.statusWord == 0x6D00 || read.outcome.statusWord == 0x6E00) {
    read.outcome = exchange(card, {0x00, 0xCA, 0x9F, 0x7F, 0x00}, 0, &read.transcript);
  }
  return read;
}

}  // namespace ccm
