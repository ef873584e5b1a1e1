// The tool's way to readers and cards, whether or not it was built with PC/SC: with pcsc-lite
// these reach the resource manager (pcsc.cc); without it (cross builds) each throws a CardError
// that says so (no_pcsc.cc).
#ifndef CCM_CARD_CARD_ACCESS_H_
#define CCM_CARD_CARD_ACCESS_H_

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "card/exchange.h"

namespace ccm {

// ReaderState: what PC/SC says of a reader right now.
struct ReaderState {
  std::string name;
  bool present = false;    // a card is in the reader
  bool mute = false;       // a card is in, but it gave no ATR
  bool inUse = false;      // an application holds the card
  bool exclusive = false;  // ... and lets no one else in
  Bytes atr;               // of the card present, else empty
};

// readerStates answers every reader PC/SC knows and its state, without connecting to a card.
// Throws CardError (no resource manager, no reader: PC/SC's own message).
std::vector<ReaderState> readerStates();

// ConnectedCard: a card in a reader, held until destroyed; nothing else's APDUs come between two
// of its own.
class ConnectedCard : public Card {
 public:
  virtual const std::string& reader() const = 0;
  virtual const Bytes& atr() const = 0;
  virtual std::string protocolName() const = 0;  // "T=0", "T=1"
  // reset resets the card (a warm reset, as scriptor's "reset" does) and reads its ATR again.
  virtual void reset() = 0;
  // setTimeout makes transmit wait at most `limit` for an answer: then the exchange is cancelled
  // and transmit throws CardTimeout; the card takes no further APDU, and the way to it is left as
  // it is for the process's end to release (the reader layer may still wait for the card).
  virtual void setTimeout(std::chrono::milliseconds limit) = 0;
};

// connectCard connects to the card in the reader named `name`: the reader of exactly that name,
// else the one reader whose name contains it. Throws CardError (no such reader, a part of several
// readers' names, no card, ...).
std::unique_ptr<ConnectedCard> connectCard(const std::string& name);

// pcscBuild answers what the tool reaches cards with ("pcsc-lite 1.9.9"), or "" when it was
// built without PC/SC.
std::string pcscBuild();

}  // namespace ccm

#endif  // CCM_CARD_CARD_ACCESS_H_
