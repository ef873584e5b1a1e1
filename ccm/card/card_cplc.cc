#include "card/card_cplc.h"

#include <cstdio>

#include "card/transcript.h"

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

std::optional<CplcInput> takeCardCplc(const CardCplcRead& read, std::string* reason) {
  const uint16_t word = read.outcome.statusWord;
  if (word != 0x9000) {
    char text[5];
    std::snprintf(text, sizeof text, "%04X", word);
    *reason = std::string("the card answered ") + text + ": " + statusMeaning(word) +
              "; it returned no CPLC";
    return std::nullopt;
  }
  // The answer as it came, status word included: a GET DATA response.
  Bytes response = read.outcome.data;
  response.insert(response.end(), {0x90, 0x00});
  std::string why;
  std::optional<CplcInput> cplc = takeCplc(response, &why);
  if (!cplc) *reason = "the card's answer is no CPLC: " + why;
  return cplc;
}

}  // namespace ccm
