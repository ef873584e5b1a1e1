// Fuzzes parseMetadataFromBin: hostile bodies, including large declared lengths that place later
// elements and the signature far beyond the buffer. Nothing may be read at or past dataLen, and
// the signature buffer is never written past the signature (and not at all after a failure).
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "trel_host/host_platform.h"
#include "trelagent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 1) return 0;
  const uint32_t capacity = input[0] % 80;  // below, at and above the 64-byte limit
  const size_t dataLen = size - 1;
  auto data = std::make_unique<uint8_t[]>(dataLen == 0 ? 1 : dataLen);
  std::memcpy(data.get(), input + 1, dataLen);

  CCMMetaStruct meta{};
  uint32_t signatureLen = capacity;
  // The signature buffer with guards on both sides: only the signature's bytes may be written.
  trel::fuzz::GuardedBuffer signature(capacity);
  const int32_t status = parseMetadataFromBin(31, data.get(), static_cast<uint32_t>(dataLen), &meta,
                                              &signatureLen, signature.data());
  if (!signature.guardsIntact()) __builtin_trap();
  if (status == 0 && (signatureLen > capacity || signatureLen > 64)) __builtin_trap();
  if (!signature.untouchedFrom(status == 0 ? signatureLen : 0)) __builtin_trap();
  trelHostLogClear();
  return 0;
}
