// The exported byte, hex and digest helpers. The library's own methods do not call them.
#include <cstring>

#include "base/sha256.h"
#include "trelagent.h"

namespace {

constexpr int32_t kHelperOk = 0;
constexpr int32_t kDigestFailed = -1;
constexpr int32_t kNullSource = -2;       // char2uint8, uint82char: source; calculateValue: data
constexpr int32_t kNullDestination = -3;  // char2uint8, uint82char: destination
constexpr int32_t kEmptyData = -3;        // calculateValue: length 0
constexpr int32_t kNullDigest = -4;       // calculateValue: digest destination

}  // namespace

extern "C" {

int64_t char2uint8(const char* source, uint8_t* destination) {
  if (source == nullptr) return kNullSource;
  if (destination == nullptr) return kNullDestination;
  const size_t length = std::strlen(source);
  // The destination is bytes, not text: it is deliberately left without a terminator.
  std::memcpy(destination, source, length);  // NOLINT(bugprone-not-null-terminated-result)
  return static_cast<int64_t>(length);
}

int32_t uint82char(const uint8_t* source, char* destination, size_t length) {
  if (source == nullptr) return kNullSource;
  if (destination == nullptr) return kNullDestination;
  std::memcpy(destination, source, length);
  destination[length] = '\0';
  return kHelperOk;
}

int32_t calculateValue(const uint8_t* data, size_t length, uint8_t* digest) {
  if (data == nullptr) return kNullSource;
  if (length == 0) return kEmptyData;
  if (digest == nullptr) return kNullDigest;
  return trel::sha256({data, length},
                      std::span<uint8_t, trel::kSha256Size>(digest, trel::kSha256Size))
             ? kHelperOk
             : kDigestFailed;
}

int32_t compareHex(const uint8_t* first, const uint8_t* second) {
  // A missing value equals nothing; reading through a null pointer would end the process.
  if (first == nullptr || second == nullptr) return 0;
  return std::memcmp(first, second, trel::kSha256Size) == 0 ? 1 : 0;
}

// Empty on purpose: exported only because the C interface fixes the name; there is nothing to do.
void hex_print_tag(void) {}

// Empty on purpose: exported only because the C interface fixes the name; there is nothing to do.
void printHash(void) {}

}  // extern "C"
