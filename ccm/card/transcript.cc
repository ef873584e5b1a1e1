/*
 * Renders card traffic as log lines or as JSON. The line writers share one hex format, and
 * EchoingCard wraps another card to print them around each transmit, passing the response through
 * unchanged. The JSON side works afterwards, on a finished list of exchanges.
 */
#include "card/transcript.h"

#include <cstdio>

#include "input/hex.h"
#include "input/status_word.h"

namespace ccm {

std::string spacedHex(const Bytes& bytes) {
  std::string text;
  // Room for a space, two digits and the terminating zero; a longer format needs a larger buffer.
  char digits[4];
  for (const uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, text.empty() ? "%02X" : " %02X", b);
    text += digits;
  }
  return text;
}

std::string commandLine(const Bytes& apdu) { return "> " + spacedHex(apdu); }

std::string answerLine(const Bytes& response) {
  return "< " + spacedHex(response) + " : " + statusMeaning(statusWord(response));
}

Bytes EchoingCard::transmit(const Bytes& command) {
  // std::endl flushes, so the command is visible while the card is still working; if transmit
  // throws, no answer line follows it.
  out_ << commandLine(command) << std::endl;
  Bytes response = card_.transmit(command);
  out_ << answerLine(response) << std::endl;
  return response;
}

namespace {

const char* roleName(ExchangeRole role) {
  switch (role) {
    case ExchangeRole::kCommand:
      return "command";
    case ExchangeRole::kGetResponse:
      return "get response";
    case ExchangeRole::kRepeatWithLe:
      return "repeat with Le";
  }
  return "command";
}

}  // namespace

nlohmann::ordered_json transcriptJson(const std::vector<Exchange>& transcript) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Exchange& exchange : transcript) {
    const uint16_t word = statusWord(exchange.response);
    // The status word is the last two bytes of the response, so data is what comes before them:
    // empty for a bare 9000.
    list.push_back({{"command", exchange.command},
                    {"role", roleName(exchange.role)},
                    {"apdu", toHex(exchange.apdu)},
                    {"response", toHex(exchange.response)},
                    {"data", toHex(exchange.response.data(), exchange.response.size() - 2)},
                    {"statusWord", statusWordText(word)},
                    {"meaning", statusMeaning(word)},
                    {"microseconds", exchange.time.count()}});
  }
  return list;
}

}  // namespace ccm
