// Fuzzes the session key derivation with two texts of any length and content.
//
// Properties: texts of 1 to 50 bytes give the key of the model (each text repeated whole to 51
// bytes or more, both cut to the shorter, XORed, SHA-256 taken with libcrypto directly); the key
// is the same with the texts swapped; an empty text is refused with "invalid parameter: 2", a
// longer one with "invalid parameter: 3", and nothing else is ever logged; nothing is written
// outside the 32 bytes of the key.
//
// Input: the length of the first text, the first text, then the second text.
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "helpers/session_key.h"

namespace {

using trel::fuzz::Bytes;
using trel::fuzz::errorLine;
using trel::fuzz::GuardedBuffer;
using trel::fuzz::LogLine;

Bytes repeatedToAtLeast51(std::string_view text) {
  Bytes repeated;
  while (repeated.size() < 51) repeated.insert(repeated.end(), text.begin(), text.end());
  return repeated;
}

Bytes modelKey(std::string_view first, std::string_view second) {
  const Bytes a = repeatedToAtLeast51(first);
  const Bytes b = repeatedToAtLeast51(second);
  Bytes mixed(std::min(a.size(), b.size()));
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<uint8_t>(a[i] ^ b[i]);
  Bytes key(SHA256_DIGEST_LENGTH);
  SHA256(mixed.data(), mixed.size(), key.data());
  return key;
}

// Derives into a guarded 32-byte key; answers whether a key came out, with the log it wrote.
bool derive(std::string_view first, std::string_view second, GuardedBuffer& key,
            std::vector<LogLine>* log) {
  trelHostLogClear();
  const bool ok =
      trel::deriveSessionKey(first, second, std::span<uint8_t, trel::kSha256Size>(key.data(), 32));
  *log = trel::fuzz::capturedLog();
  TREL_FUZZ_REQUIRE(key.guardsIntact());
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trel::fuzz::FuzzInput input(data, size);
  const size_t firstLength = input.byte();
  const std::span<const uint8_t> firstBytes = input.take(firstLength);
  const std::span<const uint8_t> secondBytes = input.rest();
  // Each text on the heap with exactly its bytes, so a read past either end is seen.
  const std::vector<char> firstCopy(firstBytes.begin(), firstBytes.end());
  const std::vector<char> secondCopy(secondBytes.begin(), secondBytes.end());
  const std::string_view first(firstCopy.data(), firstCopy.size());
  const std::string_view second(secondCopy.data(), secondCopy.size());

  GuardedBuffer key(32);
  std::vector<LogLine> log;
  const bool ok = derive(first, second, key, &log);

  if (first.empty() || second.empty()) {
    TREL_FUZZ_REQUIRE(!ok);
    TREL_FUZZ_REQUIRE(log == std::vector<LogLine>{errorLine("invalid parameter: 2")});
    return 0;
  }
  if (first.size() > 50 || second.size() > 50) {
    TREL_FUZZ_REQUIRE(!ok);
    TREL_FUZZ_REQUIRE(log == std::vector<LogLine>{errorLine("invalid parameter: 3")});
    return 0;
  }
  TREL_FUZZ_REQUIRE(ok && log.empty());
  const Bytes expected = modelKey(first, second);
  TREL_FUZZ_REQUIRE(std::equal(expected.begin(), expected.end(), key.data()));

  GuardedBuffer swapped(32);
  TREL_FUZZ_REQUIRE(derive(second, first, swapped, &log) && log.empty());
  TREL_FUZZ_REQUIRE(std::memcmp(swapped.data(), key.data(), 32) == 0);
  return 0;
}
