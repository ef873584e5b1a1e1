// The load package of the tool's tests: a GlobalPlatform load of 26 commands, the package users
// meet cut short in transfer or with one LOAD's length changed (ccm_inspect_cases_test.cc,
// ccm_explain_log_test.cc).
#ifndef TREL_TESTS_CCM_TOOL_LOAD_PACKAGE_H_
#define TREL_TESTS_CCM_TOOL_LOAD_PACKAGE_H_

#include <cstdint>
#include <vector>

#include "support/package_encoder.h"
#include "support/test_bytes.h"

namespace trel::tool {

using Bytes = std::vector<uint8_t>;

// A load as a package: SELECT of the security domain (13 bytes), INSTALL [for load] (26), 21
// LOAD blocks (0 to 19 of 245 bytes, each written 01 81 F5; the last, 20, of 246), INSTALL [for
// install] (39), SET STATUS (14) and GET STATUS (8): 26 commands. Block n's data is n, n,
// 01 81 EB and then 10+n: in a stream read from the wrong place "01 81 EB" is a command of 235
// bytes.
inline std::vector<Bytes> loadCommands() {
  std::vector<Bytes> commands = {
      testing::fromHex("00A4040008A000000151000000"),
      testing::fromHex("80E6020014 07A0000001515350 08A000000151000000 000000 00"),
  };
  // 5041 bytes of load file in 21 blocks; the first begins with its C4 header, 82 13AD: the 5037
  // bytes after the header.
  for (uint8_t n = 0; n <= 20; ++n) {
    const size_t data = n < 20 ? 240 : 241;
    const Bytes start =
        n == 0 ? Bytes{0xC4, 0x82, 0x13, 0xAD, 0xEB} : Bytes{n, n, 0x01, 0x81, 0xEB};
    commands.push_back(testing::cat(
        {{0x80, 0xE8, static_cast<uint8_t>(n < 20 ? 0x00 : 0x80), n, static_cast<uint8_t>(data)},
         start,
         testing::repeat(data - 5, static_cast<uint8_t>(0x10 + n))}));
  }
  commands.push_back(testing::fromHex(
      "80E60C002107A000000151535008A00000015153504109A00000015153504101010002C9000000"));
  commands.push_back(testing::fromHex("80F0400709A00000015153504101"));
  commands.push_back(testing::fromHex("80F24000024F0000"));
  return commands;
}

// 0 1F | 1 37 82 14D8, value 5 to 5341 | 5 3F50 82 14D3, value 10 to 5341 | 10 3F31 00 |
// 13 3F36 82 14C7, value 18 to 5337: commands at 18 (15 bytes), 33 (28), LOAD block n at
// 61 + 248n (n < 20), block 20 at 5021 (249), 5270 (41), 5311 (16), 5327 (10) | 5337 3F51 01 0F |
// 5341 38 40 and 64 bytes: 5407 bytes.
inline Bytes loadPackage() {
  return testing::encodePackage(testing::Body()
                                    .withScripts(testing::commandStream(loadCommands()))
                                    .withScenario({0x0F})
                                    .withSignature(testing::repeat(64, 0x5A)));
}

}  // namespace trel::tool

#endif  // TREL_TESTS_CCM_TOOL_LOAD_PACKAGE_H_
