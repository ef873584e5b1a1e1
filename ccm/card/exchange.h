// Playing command APDUs to a card as the phone's secure element service does: a 61xx answer is
// followed by GET RESPONSE for xx bytes, a 6Cxx answer by the same command again with Le xx, and
// every APDU that crosses, the tool's own included, is kept in the order it crossed.
#ifndef CCM_CARD_EXCHANGE_H_
#define CCM_CARD_EXCHANGE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input/hex.h"
#include "input/status_word.h"

namespace ccm {

// Card: something that answers command APDUs. transmit sends one APDU and answers the whole
// response (data, then the two status bytes); it throws CardError when nothing came back.
class Card {
 public:
  virtual ~Card() = default;
  virtual Bytes transmit(const Bytes& command) = 0;
};

// CardError: the way to the card failed (no service, no reader, no card, the card was removed);
// `message` is the reader layer's own text.
struct CardError {
  std::string message;
};

// CardTimeout: the card did not answer within the time the card was given (see
// ConnectedCard::setTimeout); the exchange was cancelled, and the card can take no further APDU.
struct CardTimeout {
  std::chrono::milliseconds limit;
};

// Why an APDU crossed.
enum class ExchangeRole {
  kCommand,      // a command as given
  kGetResponse,  // GET RESPONSE after a 61xx answer
  kRepeatWithLe  // the command again with the Le that a 6Cxx answer named
};

// Exchange: one APDU and its answer.
struct Exchange {
  size_t command;  // index of the given command it belongs to
  ExchangeRole role;
  Bytes apdu;
  Bytes response;  // as the card answered it; at least the two status bytes
  std::chrono::microseconds time;
};

// statusWord answers the last two bytes of a response (a response shorter than 2 bytes is turned
// into a CardError by the card before it gets here).
inline uint16_t statusWord(const Bytes& response) {
  return statusWord(response.data(), response.size());
}

// How an answer counts for going on with the next command (the run's own rule; the kinds of
// input/status_word.h name what the card meant).
enum class AnswerKind {
  kSuccess,  // 90xx
  kWarning,  // 62xx, 63xx
  kMore,     // 61xx: more data waits; followed by GET RESPONSE
  kWrongLe,  // 6Cxx: the command again with Le xx
  kError     // anything else: the run stops here unless told to go on
};
AnswerKind answerKind(uint16_t statusWord);

// getResponse answers GET RESPONSE for `count` bytes (00 is 256) on the logical channel of
// `command`: 00 C0 00 00 xx on the basic channel, the channel bits of CLA kept otherwise, so the
// card answers on the channel the data waits on.
Bytes getResponse(const Bytes& command, uint8_t count);

// withLe answers `command` with its Le set to `le` (appended for a command without one). Extended
// commands keep their form; nullopt when the command is too short or malformed to carry an Le.
std::optional<Bytes> withLe(const Bytes& command, uint8_t le);

// A card that answers 61xx or 6Cxx without end is given up on after this many follow-up APDUs
// for one command.
inline constexpr size_t kMaxFollowUps = 64;

// ExchangeOutcome: what one command came to.
struct ExchangeOutcome {
  uint16_t statusWord;  // of the last answer
  Bytes data;           // the data of the answers put together, without status words
  bool gaveUp = false;  // the card kept asking for follow-ups past kMaxFollowUps
};

// ExchangeObserver: told of each APDU before it goes and of its answer when it comes, so a
// transcript grows as the card answers (and a command the card never answers is its last line).
class ExchangeObserver {
 public:
  virtual ~ExchangeObserver() = default;
  virtual void sending(const Bytes& apdu, size_t command, ExchangeRole role) = 0;
  virtual void answered(const Exchange& exchange) = 0;
};

// exchange sends `command` (index `index` of the run) and its follow-ups; every APDU that crosses
// is appended to *transcript, and told to `observer` when there is one. Throws CardError and
// CardTimeout from the card.
ExchangeOutcome exchange(Card& card, const Bytes& command, size_t index,
                         std::vector<Exchange>* transcript, ExchangeObserver* observer = nullptr);

// PlayResult: a run of commands.
struct PlayResult {
  std::vector<Exchange> transcript;
  std::vector<ExchangeOutcome> outcomes;  // one per command sent
  std::optional<size_t> firstFailed;      // the first command whose final answer was an error
  size_t failed = 0;                      // commands whose final answer was an error
};

// play sends the commands in order into *result. The first command whose final answer is an
// error stops the run unless `keepGoing`. A CardError or CardTimeout ends the run at once and
// reaches the caller, *result holding what crossed before it.
void play(Card& card, const std::vector<Bytes>& commands, bool keepGoing, PlayResult* result,
          ExchangeObserver* observer = nullptr);

}  // namespace ccm

#endif  // CCM_CARD_EXCHANGE_H_
