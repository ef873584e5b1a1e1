// The SIMD form of the hex text against the digit-pair table and the C library's "%02X": every
// byte value, every length up to past the longest command at every alignment, seeded random
// values, and never a byte read before or after the value (it sits against inaccessible pages) or
// written outside the text and its NUL.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "package/hex_text.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string printfHex(const uint8_t* bytes, size_t count) {
  std::string text;
  char digits[3];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    text += digits;
  }
  return text;
}

// The text a form writes, with guard bytes on both sides checked to be untouched.
std::string rendered(size_t (*render)(std::span<const uint8_t>, char*), const uint8_t* bytes,
                     size_t count) {
  constexpr size_t kGuard = 40;
  std::string out(kGuard + trel::hexTextSize(count) + kGuard, '#');
  const size_t digits = render({bytes, count}, out.data() + kGuard);
  EXPECT_EQ(digits, 2 * count);
  EXPECT_EQ(out.substr(0, kGuard), std::string(kGuard, '#')) << "written before the text";
  EXPECT_EQ(out[kGuard + 2 * count], '\0') << "no NUL after the text";
  EXPECT_EQ(out.substr(kGuard + 2 * count + 1), std::string(kGuard, '#'))
      << "written after the NUL";
  return out.substr(kGuard, 2 * count);
}

TEST(HexSimdTest, TheSimdFormIsInUseWhereTheCpuHasIt) {
#if defined(__aarch64__)
  EXPECT_TRUE(trel::hexSimdAvailable());
#elif defined(__x86_64__)
  __builtin_cpu_init();
  EXPECT_EQ(trel::hexSimdAvailable(), __builtin_cpu_supports("ssse3") != 0);
#else
  EXPECT_FALSE(trel::hexSimdAvailable());
#endif
}

TEST(HexSimdTest, EveryByteValueInEveryPositionOfABlock) {
  // 256 values, then the same shifted by 1 to 15 places, so each value meets every lane.
  Bytes all;
  for (int shift = 0; shift < 16; ++shift) {
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<uint8_t>(b + shift));
  }
  const std::string expected = printfHex(all.data(), all.size());
  EXPECT_EQ(rendered(trel::writeHexText, all.data(), all.size()), expected);
  EXPECT_EQ(rendered(trel::writeHexTextTable, all.data(), all.size()), expected);
}

TEST(HexSimdTest, EveryLengthAtEveryAlignmentMatchesTheTable) {
  std::mt19937 random(20261224);
  Bytes pool(600 + 64);
  for (uint8_t& b : pool) b = static_cast<uint8_t>(random());
  for (size_t length = 0; length <= 530; ++length) {
    for (size_t start = 0; start < 16; ++start) {
      const uint8_t* bytes = pool.data() + start;
      const std::string table = rendered(trel::writeHexTextTable, bytes, length);
      ASSERT_EQ(rendered(trel::writeHexText, bytes, length), table)
          << "length " << length << ", start " << start;
    }
    EXPECT_EQ(rendered(trel::writeHexTextTable, pool.data(), length),
              printfHex(pool.data(), length));
  }
}

TEST(HexSimdTest, SeededRandomValuesMatchTheTable) {
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    const size_t length = random() % 1200;
    Bytes value(length);
    for (uint8_t& b : value) b = static_cast<uint8_t>(random());
    ASSERT_EQ(rendered(trel::writeHexText, value.data(), length),
              rendered(trel::writeHexTextTable, value.data(), length))
        << "round " << round << ", length " << length;
  }
}

// A value that ends at the last byte before an inaccessible page, and one that starts at the
// first byte after one: a read past either end stops the test.
TEST(HexSimdTest, ReadsNothingOutsideTheValue) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* mapped =
      mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* base = static_cast<uint8_t*>(mapped);
  ASSERT_EQ(mprotect(base, page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(base + 2 * page, page, PROT_NONE), 0);
  uint8_t* usable = base + page;
  for (size_t i = 0; i < page; ++i) usable[i] = static_cast<uint8_t>(i * 13 + 5);

  std::string out(trel::hexTextSize(page), '#');
  for (size_t length = 0; length <= 70; ++length) {
    const uint8_t* atEnd = usable + page - length;
    trel::writeHexText({atEnd, length}, out.data());
    EXPECT_EQ(out.substr(0, 2 * length), printfHex(atEnd, length)) << "at the end, " << length;
    trel::writeHexText({usable, length}, out.data());
    EXPECT_EQ(out.substr(0, 2 * length), printfHex(usable, length)) << "at the start, " << length;
  }
  munmap(mapped, 3 * page);
}

}  // namespace
