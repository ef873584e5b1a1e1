// The input of the ccm fuzz targets: a flag byte (bit 0: a CPLC is given), then the CPLC's 42
// bytes when it is, then the package (at most the largest package the library takes), inspected
// as `ccm inspect` does in a fresh process.
#ifndef TREL_FUZZ_FUZZ_CCM_INPUT_H_
#define TREL_FUZZ_FUZZ_CCM_INPUT_H_

#include <chrono>
#include <cstdint>
#include <optional>

#include "fuzz_support.h"
#include "model/inspect_package.h"
#include "package/cplc_record.h"

namespace trel::fuzz {

// inspectInput reads the input and answers the inspect model of its package; the package's
// bytes go to *package when it is given.
inline ccm::InspectResult inspectInput(const uint8_t* data, size_t size,
                                       ccm::Bytes* package = nullptr) {
  // Each run is one tool process: the CPLC record starts empty.
  trel::resetCplcRecordForTesting();
  FuzzInput input(data, size);
  const bool withCplc = (input.byte() & 1) != 0;
  std::optional<ccm::CplcInput> cplc;
  if (withCplc) {
    const auto bytes = input.take(ccm::kCplcBytes);
    ccm::Bytes cplcBytes(bytes.begin(), bytes.end());
    cplcBytes.resize(ccm::kCplcBytes);
    cplc = ccm::CplcInput{ccm::CplcSource::kBare, cplcBytes};
  }
  const auto rest = input.take(ccm::kMaxPackageBytes);
  const ccm::Bytes bytes(rest.begin(), rest.end());
  if (package != nullptr) *package = bytes;
  const std::chrono::year_month_day reference{std::chrono::year(2026), std::chrono::month(12),
                                              std::chrono::day(24)};
  return ccm::inspectPackage("fuzz.bin", bytes, cplc, reference);
}

}  // namespace trel::fuzz

#endif  // TREL_FUZZ_FUZZ_CCM_INPUT_H_
