// A stand-in for the status words' meanings until the tool's own table arrives: the few answers
// the card layer's own messages need.
#ifndef CCM_CARD_STATUS_MEANING_H_
#define CCM_CARD_STATUS_MEANING_H_

#include <cstdint>
#include <string>

namespace ccm {

std::string statusWordMeaningStandIn(uint16_t word);

}  // namespace ccm

#endif  // CCM_CARD_STATUS_MEANING_H_
