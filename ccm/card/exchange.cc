/*
 * Sends commands to a card one at a time and settles each one's 61xx and 6Cxx answers before the
 * next goes. play walks the list, and exchange loops for one command: sendTimed crosses one APDU,
 * answerKind sorts its status word, and getResponse or withLe builds the follow-up. The transcript
 * is filled as answers come, so it survives an exception from the card, while an outcome exists
 * only once a command is settled.
 */
#include "card/exchange.h"

#include "base/zero_extended.h"
#include "model/apdu.h"

namespace ccm {

// Only SW1 decides: 0x63C2 shifts to 0x63 and is a warning, which does not stop a run.
AnswerKind answerKind(uint16_t word) {
  switch (word >> 8) {
    case 0x90:
      return AnswerKind::kSuccess;
    case 0x62:
    case 0x63:
      return AnswerKind::kWarning;
    case 0x61:
      return AnswerKind::kMore;
    case 0x6C:
      return AnswerKind::kWrongLe;
    default:
      return AnswerKind::kError;
  }
}

Bytes getResponse(const Bytes& command, uint8_t count) {
  uint8_t cla = 0x00;
  if (!command.empty() && command[0] != 0xFF) {
    // Classes 40-7F (and their proprietary twins C0-FE) code channels 4 to 19 in the low four
    // bits; every other class codes channels 0 to 3 in the low two.
    cla = (command[0] & 0x40) ? static_cast<uint8_t>(0x40 | (command[0] & 0x0F))
                              : static_cast<uint8_t>(command[0] & 0x03);
  }
  // With CLA C3 the answer begins 43, with 81 it begins 01: the proprietary bit is dropped and the
  // channel kept.
  return {cla, 0xC0, 0x00, 0x00, count};
}

std::optional<Bytes> withLe(const Bytes& command, uint8_t le) {
  const ApduHeader header = readApduHeader(trel::ZeroExtended(command.data(), command.size()), 0,
                                           static_cast<uint32_t>(command.size()));
  Bytes again = command;
  const std::string_view isoCase = header.isoCase;
  if (isoCase == "1" || isoCase == "3S") {
    again.push_back(le);
  } else if (isoCase == "2S" || isoCase == "4S") {
    again.back() = le;
  } else if (isoCase == "3E") {
    // Case 3E already has extended lengths, so its Le takes two bytes; le 0x20 is appended as 00
    // 20.
    again.insert(again.end(), {0x00, le});
  } else if (isoCase == "2E" || isoCase == "4E") {
    again[again.size() - 2] = 0x00;
    again.back() = le;
  } else {
    return std::nullopt;
  }
  return again;
}

namespace {

Bytes sendTimed(Card& card, const Bytes& apdu, size_t index, ExchangeRole role,
                std::vector<Exchange>* transcript, ExchangeObserver* observer) {
  // The observer is told before the clock starts, so its own work is not counted as card time.
  if (observer != nullptr) observer->sending(apdu, index, role);
  const auto start = std::chrono::steady_clock::now();
  Bytes response = card.transmit(apdu);
  const auto time = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  transcript->push_back({index, role, apdu, response, time});
  if (observer != nullptr) observer->answered(transcript->back());
  return response;
}

}  // namespace

ExchangeOutcome exchange(Card& card, const Bytes& command, size_t index,
                         std::vector<Exchange>* transcript, ExchangeObserver* observer) {
  ExchangeOutcome outcome;
  Bytes apdu = command;
  ExchangeRole role = ExchangeRole::kCommand;
  for (size_t followUps = 0;; ++followUps) {
    const Bytes response = sendTimed(card, apdu, index, role, transcript, observer);
    outcome.statusWord = statusWord(response);
    const uint8_t count = static_cast<uint8_t>(outcome.statusWord & 0xFF);
    const AnswerKind kind = answerKind(outcome.statusWord);
    // The data of a 6Cxx answer is none of the command's: the command is sent again whole.
    if (kind != AnswerKind::kWrongLe) {
      // Appending joins the parts of a chained answer. The end() - 2 needs the two status bytes
      // that Card::transmit promises.
      outcome.data.insert(outcome.data.end(), response.begin(), response.end() - 2);
    }
    std::optional<Bytes> next;
    if (kind == AnswerKind::kMore) {
      next = getResponse(command, count);
      role = ExchangeRole::kGetResponse;
    } else if (kind == AnswerKind::kWrongLe && role != ExchangeRole::kGetResponse) {
      // apdu may already be a repeat: a 3S command answered 6C10 gains Le 10, and a second answer
      // of 6C20 replaces it rather than adding another byte.
      next = withLe(apdu, count);
      role = ExchangeRole::kRepeatWithLe;
    }
    // A 6Cxx answer to GET RESPONSE leaves next empty, so it ends the command here and play counts
    // it as failed.
    if (!next) return outcome;
    // Tested after sending: the command and 64 follow-ups have crossed by the time this holds.
    if (followUps == kMaxFollowUps) {
      outcome.gaveUp = true;
      return outcome;
    }
    apdu = std::move(*next);
  }
}

void play(Card& card, const std::vector<Bytes>& commands, bool keepGoing, PlayResult* result,
          ExchangeObserver* observer) {
  for (size_t i = 0; i < commands.size(); ++i) {
    result->outcomes.push_back(exchange(card, commands[i], i, &result->transcript, observer));
    const ExchangeOutcome& outcome = result->outcomes.back();
    if (outcome.gaveUp || answerKind(outcome.statusWord) == AnswerKind::kError ||
        answerKind(outcome.statusWord) == AnswerKind::kWrongLe) {
      ++result->failed;
      if (!result->firstFailed) result->firstFailed = i;
      if (!keepGoing) return;
    }
  }
}

}  // namespace ccm
