// The exported byte, hex and digest helpers.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/test_bytes.h"
#include "trelagent.h"

namespace trel::testing {
namespace {

// Buffers are filled with this before a call, so a byte the helper left alone can be told from a
// copied character or a 0 terminator.
constexpr uint8_t kSentinel = 0xEE;
// printf %s abc | openssl dgst -sha256
constexpr char kAbcDigest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Char2Uint8Test, CopiesTheTextWithoutItsTerminator) {
  struct Case {
    const char* source;
    int64_t result;
  };
  // The result counts bytes, not characters: the last text is two characters, but the first takes
  // two bytes in UTF-8, so 3 is expected.
  for (const Case& c : {Case{"abc", 3}, Case{"", 0}, Case{"\xC3\xA9z", 3}}) {
    SCOPED_TRACE(c.source);
    std::array<uint8_t, 6> destination;
    destination.fill(kSentinel);
    EXPECT_EQ(char2uint8(c.source, destination.data()), c.result);
    Bytes expected = bytesOf(c.source);
    // Padding with the sentinel makes the comparison cover the whole buffer: "abc" must leave 61
    // 62 63 EE EE EE, and a written terminator would show as 00 at index 3.
    expected.resize(destination.size(), kSentinel);
    EXPECT_EQ(Bytes(destination.begin(), destination.end()), expected);
  }
}

TEST(Char2Uint8Test, NullSourceIsNamedBeforeNullDestination) {
  uint8_t destination = kSentinel;
  EXPECT_EQ(char2uint8(nullptr, &destination), -2);
  EXPECT_EQ(char2uint8(nullptr, nullptr), -2);
  EXPECT_EQ(char2uint8("abc", nullptr), -3);
  EXPECT_EQ(destination, kSentinel);
}

TEST(Uint82CharTest, CopiesAndTerminates) {
  struct Case {
    Bytes source;
    // Bytes to copy, not counting the terminator, which lands at index length; the destination
    // therefore needs length + 1 bytes.
    size_t length;
    Bytes destination;
  };
  const Case cases[] = {
      {{'a', 'b', 'c'}, 3, {'a', 'b', 'c', 0, kSentinel}},
      {{'a', 'b', 'c'}, 2, {'a', 'b', 0, kSentinel, kSentinel}},
      {{'a'}, 0, {0, kSentinel, kSentinel, kSentinel, kSentinel}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::array<char, 5> destination;
    destination.fill(static_cast<char>(kSentinel));
    EXPECT_EQ(uint82char(c.source.data(), destination.data(), c.length), 0);
    EXPECT_EQ(Bytes(destination.begin(), destination.end()), c.destination);
  }
}

TEST(Uint82CharTest, NullSourceIsNamedBeforeNullDestination) {
  const uint8_t source = 'a';
  // With both pointers null the source's code, -2, wins; -3 appears only once the source is valid.
  EXPECT_EQ(uint82char(nullptr, nullptr, 1), -2);
  EXPECT_EQ(uint82char(&source, nullptr, 1), -3);
}

TEST(CalculateValueTest, DigestOfExactlyLengthBytes) {
  // Longer than the length passed below: the expected digest is that of "abc", so hashing a fourth
  // byte would fail the test.
  const Bytes data = bytesOf("abcdef");
  std::array<uint8_t, 32> digest{};
  EXPECT_EQ(calculateValue(data.data(), 3, digest.data()), 0);
  EXPECT_EQ(Bytes(digest.begin(), digest.end()), fromHex(kAbcDigest));
}

TEST(CalculateValueTest, ArgumentsAreCheckedInOrder) {
  struct Case {
    const char* name;
    // False passes a null pointer for this argument; the same goes for digest below.
    bool data;
    size_t length;
    bool digest;
    int32_t result;
  };
  const Case cases[] = {
      {"null data whatever the rest", false, 3, true, -2},
      {"null data, length 0, null digest", false, 0, false, -2},
      {"length 0 with valid pointers", true, 0, true, -3},
      {"length 0 and null digest", true, 0, false, -3},
      {"null digest", true, 3, false, -4},
  };
  const Bytes data = bytesOf("abc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<uint8_t, 32> digest;
    digest.fill(kSentinel);
    EXPECT_EQ(calculateValue(c.data ? data.data() : nullptr, c.length,
                             c.digest ? digest.data() : nullptr),
              c.result);
    // A rejected call must leave the caller's digest buffer untouched, with no partial or zeroed
    // result.
    EXPECT_EQ(Bytes(digest.begin(), digest.end()), Bytes(32, kSentinel));
  }
}

TEST(CompareHexTest, EqualOnlyWhenAll32BytesAre) {
  const Bytes digest = fromHex(kAbcDigest);
  struct Case {
    const char* name;
    size_t changed;  // index of the byte changed in the second value; 32: none
    int32_t result;
  };
  for (const Case& c :
       {Case{"equal", 32, 1}, Case{"last byte differs", 31, 0}, Case{"first byte differs", 0, 0}}) {
    SCOPED_TRACE(c.name);
    Bytes other = digest;
    other.push_back(0x55);  // past the 32 bytes: never compared
    // Flipping one bit guarantees a different byte whatever the digest holds there; index 32
    // leaves all the compared bytes equal.
    if (c.changed < 32) other[c.changed] ^= 0x01;
    Bytes first = digest;
    // Differs from the 0x55 after the other value, so the "equal" case gives 1 only if the
    // comparison stops after 32 bytes.
    first.push_back(0x66);
    EXPECT_EQ(compareHex(first.data(), other.data()), c.result);
  }
}

TEST(CompareHexTest, MissingValueEqualsNothing) {
  const Bytes digest = fromHex(kAbcDigest);
  EXPECT_EQ(compareHex(digest.data(), nullptr), 0);
  EXPECT_EQ(compareHex(nullptr, digest.data()), 0);
  // Two missing values do not count as equal to each other.
  EXPECT_EQ(compareHex(nullptr, nullptr), 0);
}

}  // namespace
}  // namespace trel::testing
