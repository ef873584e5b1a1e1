/*
 * Puts a card's status word into words, first by its high byte alone for the two families whose
 * low byte is a count, then by exact value.
 */
#include "card/status_meaning.h"

namespace ccm {

std::string statusWordMeaningStandIn(uint16_t word) {
  const unsigned low = word & 0xFF;
  // A low byte of 0 stands for 256, as one byte cannot hold that count: 6100 reports 256 bytes,
  // 6C1A reports 26.
  switch (word >> 8) {
    case 0x61:
      return std::to_string(low == 0 ? 256 : low) + " bytes of data wait for GET RESPONSE";
    case 0x6C:
      return "wrong Le: the card has " + std::to_string(low == 0 ? 256 : low) + " bytes";
    default:
      break;
  }
  switch (word) {
    case 0x9000:
      return "normal processing";
    case 0x6A82:
      return "file or application not found";
    case 0x6A86:
      return "incorrect parameters P1-P2";
    case 0x6A88:
      return "referenced data not found";
    case 0x6D00:
      return "instruction code not supported or invalid";
    case 0x6E00:
      return "class not supported";
    case 0x6985:
      return "conditions of use not satisfied";
    default:
      return "status word without a known meaning";
  }
}

}  // namespace ccm
