// ccm --version: the library version, the endpoints it was built with, the libcrypto in use.
#include "cli/commands.h"

#include <openssl/crypto.h>
#include <openssl/opensslv.h>

#include <iostream>

#include "card/card_access.h"
#include "cli/common.h"
#include "trelagent.h"

namespace ccm::cli {

int printVersion() {
  // OPENSSL_VERSION_TEXT is fixed by the headers at compile time, while OpenSSL_version asks the
  // library loaded now, so the two can differ when libcrypto is linked dynamically.
  std::cout << "ccm " << TREL_VERSION << " (libtrelagent " << TREL_VERSION << ")\n"
            << "endpoints:\n"
            << "  WORLD_PR " << WORLD_PR << "\n"
            << "  WORLD_QA " << WORLD_QA << "\n"
            << "  ASIA_PR  " << ASIA_PR << "\n"
            << "  ASIA_QA  " << ASIA_QA << "\n"
            << "libcrypto: " << OpenSSL_version(OPENSSL_VERSION) << " (built with "
            << OPENSSL_VERSION_TEXT << ")\n";
  // An empty answer stands for a build without pcsc-lite.
  const std::string pcsc = pcscBuild();
  std::cout << "PC/SC: "
            << (pcsc.empty() ? "none: built without pcsc-lite, so readers, send and cplc --reader "
                               "reach no reader"
                             : pcsc)
            << "\n";
  // Failed writes are not looked at here; CheckedStreams::finish replaces the status when output
  // was lost.
  return kExitOk;
}

}  // namespace ccm::cli
