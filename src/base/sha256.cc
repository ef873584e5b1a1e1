/*
 * Passes spans to libcrypto's SHA256; the assert ties the digest span's size to what that writes.
 */
#include "base/sha256.h"

#include <openssl/sha.h>

namespace trel {

static_assert(kSha256Size == SHA256_DIGEST_LENGTH);

bool sha256(std::span<const uint8_t> data, std::span<uint8_t, kSha256Size> digest) {
  return SHA256(data.data(), data.size(), digest.data()) != nullptr;
}

}  // namespace trel
