// Readers and cards in a build without pcsc-lite: every way to a card says it is not there.
#include "card/card_access.h"

namespace ccm {
namespace {

const char kAbsent[] = "this ccm was built without PC/SC (pcsc-lite): it reaches no reader";

}  // namespace

std::vector<ReaderState> readerStates() { throw CardError{kAbsent}; }

std::unique_ptr<ConnectedCard> connectCard(const std::string&) { throw CardError{kAbsent}; }

std::string pcscBuild() { return ""; }

}  // namespace ccm
