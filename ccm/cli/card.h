// What the subcommands that reach a card share: turning the card layer's failures into the exit
// status of a failed way to the card (no reader, no card, a PC/SC error: 2).
#ifndef CCM_CLI_CARD_H_
#define CCM_CLI_CARD_H_

#include <functional>

namespace ccm::cli {

inline constexpr int kExitNoCard = 2;

// withCard runs `body` and answers its exit status; a CardError it throws is written to stderr
// ("ccm: " and the reader layer's own message) and answers kExitNoCard.
int withCard(const std::function<int()>& body);

}  // namespace ccm::cli

#endif  // CCM_CLI_CARD_H_
