// Session key derivation: SHA-256 over the byte-wise XOR of two texts, each repeated to at least
// 51 bytes.
#ifndef TREL_SRC_HELPERS_SESSION_KEY_H_
#define TREL_SRC_HELPERS_SESSION_KEY_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/sha256.h"

namespace trel {

inline constexpr size_t kSessionKeyTextMaximum = 50;  // bytes of each input
inline constexpr size_t kSessionKeyRepeatMinimum = 51;

// deriveSessionKey writes the key of `first` and `second` (modified UTF-8 bytes) into `key`.
// Each text is repeated whole until it is 51 bytes or longer; both are cut to the shorter
// repetition, XORed byte by byte and hashed. Logs "invalid parameter: 2" and answers false when
// a text is empty, "invalid parameter: 3" when one is longer than 50 bytes; answers false when
// the digest fails. The key is the same with the texts swapped.
bool deriveSessionKey(std::string_view first, std::string_view second,
                      std::span<uint8_t, kSha256Size> key);

}  // namespace trel

#endif  // TREL_SRC_HELPERS_SESSION_KEY_H_
