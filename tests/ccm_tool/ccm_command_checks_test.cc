// The checks a command gets before it goes into a package: the ISO/IEC 7816-4 length cases, and
// GlobalPlatform's order of a load, with the names of card management commands read from P1/P2.
// The commands are written out by hand, byte by byte, as a card management script holds them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/hex.h"
#include "model/command_checks.h"

namespace ccm {
namespace {

// Bad hex is recorded with ADD_FAILURE, which marks the test failed but lets it run on, so the
// caller still gets a value: an empty byte vector. The message names the hex text, since one table
// can hold a dozen strings.
Bytes bytesOf(const std::string& hex) {
  HexError error{};
  const std::optional<Bytes> bytes = parseHex(hex, &error);
  if (!bytes) ADD_FAILURE() << "bad test hex " << hex;
  return bytes.value_or(Bytes{});
}

// Lc and Le are compared as optionals, so a length that is absent differs from one that reads as
// zero. A row with nullopt fails if the reader makes up a value for a field the command does not
// have.
TEST(ApduLayout, EveryIsoCaseReadsWithItsLengths) {
  struct Case {
    const char* name;
    std::string apdu;
    const char* isoCase;
    std::optional<uint32_t> lc, le;
  };
  // Two hex digits make a byte: 510 digits are 255 bytes, the most a one-byte Lc (FF) can declare,
  // and 512 digits are 256 bytes, the first size that needs the extended form 00 01 00.
  const std::string data255(510, 'A');
  const std::string data256(512, 'B');
  // The byte after the header decides the reading. Alone, it is a short Le, where 00 stands for
  // 256 and 2D for 45. A leading 00 with two more bytes is an extended length, where Le 0000
  // stands for 65536. The two SELECT rows differ by one final 00: after the 8 data bytes that Lc
  // 08 declares, it is Le, which turns case 3S into 4S.
  const Case cases[] = {
      {"case 1", "80F00700", "1", std::nullopt, std::nullopt},
      {"case 2S", "80CA9F7F00", "2S", std::nullopt, 256},
      {"case 2S with Le 2D", "80CA9F7F2D", "2S", std::nullopt, 45},
      {"case 3S", "80F0400709A00000015153504101", "3S", 9, std::nullopt},
      {"case 3S: SELECT the ISD", "00A4040008A000000151000000", "3S", 8, std::nullopt},
      {"case 4S", "00A4040008A00000015100000000", "4S", 8, 256},
      {"case 3S of 255 bytes", "80E20000FF" + data255, "3S", 255, std::nullopt},
      {"case 2E", "00B00000000100", "2E", std::nullopt, 256},
      {"case 2E with Le 0000", "00B00000000000", "2E", std::nullopt, 65536},
      {"case 3E", "80E80000000100" + data256, "3E", 256, std::nullopt},
      {"case 4E", "80E80000000100" + data256 + "0000", "4E", 256, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ApduLayout layout = readApduLayout(bytesOf(c.apdu));
    // The streamed part is evaluated only when the expectation fails, which is when fault holds a
    // value, so the dereference does not touch an empty optional.
    EXPECT_FALSE(layout.fault) << layout.fault->rule;
    EXPECT_EQ(layout.isoCase, c.isoCase);
    EXPECT_EQ(layout.lc, c.lc);
    EXPECT_EQ(layout.le, c.le);
  }
}

// Offset and length mark the faulty bytes, counted from the start of the command with the header
// included. For 80E60C0021AABB they are 4 and 3: Lc itself and the two bytes after it. When the
// data is complete but too much follows, only the surplus is marked: in 80E2000001AABBCC the data
// AA is byte 5, so BB CC gives offset 6, length 2.
TEST(ApduLayout, AMalformedCommandNamesTheBytesAndTheRule) {
  struct Case {
    const char* name;
    std::string apdu;
    uint32_t offset, length;
    std::string rule;
  };
  const Case cases[] = {
      {"empty", "", 0, 0,
       "an APDU has at least the four header bytes CLA INS P1 P2; this one has 0 bytes"},
      {"two bytes: 80E6", "80E6", 0, 2,
       "an APDU has at least the four header bytes CLA INS P1 P2; this one has 2 bytes"},
      {"Lc 33 and 2 data bytes", "80E60C0021AABB", 4, 3,
       "Lc 21 declares 33 bytes of data; 2 bytes follow"},
      {"Lc 2 and 1 data byte", "80E2000002AA", 4, 2,
       "Lc 02 declares 2 bytes of data; 1 byte follows"},
      {"Lc 1 and two bytes after the data", "80E2000001AABBCC", 6, 2,
       "Lc 01 declares 1 byte of data, and 2 bytes follow it; only Le (one byte) may"},
      {"00 and one byte", "00B000000001", 4, 2,
       "00 and one byte after the header are neither Le (one byte) nor an extended length (00 "
       "and two bytes)"},
      {"extended Lc 0000 with more bytes", "00B0000000000000", 4, 3,
       "extended Lc 0000 declares no data, yet 1 byte follows; data has 1 to 65535 bytes"},
      {"extended Lc 3 and 2 data bytes", "80E2000000000311 22", 4, 5,
       "extended Lc 0003 declares 3 bytes of data; 2 bytes follow"},
      {"extended Lc 1 and one byte after the data", "80E200000000011122", 8, 1,
       "extended Lc 0001 declares 1 byte of data, and 1 byte follows it; only Le (two bytes) may"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ApduLayout layout = readApduLayout(bytesOf(c.apdu));
    // This has to be an ASSERT, because the lines below dereference fault. A failure leaves the
    // whole test, so later rows do not run.
    ASSERT_TRUE(layout.fault);
    EXPECT_EQ(layout.isoCase, "");
    EXPECT_EQ(layout.fault->offset, c.offset);
    EXPECT_EQ(layout.fault->length, c.length);
    EXPECT_EQ(layout.fault->rule, c.rule);
  }
}

// P1 is read as bits: 0C is 04 and 08 together, and 8C adds the top bit, which appends the note
// that more INSTALL commands follow. For LOAD and STORE DATA the same top bit marks the last
// block, and P2 is the block number, so 80E88014 is block 20. An INSTALL with an unlisted P1 still
// gets a name that shows the byte; a command outside card management gets an empty one.
TEST(GpCommandName, ReadsP1AndP2AsGlobalPlatformDefinesThem) {
  struct Case {
    std::string header;  // CLA INS P1 P2
    const char* name;
  };
  const Case cases[] = {
      {"80E60200", "INSTALL [for load]"},
      {"80E60400", "INSTALL [for install]"},
      {"80E60800", "INSTALL [for make selectable]"},
      {"80E60C00", "INSTALL [for install and make selectable]"},
      {"80E61000", "INSTALL [for extradition]"},
      {"80E62000", "INSTALL [for personalization]"},
      {"80E64000", "INSTALL [for registry update]"},
      {"80E68C00", "INSTALL [for install and make selectable] (more INSTALL commands follow)"},
      {"80E60100", "INSTALL [P1 01]"},
      {"80E40000", "DELETE (object)"},
      {"80E40080", "DELETE (object and related)"},
      {"80F28000", "GET STATUS (issuer security domain)"},
      {"80F24000", "GET STATUS (applications)"},
      {"80F22000", "GET STATUS (load files)"},
      {"80F21000", "GET STATUS (load files and modules)"},
      {"80F04007", "SET STATUS (application)"},
      {"80E20000", "STORE DATA (more blocks)"},
      {"80E28001", "STORE DATA (last block)"},
      {"80E80000", "LOAD block 0"},
      {"80E88014", "LOAD block 20 (last)"},
      {"84E88003", "LOAD block 3 (last)"},  // with secure messaging
      {"00E60200", ""},                     // interindustry class: not card management
      {"80CA9F7F", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const Bytes h = bytesOf(c.header);
    EXPECT_EQ(gpCommandName(h[0], h[1], h[2], h[3]), c.name);
  }
}

// A load of an 18-byte load file in three blocks: C4 10 and 16 bytes, split 8 + 6 + 4.
std::vector<std::string> goodLoad() {
  // The tests below edit this list by index: 0 is SELECT, 1 INSTALL [for load], 2 to 4 the LOAD
  // blocks, 5 the final INSTALL. Adding or moving an entry means changing those indexes and the
  // expected command numbers. Each call returns a new vector, so an edit stays within its own
  // case.
  return {
      "00A4040008A000000151000000",            // SELECT the ISD
      "80E602000C07A00000015153500000000000",  // INSTALL [for load]
      "80E8000008C410010203040506",            // LOAD block 0
      "80E8000106"
      "0708090A0B0C",  // LOAD block 1
      "80E8800204"
      "0D0E0F10",  // LOAD block 2 (last)
      "80E60C002107A000000151535008A00000015153504109A00000015153504101010002C9000000",
  };
}

// Order is kept one to one, so a finding's command number is also the index into the list of
// strings.
std::vector<Bytes> commandsOf(const std::vector<std::string>& hex) {
  std::vector<Bytes> commands;
  for (const std::string& h : hex) commands.push_back(bytesOf(h));
  return commands;
}

TEST(GlobalPlatformChecks, AWellOrderedLoadHasNoFinding) {
  EXPECT_TRUE(checkGlobalPlatform(commandsOf(goodLoad())).empty());
  // Two loads, each after its INSTALL [for load], blocks numbered from 0 again.
  std::vector<std::string> two = goodLoad();
  const std::vector<std::string> again = goodLoad();
  // Starting at begin() + 1 leaves out the second SELECT, so the second INSTALL [for load]
  // directly follows the first load's final INSTALL. The block count must start again there, or
  // the second block 0 would be reported where block 3 was due.
  two.insert(two.end(), again.begin() + 1, again.end());
  EXPECT_TRUE(checkGlobalPlatform(commandsOf(two)).empty());
  // A load with DAP blocks first, and one under secure messaging (its data is MACed).
  EXPECT_TRUE(checkGlobalPlatform(commandsOf({"80E602000C07A00000015153500000000000",
                                              "80E880000AE203AABBCCC403010203"}))
                  .empty());
  // C4 10 declares 16 bytes and fewer follow, yet no finding is expected: with CLA 84 the declared
  // length is not held against the bytes the blocks carry.
  EXPECT_TRUE(checkGlobalPlatform(commandsOf({"84E602000C07A00000015153500000000000",
                                              "84E880000CC4100102030405060708090A0B"}))
                  .empty());
}

TEST(GlobalPlatformChecks, EachBreakOfTheLoadOrderIsAFindingAtItsCommand) {
  // The span counts bytes within the command: offset 2 is P1, 3 is P2, and 0 with length 4 is the
  // whole header. Data starts at offset 5, after a one-byte Lc.
  struct Finding {
    size_t command;
    uint32_t offset, length;
    std::string message;
  };
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    std::vector<Finding> findings;
  };
  std::vector<std::string> noInstall = goodLoad();
  // Removing the INSTALL moves block 0 from index 2 to 1, where the finding is expected. The two
  // later blocks get none of their own, so a missing INSTALL is reported once per load.
  noInstall.erase(noInstall.begin() + 1);
  std::vector<std::string> gap = goodLoad();
  gap[3] =
      "80E8000206"
      "0708090A0B0C";  // block 2 where 1 comes next
  // The last block is renumbered to 3 so that the list has a single gap. With only one finding
  // expected, the check must go on counting from the number it found, 2, and not from the one it
  // wanted.
  gap[4] =
      "80E8800304"
      "0D0E0F10";
  std::vector<std::string> notLast = goodLoad();
  notLast[4] =
      "80E8000204"
      "0D0E0F10";  // P1 00 on the last block, then INSTALL
  std::vector<std::string> endsUnmarked = goodLoad();
  endsUnmarked[4] =
      "80E8000204"
      "0D0E0F10";
  // Without the final INSTALL, only the end of the list closes the load. That is a separate path
  // from a following command closing it, and it has its own message.
  endsUnmarked.pop_back();  // and the list ends there
  std::vector<std::string> earlyLast = goodLoad();
  earlyLast[3] =
      "80E8800106"
      "0708090A0B0C";  // block 1 marked last, block 2 follows
  // The three blocks now carry 8 + 6 + 3 = 17 bytes, less the 2 of the C4 header: 15. Lc of the
  // last block is lowered to 03 as well, so that command stays well formed. The finding points at
  // C4 10 in the first block, where the length is declared.
  std::vector<std::string> shortFile = goodLoad();
  shortFile[4] =
      "80E8800203"
      "0D0E0F";  // 15 of the 16 bytes C4 declares
  std::vector<std::string> noC4 = goodLoad();
  noC4[2] = "80E8000008C310010203040506";
  // The header is now three bytes, so Lc of the first block rises from 08 to 09. The blocks carry
  // 19 bytes, and 19 - 3 still gives the declared 16.
  std::vector<std::string> longForm = goodLoad();  // C4 81 10: the long form of the same length
  longForm[2] = "80E8000009C48110010203040506";
  const Case cases[] = {
      {"no INSTALL [for load]",
       noInstall,
       {{1, 0, 4,
         "LOAD with no INSTALL [for load] before it: the card takes a load only after INSTALL "
         "[for load]"}}},
      {"a gap in the block numbers",
       gap,
       {{3, 3, 1,
         "LOAD block 2 where block 1 comes next: blocks are numbered from 0 without a gap"}}},
      {"the last block unmarked, INSTALL after it",
       notLast,
       {{4, 2, 1,
         "LOAD block 2 ends its load (INSTALL [for install and make selectable] follows), but P1 "
         "bit 8 does not mark it as the last block"}}},
      {"the last block unmarked at the end of the list",
       endsUnmarked,
       {{4, 2, 1,
         "LOAD block 2 is the last command of its load, but P1 bit 8 does not mark it as the last "
         "block"}}},
      {"a block marked last before the last",
       earlyLast,
       {{3, 2, 1, "LOAD block 1 is marked as the last block (P1 80), yet block 2 follows"}}},
      {"the load file shorter than C4 declares",
       shortFile,
       {{2, 5, 2,
         "the load file's C4 declares 16 bytes; the LOAD blocks carry 15 bytes after its "
         "header"}}},
      {"no C4 at the start",
       noC4,
       {{2, 5, 1,
         "the load's data does not begin with the load file data block C4 (after any E2 DAP "
         "blocks)"}}},
      {"C4 in the long form", longForm, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<GpFinding> found = checkGlobalPlatform(commandsOf(c.commands));
    // Equal sizes are required before the loop indexes both lists. An exact count also catches
    // follow-on findings that one mistake should not cause.
    ASSERT_EQ(found.size(), c.findings.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].command, c.findings[i].command);
      EXPECT_EQ(found[i].offset, c.findings[i].offset);
      EXPECT_EQ(found[i].length, c.findings[i].length);
      EXPECT_EQ(found[i].message, c.findings[i].message);
    }
  }
}

}  // namespace
}  // namespace ccm
