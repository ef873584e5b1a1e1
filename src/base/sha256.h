// sha256: the one-shot SHA-256 of libcrypto behind a span interface.
#ifndef TREL_SRC_BASE_SHA256_H_
#define TREL_SRC_BASE_SHA256_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace trel {

inline constexpr size_t kSha256Size = 32;

// sha256 writes the digest of `data` into `digest`; false when libcrypto reports a failure, in
// which case `digest` is unspecified.
bool sha256(std::span<const uint8_t> data, std::span<uint8_t, kSha256Size> digest);

}  // namespace trel

#endif  // TREL_SRC_BASE_SHA256_H_
