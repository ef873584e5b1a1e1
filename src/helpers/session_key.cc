#include "helpers/session_key.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/log.h"
#include "base/wipe.h"

namespace trel {
namespace {

// Room for two copies of a 50-byte text (the most a repetition needs) and a terminating zero.
constexpr size_t kWorkSize = 110;
using WorkBuffer = std::array<uint8_t, kWorkSize>;

// repeat appends the whole of `text` to `out` until 51 bytes or more are there; answers the count.
size_t repeat(std::string_view text, WorkBuffer* out) {
  size_t length = 0;
  while (length < kSessionKeyRepeatMinimum) {
    std::memcpy(out->data() + length, text.data(), text.size());
    length += text.size();
  }
  return length;
}

}  // namespace

bool deriveSessionKey(std::string_view first, std::string_view second,
                      std::span<uint8_t, kSha256Size> key) {
  if (first.empty() || second.empty()) {
    logError("invalid parameter: 2");
    return false;
  }
  if (first.size() > kSessionKeyTextMaximum || second.size() > kSessionKeyTextMaximum) {
    logError("invalid parameter: 3");
    return false;
  }
  // The texts, repeated and mixed, are key material: wiped on return.
  WorkBuffer repeatedFirst{};
  WorkBuffer repeatedSecond{};
  WorkBuffer mixed{};
  const WipeOnExit firstWiped{std::span(repeatedFirst)};
  const WipeOnExit secondWiped{std::span(repeatedSecond)};
  const WipeOnExit mixedWiped{std::span(mixed)};
  const size_t count = std::min(repeat(first, &repeatedFirst), repeat(second, &repeatedSecond));
  for (size_t i = 0; i < count; ++i) {
    mixed[i] = static_cast<uint8_t>(repeatedFirst[i] ^ repeatedSecond[i]);
  }
  return sha256({mixed.data(), count}, key);
}

}  // namespace trel
