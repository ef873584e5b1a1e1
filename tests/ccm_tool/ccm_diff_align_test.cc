// diff's alignment of commands: Hirschberg's method in linear memory, held to the definition of a
// longest common subsequence, worked out here by the textbook table on small random lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "model/package_diff.h"

namespace ccm {
namespace {

// The length of a longest common subsequence, by the full (n + 1) x (m + 1) table.
size_t lcsLength(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
  std::vector<std::vector<size_t>> table(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      table[i][j] = a[i - 1] == b[j - 1] ? table[i - 1][j - 1] + 1
                                         : std::max(table[i - 1][j], table[i][j - 1]);
    }
  }
  return table[a.size()][b.size()];
}

// The pairs are a common subsequence: increasing on both sides, equal values.
void expectCommonSubsequence(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b,
                             const std::vector<std::pair<size_t, size_t>>& pairs) {
  for (size_t k = 0; k < pairs.size(); ++k) {
    ASSERT_LT(pairs[k].first, a.size());
    ASSERT_LT(pairs[k].second, b.size());
    EXPECT_EQ(a[pairs[k].first], b[pairs[k].second]);
    if (k > 0) {
      EXPECT_GT(pairs[k].first, pairs[k - 1].first);
      EXPECT_GT(pairs[k].second, pairs[k - 1].second);
    }
  }
}

TEST(DiffAlignment, IsALongestCommonSubsequence) {
  struct Case {
    const char* name;
    std::vector<uint64_t> a, b;
    size_t common;
  };
  const Case cases[] = {
      {"both empty", {}, {}, 0},
      {"one empty", {1, 2, 3}, {}, 0},
      {"the same", {1, 2, 3}, {1, 2, 3}, 3},
      {"one taken out of the middle", {1, 2, 3, 4}, {1, 3, 4}, 3},
      {"one put in", {1, 3}, {1, 2, 3}, 2},
      {"two changed between common ones", {1, 5, 6, 4}, {1, 7, 8, 4}, 2},
      {"nothing in common", {1, 2}, {3, 4}, 0},
      {"reversed", {1, 2, 3}, {3, 2, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pairs = alignByContent(c.a, c.b);
    expectCommonSubsequence(c.a, c.b, pairs);
    EXPECT_EQ(pairs.size(), c.common);
  }
  // Random lists over few values, so that they share much in many ways.
  std::mt19937 random(23);
  for (int round = 0; round < 400; ++round) {
    std::vector<uint64_t> a(random() % 40);
    std::vector<uint64_t> b(random() % 40);
    const uint64_t values = 1 + random() % 4;
    for (uint64_t& v : a) v = random() % values;
    for (uint64_t& v : b) v = random() % values;
    SCOPED_TRACE("round " + std::to_string(round));
    const auto pairs = alignByContent(a, b);
    expectCommonSubsequence(a, b, pairs);
    EXPECT_EQ(pairs.size(), lcsLength(a, b));
  }
}

TEST(DiffAlignment, ThousandsOfEqualCommandsAlignOneToOne) {
  const std::vector<uint64_t> a(1000, 7);
  std::vector<uint64_t> b(1000, 7);
  b[500] = 8;
  const auto pairs = alignByContent(a, b);
  ASSERT_EQ(pairs.size(), 999u);
  expectCommonSubsequence(a, b, pairs);
}

}  // namespace
}  // namespace ccm
