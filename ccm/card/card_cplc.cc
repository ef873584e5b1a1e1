#include "card/card_cplc.h"

#include "input/cplc_text.h"

namespace ccm {

CardCplcRead readCardCplc(Card& card, ExchangeObserver* observer) {
  CardCplcRead read;
  read.outcome = exchange(card, {0x80, 0xCA, 0x9F, 0x7F, 0x00}, 0, &read.transcript, observer);
  // 6D00: no such instruction; 6E00: no such class. Either way the interindustry class may know.
  if (read.outcome.statusWord == 0x6D00 || read.outcome.statusWord == 0x6E00) {
    read.outcome = exchange(card, {0x00, 0xCA, 0x9F, 0x7F, 0x00}, 0, &read.transcript, observer);
  }
  return read;
}

std::optional<CplcInput> takeCardCplc(const CardCplcRead& read, std::string* reason) {
  // The answer put together (the data of every part, the last status word), read by the tool's
  // one reader of CPLC answers as the answer line of a session log.
  Bytes answer = read.outcome.data;
  answer.push_back(static_cast<uint8_t>(read.outcome.statusWord >> 8));
  answer.push_back(static_cast<uint8_t>(read.outcome.statusWord & 0xFF));
  TextError error;
  std::optional<CplcInput> input = readCplcAnswer(answer, &error);
  if (!input) *reason = error.message;
  return input;
}

}  // namespace ccm
