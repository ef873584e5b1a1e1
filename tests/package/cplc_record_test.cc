// The CPLC record: starts empty, is replaced whole, and is read under its lock.
#include "package/cplc_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/caller_cplc_record.h"
#include "support/package_encoder.h"
#include "trelagent.h"

namespace {

using trel::testing::sequence;

// The record as the library starts, before anything has touched it. The statement runs in a
// fresh process: the "threadsafe" death test style runs this binary anew for it alone, so the
// test holds whatever ran before it in this process, in any order.
TEST(CplcRecordDeathTest, StartsAsNullAndZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const trel::CplcRecordState state = trel::cplcRecordState();
        std::fprintf(stderr, "nativeCPLC %s, nativeCPLCLen %d, storage %s, length %d\n",
                     nativeCPLC == nullptr ? "null" : "set", nativeCPLCLen,
                     state.hasStorage ? "yes" : "no", state.length);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^nativeCPLC null, nativeCPLCLen 0, storage no, length 0\n$");
}

TEST(CplcRecordTest, HoldsTheFirst42BytesAndTheGivenLength) {
  struct Case {
    size_t given;
    int32_t length;
    const char* why;
  };
  const Case cases[] = {
      {42, 42, "the usual CPLC"},
      {50, 50, "a longer array: only 42 bytes are kept, the length is as given"},
      {10, 42, "a shorter array: the rest is zero"},
      {0, 1, "no bytes at all: 42 zeros"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> given = sequence(c.given, 0xA0);
    ASSERT_TRUE(trel::replaceCplcRecord(given, c.length)) << c.why;
    ASSERT_NE(nativeCPLC, nullptr) << c.why;
    EXPECT_EQ(nativeCPLCLen, c.length) << c.why;
    for (size_t i = 0; i < 42; ++i) {
      EXPECT_EQ(nativeCPLC[i], i < c.given ? given[i] : 0) << c.why << " byte " << i;
    }
    // The storage has the length given, never less than 42 bytes.
    for (int32_t i = 42; i < c.length; ++i) EXPECT_EQ(nativeCPLC[i], 0) << c.why;
  }
}

TEST(CplcRecordTest, ReadCopiesExactly42Bytes) {
  const std::vector<uint8_t> given = sequence(42, 1);
  ASSERT_TRUE(trel::replaceCplcRecord(given, 42));
  std::array<uint8_t, 44> copy{};
  copy.fill(0xEE);
  std::span<uint8_t, 42> target(copy.data(), 42);
  const trel::CplcRecordState state = trel::copyCplcRecord(target);
  EXPECT_TRUE(state.hasStorage);
  EXPECT_EQ(state.length, 42);
  EXPECT_TRUE(std::equal(given.begin(), given.end(), copy.begin()));
  EXPECT_EQ(copy[42], 0xEE);
  EXPECT_EQ(copy[43], 0xEE);
}

TEST(CplcRecordTest, ReadTakesTheFirstLengthBytesAtMost42AndZerosTheRest) {
  // One rule for every record, whoever allocated it; the storage is exactly `size` bytes, so
  // AddressSanitizer reports a read past it.
  struct Case {
    size_t size;
    int32_t length;
    size_t copied;
    const char* why;
  };
  const Case cases[] = {
      {8, 8, 8, "a caller's 8 bytes"},
      {1, 1, 1, "one byte"},
      {41, 41, 41, "one byte short of a CPLC"},
      {42, 42, 42, "a whole CPLC"},
      {50, 50, 42, "longer storage: its first 42 bytes"},
      {42, 10, 10, "42 bytes stored, 10 stated: 10 count"},
      {42, 0, 0, "no length: nothing"},
      {42, -5, 0, "a negative length: nothing"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> stored = sequence(c.size, 0xA0);
    const trel::testing::CallerCplcRecord record(stored, c.length);
    std::array<uint8_t, 42> copy{};
    copy.fill(0xEE);
    std::span<uint8_t, 42> target(copy);
    const trel::CplcRecordState state = trel::copyCplcRecord(target);
    EXPECT_TRUE(state.hasStorage) << c.why;
    EXPECT_EQ(state.length, c.length) << c.why;
    for (size_t i = 0; i < 42; ++i) {
      EXPECT_EQ(copy[i], i < c.copied ? stored[i] : 0) << c.why << " byte " << i;
    }
  }
}

TEST(CplcRecordTest, StorageInstalledByACallerIsNeverReleased) {
  // A C caller may point the record at storage of its own; replacing the record must leave that
  // storage alone (releasing it would free memory the library never allocated).
  static uint8_t callerStorage[42] = {7, 7, 7};
  nativeCPLC = callerStorage;
  nativeCPLCLen = 42;
  std::array<uint8_t, 42> copy{};
  std::span<uint8_t, 42> target(copy);
  EXPECT_TRUE(trel::copyCplcRecord(target).hasStorage);
  EXPECT_EQ(copy[0], 7);

  ASSERT_TRUE(trel::replaceCplcRecord(sequence(42, 0x10), 42));
  EXPECT_NE(nativeCPLC, callerStorage);
  EXPECT_EQ(callerStorage[0], 7);
  EXPECT_EQ(nativeCPLC[0], 0x10);
}

}  // namespace
