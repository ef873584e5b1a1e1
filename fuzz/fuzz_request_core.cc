// Fuzzes _handleCCM with hostile packages, with and without a CPLC record, so that access control
// and the scripts copy see large declared lengths and elements at the end of the data area.
// Input: a flags byte, 42 CPLC bytes, the version byte, then the body.
#include <cstdint>
#include <cstring>
#include <memory>

#include "trel_host/host_platform.h"
#include "trelagent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 44) return 0;
  static uint8_t cplc[42];
  const bool withCplc = (input[0] & 1) != 0;
  std::memcpy(cplc, input + 1, sizeof cplc);
  // A caller-owned record, installed directly as a C caller may do.
  nativeCPLC = withCplc ? cplc : nullptr;
  nativeCPLCLen = withCplc ? 42 : 0;

  const uint32_t version = input[43];
  const size_t bodySize = size - 44;
  auto body = std::make_unique<uint8_t[]>(bodySize == 0 ? 1 : bodySize);
  std::memcpy(body.get(), input + 44, bodySize);
  int32_t length = static_cast<int32_t>(bodySize);

  const int32_t status = _handleCCM(version, body.get(), &length);
  if (status == 0 && (length < 0 || static_cast<size_t>(length) > bodySize)) __builtin_trap();
  if (status != 0 && status != -116 && length != 0) __builtin_trap();
  // -116 leaves the body as it was; any other answer leaves zeros after the scripts it kept.
  if (status == -116) {
    if (bodySize != 0 && std::memcmp(body.get(), input + 44, bodySize) != 0) __builtin_trap();
  } else {
    for (size_t i = static_cast<size_t>(length); i < bodySize; ++i) {
      if (body[i] != 0) __builtin_trap();
    }
  }
  trelHostLogClear();
  return 0;
}
