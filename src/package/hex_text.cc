#include "package/hex_text.h"

#include <array>

#include "trelagent.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define TREL_HEX_SSSE3 1
#elif defined(__aarch64__)
#include <arm_neon.h>
#define TREL_HEX_NEON 1
#endif

namespace trel {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// The two digits of every byte value, byte b at [2b, 2b + 1], built when compiling.
constexpr std::array<char, 512> kDigitPairs = [] {
  std::array<char, 512> pairs{};
  for (size_t b = 0; b < 256; ++b) {
    pairs[2 * b] = kDigits[b >> 4];
    pairs[2 * b + 1] = kDigits[b & 0x0F];
  }
  return pairs;
}();

inline void tablePairs(const uint8_t* bytes, size_t count, char* out) {
  for (size_t i = 0; i < count; ++i) {
    const size_t pair = size_t{2} * bytes[i];
    out[2 * i] = kDigitPairs[pair];
    out[2 * i + 1] = kDigitPairs[pair + 1];
  }
}

#if defined(TREL_HEX_SSSE3)

// A build for Android x86-64 assumes SSSE3 (its ABI's baseline); a plain x86-64 host build does
// not, so there the SSSE3 code is compiled for that target alone and chosen once the CPU says so.
#if defined(__SSSE3__)
#define TREL_SSSE3_TARGET
bool cpuHasSsse3() { return true; }
#else
#define TREL_SSSE3_TARGET __attribute__((target("ssse3")))
bool cpuHasSsse3() {
  __builtin_cpu_init();  // may run before the constructors that would otherwise do it
  return __builtin_cpu_supports("ssse3") != 0;
}
#endif

const bool kSimd = cpuHasSsse3();

// The digit pairs of the low 8 of `bytes` (high digit first) in `low`, of the high 8 in `high`.
TREL_SSSE3_TARGET inline void digitsOf(__m128i bytes, __m128i* low, __m128i* high) {
  const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kDigits));
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i highDigits =
      _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble));
  const __m128i lowDigits = _mm_shuffle_epi8(digits, _mm_and_si128(bytes, nibble));
  *low = _mm_unpacklo_epi8(highDigits, lowDigits);
  *high = _mm_unpackhi_epi8(highDigits, lowDigits);
}

TREL_SSSE3_TARGET inline void block16(const uint8_t* bytes, char* out) {
  __m128i low;
  __m128i high;
  digitsOf(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), &low, &high);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), high);
}

TREL_SSSE3_TARGET inline void block8(const uint8_t* bytes, char* out) {
  __m128i low;
  __m128i high;
  digitsOf(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)), &low, &high);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
}

TREL_SSSE3_TARGET inline void block4(const uint8_t* bytes, char* out) {
  int32_t four;
  __builtin_memcpy(&four, bytes, sizeof four);
  __m128i low;
  __m128i high;
  digitsOf(_mm_cvtsi32_si128(four), &low, &high);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), low);
}

// Whole 16-byte blocks, then the rest by one more block that ends at the last byte and overlaps
// the previous one (rewriting the same digits). Shorter runs take two overlapping 8- or 4-byte
// blocks. Nothing outside [bytes, bytes + count) is read.
TREL_SSSE3_TARGET void simdPairs(const uint8_t* bytes, size_t count, char* out) {
  if (count >= 16) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) block16(bytes + i, out + 2 * i);
    if (i != count) block16(bytes + count - 16, out + 2 * (count - 16));
  } else if (count >= 8) {
    block8(bytes, out);
    block8(bytes + count - 8, out + 2 * (count - 8));
  } else if (count >= 4) {
    block4(bytes, out);
    block4(bytes + count - 4, out + 2 * (count - 4));
  } else {
    tablePairs(bytes, count, out);
  }
}

#elif defined(TREL_HEX_NEON)

const bool kSimd = true;  // NEON is part of every arm64 ABI

inline uint8x16_t digitTable() { return vld1q_u8(reinterpret_cast<const uint8_t*>(kDigits)); }

inline void block16(const uint8_t* bytes, char* out) {
  const uint8x16_t digits = digitTable();
  const uint8x16_t value = vld1q_u8(bytes);
  uint8x16x2_t pairs;
  pairs.val[0] = vqtbl1q_u8(digits, vshrq_n_u8(value, 4));
  pairs.val[1] = vqtbl1q_u8(digits, vandq_u8(value, vdupq_n_u8(0x0F)));
  vst2q_u8(reinterpret_cast<uint8_t*>(out), pairs);  // interleaved: high digit, low digit, ...
}

inline void block8(const uint8_t* bytes, char* out) {
  const uint8x16_t digits = digitTable();
  const uint8x8_t value = vld1_u8(bytes);
  uint8x8x2_t pairs;
  pairs.val[0] = vqtbl1_u8(digits, vshr_n_u8(value, 4));
  pairs.val[1] = vqtbl1_u8(digits, vand_u8(value, vdup_n_u8(0x0F)));
  vst2_u8(reinterpret_cast<uint8_t*>(out), pairs);
}

// As on x86-64: whole blocks, then one overlapping block; nothing outside the bytes is read.
void simdPairs(const uint8_t* bytes, size_t count, char* out) {
  if (count >= 16) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) block16(bytes + i, out + 2 * i);
    if (i != count) block16(bytes + count - 16, out + 2 * (count - 16));
  } else if (count >= 8) {
    block8(bytes, out);
    block8(bytes + count - 8, out + 2 * (count - 8));
  } else {
    tablePairs(bytes, count, out);
  }
}

#else

const bool kSimd = false;

void simdPairs(const uint8_t* bytes, size_t count, char* out) { tablePairs(bytes, count, out); }

#endif

}  // namespace

size_t writeHexTextTable(std::span<const uint8_t> bytes, char* out) {
  tablePairs(bytes.data(), bytes.size(), out);
  out[2 * bytes.size()] = '\0';
  return 2 * bytes.size();
}

size_t writeHexText(std::span<const uint8_t> bytes, char* out) {
  if (kSimd) {
    simdPairs(bytes.data(), bytes.size(), out);
  } else {
    tablePairs(bytes.data(), bytes.size(), out);
  }
  out[2 * bytes.size()] = '\0';
  return 2 * bytes.size();
}

bool hexSimdAvailable() { return kSimd; }

}  // namespace trel

extern "C" void bytes2charArray(const uint8_t* bytes, int32_t length, char* out) {
  // Nothing to render, or nowhere to put it: out is left exactly as it was, not even a NUL.
  if (bytes == nullptr || length < 1 || out == nullptr) return;
  trel::writeHexText({bytes, static_cast<size_t>(length)}, out);
}
