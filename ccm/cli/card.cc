#include "cli/card.h"

#include <iostream>

#include "card/exchange.h"
#include "input/shown_text.h"

namespace ccm::cli {

int withCard(const std::function<int()>& body) {
  try {
    return body();
  } catch (const CardError& error) {
    std::cout.flush();  // what crossed before the failure comes first
    std::cerr << "ccm: " << shownText(error.message) << "\n";  // reader names, PC/SC's words
    return kExitNoCard;
  }
}

}  // namespace ccm::cli
