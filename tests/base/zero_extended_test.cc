// The byte view and its cursor: what lies past the data reads as zero, and positions never wrap.
#include "base/zero_extended.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace trel {
namespace {

constexpr std::array<uint8_t, 3> kBytes = {0xA1, 0xB2, 0xC3};

TEST(ZeroExtendedTest, PositionsAtOrPastTheEndReadZero) {
  const ZeroExtended view(kBytes);
  EXPECT_EQ(view.at(0), 0xA1);
  EXPECT_EQ(view.at(2), 0xC3);
  EXPECT_EQ(view.at(3), 0);
  EXPECT_EQ(view.at(0x100000000), 0);  // would be position 0 if cut to 32 bits
  EXPECT_EQ(view.bigEndian(1, 4), 0xB2C30000u);
  std::array<uint8_t, 4> out;
  out.fill(0xEE);
  view.copyOut(2, out);
  EXPECT_EQ(out, (std::array<uint8_t, 4>{0xC3, 0, 0, 0}));
}

TEST(ZeroExtendedTest, EqualsComparesWithTheZerosPastTheEnd) {
  const ZeroExtended view(kBytes);
  struct Case {
    const char* why;
    uint64_t position;
    std::vector<uint8_t> bytes;
    bool equal;
  };
  const Case cases[] = {
      {"all inside", 0, {0xA1, 0xB2, 0xC3}, true},
      {"inside, one byte differs", 0, {0xA1, 0xB3, 0xC3}, false},
      {"running past the end into zeros", 2, {0xC3, 0, 0, 0}, true},
      {"past the end, a byte that is not zero", 2, {0xC3, 0, 1}, false},
      {"wholly past the end", 3, {0, 0}, true},
      {"wholly past the end, not zero", 0x100000000, {0, 0xA1}, false},
      {"nothing to compare", 1, {}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view.equals(c.position, c.bytes), c.equal) << c.why;
  }
  EXPECT_TRUE(ZeroExtended(nullptr, 10).equals(0, std::vector<uint8_t>{0, 0}));
}

TEST(ZeroExtendedTest, ANullViewIsEmpty) {
  const ZeroExtended view(nullptr, 10);
  EXPECT_EQ(view.size(), 0u);
  EXPECT_EQ(view.at(0), 0);
}

TEST(ByteCursorTest, ReadsMoveOnAndRunIntoZeros) {
  const ZeroExtended view(kBytes);
  ByteCursor cursor(view, 1);
  EXPECT_EQ(cursor.readByte(), 0xB2);
  EXPECT_EQ(cursor.readBigEndian(3), 0xC30000u);
  EXPECT_EQ(cursor.position(), 5u);
}

TEST(ByteCursorTest, PositionsStay64BitAndSaturateOnlyWhenStoredIn32Bits) {
  const ZeroExtended view(kBytes);
  ByteCursor cursor(view, 0xFFFFFFFE);
  cursor.skip(3);  // 0x100000001: a 32-bit sum would wrap to 1 and read 0xB2
  EXPECT_EQ(cursor.position(), 0x100000001u);
  EXPECT_EQ(cursor.readByte(), 0);
  EXPECT_EQ(cursor.position32(), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace trel
