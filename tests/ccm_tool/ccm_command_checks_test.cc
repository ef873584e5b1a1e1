// The checks a command gets before it goes into a package: the ISO/IEC 7816-4 length cases, and
// GlobalPlatform's order of a load, with the names of card management commands read from P1/P2,
// and their data read field by field. The commands are written out by hand, byte by byte, as a
// card management script holds them; the fields' names and codings are those of the GlobalPlatform
// card standard's tables (INSTALL's data fields, the privileges, the install parameters, GET
// DATA's tags, STORE DATA's P1), written out by hand here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/hex.h"
#include "model/command_checks.h"
#include "model/gp_data.h"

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
       "Lc declares 33 bytes of data (byte 21); 2 bytes follow"},
      {"Lc 2 and 1 data byte", "80E2000002AA", 4, 2,
       "Lc declares 2 bytes of data (byte 02); 1 byte follows"},
      {"Lc 1 and two bytes after the data", "80E2000001AABBCC", 6, 2,
       "Lc declares 1 byte of data (byte 01), and 2 bytes follow it; only Le (one byte) may"},
      {"00 and one byte", "00B000000001", 4, 2,
       "00 and one byte after the header are neither Le (one byte) nor an extended length (00 "
       "and two bytes)"},
      {"extended Lc 0000 with more bytes", "00B0000000000000", 4, 3,
       "extended Lc declares no data (bytes 0000), yet 1 byte follows; data has 1 to 65535 bytes"},
      {"extended Lc 3 and 2 data bytes", "80E2000000000311 22", 4, 5,
       "extended Lc declares 3 bytes of data (bytes 0003); 2 bytes follow"},
      {"extended Lc 1 and one byte after the data", "80E200000000011122", 8, 1,
       "extended Lc declares 1 byte of data (bytes 0001), and 1 byte follows it; only Le (two bytes) may"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ApduLayout layout = readApduLayout(bytesOf(c.apdu));
    ASSERT_TRUE(layout.fault);
    EXPECT_EQ(layout.isoCase, "");
    EXPECT_EQ(layout.fault->offset, c.offset);
    EXPECT_EQ(layout.fault->length, c.length);
    EXPECT_EQ(layout.fault->rule, c.rule);
  }
}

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
      {"80E60E00", "INSTALL [for load, install and make selectable]"},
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
  noInstall.erase(noInstall.begin() + 1);
  std::vector<std::string> gap = goodLoad();
  gap[3] =
      "80E8000206"
      "0708090A0B0C";  // block 2 where 1 comes next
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
  endsUnmarked.pop_back();  // and the list ends there
  std::vector<std::string> earlyLast = goodLoad();
  earlyLast[3] =
      "80E8800106"
      "0708090A0B0C";  // block 1 marked last, block 2 follows
  std::vector<std::string> shortFile = goodLoad();
  shortFile[4] =
      "80E8800203"
      "0D0E0F";  // 15 of the 16 bytes C4 declares
  std::vector<std::string> noC4 = goodLoad();
  noC4[2] = "80E8000008C310010203040506";
  std::vector<std::string> longForm = goodLoad();  // C4 81 10: the long form of the same length
  longForm[2] = "80E8000009C48110010203040506";
  std::vector<std::string> installFirst = goodLoad();  // the install moved to second place
  installFirst.insert(installFirst.begin() + 1, installFirst.back());
  installFirst.pop_back();
  const Case cases[] = {
      {"no INSTALL [for load]",
       noInstall,
       {{1, 0, 4,
         "LOAD with no INSTALL [for load] before it: the card takes a load only after INSTALL "
         "[for load]"},
        // And the install names a load file no INSTALL [for load] announces: the AID after
        // 80 E6 0C 00 21 07.
        {4, 6, 7,
         "INSTALL [for install and make selectable] installs from load file A0000001515350, "
         "which no INSTALL [for load] of the commands announces: the card must hold it "
         "already"}}},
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
      {"the install before the INSTALL [for load] that announces its load file",
       installFirst,
       {{1, 6, 7,
         "INSTALL [for install and make selectable] installs from load file A0000001515350, "
         "which an INSTALL [for load] announces only after it: the card does not hold it yet"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<GpFinding> found = checkGlobalPlatform(commandsOf(c.commands));
    ASSERT_EQ(found.size(), c.findings.size());
    for (size_t i = 0; i < found.size(); ++i) {
      SCOPED_TRACE(found[i].message);
      EXPECT_EQ(found[i].command, c.findings[i].command);
      EXPECT_EQ(found[i].offset, c.findings[i].offset);
      EXPECT_EQ(found[i].length, c.findings[i].length);
      EXPECT_EQ(found[i].message, c.findings[i].message);
    }
  }
}

// One field as the test writes it: its name, where it stands in the APDU, its value, what it says.
struct Field {
  std::string name;
  uint32_t offset, length;
  std::string hex;
  std::string text;
  std::vector<Field> fields = {};
};

void expectFields(const std::vector<GpField>& found, const std::vector<Field>& want) {
  ASSERT_EQ(found.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(found[i].name, want[i].name);
    EXPECT_EQ(found[i].offset, want[i].offset);
    EXPECT_EQ(found[i].length, want[i].length);
    EXPECT_EQ(found[i].hex, want[i].hex);
    EXPECT_EQ(found[i].text, want[i].text);
    expectFields(found[i].fields, want[i].fields);
  }
}

TEST(GlobalPlatformData, EachCommandsFieldsByName) {
  struct Case {
    const char* name;
    std::string apdu;
    std::vector<Field> fields;
  };
  const Case cases[] = {
      // 80 E6 02 00 14 | 07 load file AID | 08 security domain AID | 00 hash | 00 load parameters
      // | 00 token | Le 00.
      {"INSTALL [for load]",
       "80E6020014 07A0000001515350 08A000000151000000 00 00 00 00",
       {{"load file AID", 6, 7, "A0000001515350", ""},
        {"security domain AID", 14, 8, "A000000151000000", ""},
        {"load file data block hash", 23, 0, "", "none"},
        {"load parameters", 24, 0, "", "none"},
        {"load token", 25, 0, "", "none"}}},
      // 80 E6 0C 00 2B | 07 load file | 08 module | 09 instance | 03 privileges 80 C0 00 (byte 1
      // bit 8: security domain; byte 2 bits 8 and 7: trusted path, authorized management) | 0A
      // install parameters: C9 02 AB CD, EF 04 { C8 02 08 00: 2048 bytes } | 00 token | Le 00.
      {"INSTALL [for install and make selectable], GlobalPlatform 2.2's privileges",
       "80E60C002B 07A0000001515350 08A000000151535041 09A00000015153504101 0380C000 "
       "0AC902ABCDEF04C8020800 00 00",
       {{"load file AID", 6, 7, "A0000001515350", ""},
        {"module AID", 14, 8, "A000000151535041", ""},
        {"instance AID", 23, 9, "A00000015153504101", ""},
        {"privileges", 33, 3, "80C000", "security domain, trusted path, authorized management"},
        {"install parameters",
         37,
         10,
         "C902ABCDEF04C8020800",
         "",
         {{"C9", 39, 2, "ABCD", "application specific parameters"},
          {"EF",
           43,
           4,
           "C8020800",
           "system specific parameters",
           {{"C8", 45, 2, "0800", "non-volatile data space limit: 2048 bytes"}}}}},
        {"install token", 48, 0, "", "none"}}},
      // One privilege byte as GlobalPlatform 2.1.1 has it: 04 is bit 3, "default selected" there
      // ("card reset" since 2.2); an empty C9.
      {"INSTALL [for install], one privilege byte",
       "80E6040021 07A0000001515350 08A000000151535041 09A00000015153504101 0104 02C900 00 00",
       {{"load file AID", 6, 7, "A0000001515350", ""},
        {"module AID", 14, 8, "A000000151535041", ""},
        {"instance AID", 23, 9, "A00000015153504101", ""},
        {"privileges", 33, 1, "04", "card reset (default selected)"},
        {"install parameters",
         35,
         2,
         "C900",
         "",
         {{"C9", 37, 0, "", "application specific parameters, empty"}}},
        {"install token", 38, 0, "", "none"}}},
      // DELETE: 4F and the AID.
      {"DELETE",
       "80E4008009 4F07A0000001515350 00",
       {{"4F", 7, 7, "A0000001515350", "AID"}}},
      // GET STATUS P2 02: the first or all occurrences, the TLV response; 4F 00: any AID.
      {"GET STATUS",
       "80F24002024F0000",
       {{"P2", 3, 1, "02", "first or all occurrences, response as TLV"},
        {"search criteria", 5, 2, "4F00", "", {{"4F", 7, 0, "", "AID, empty: any"}}}}},
      // P1 88: bit 8 the last block, bits 7-6 00, bits 5-4 01 the DGI format.
      {"STORE DATA, DGI format",
       "80E2880104 01020304",
       {{"P1", 2, 1, "88", "last block, no encryption information, DGI format"},
        {"P2", 3, 1, "01", "block 1"}}},
      // P1 70: more blocks, bits 7-6 11 encrypted, bits 5-4 10 BER-TLV.
      {"STORE DATA, encrypted BER-TLV",
       "80E2700002AABB",
       {{"P1", 2, 1, "70", "more blocks, encrypted data, BER-TLV format"},
        {"P2", 3, 1, "00", "block 0"}}},
      {"GET DATA of the CPLC", "80CA9F7F00", {{"tag", 2, 2, "9F7F", "CPLC"}}},
      {"GET DATA of the card data", "80CA006600", {{"tag", 2, 2, "0066", "card data"}}},
      {"GET DATA of the key information template",
       "80CA00E000",
       {{"tag", 2, 2, "00E0", "key information template"}}},
      {"GET DATA of the key diversification data",
       "00CA00CF00",
       {{"tag", 2, 2, "00CF", "key diversification data"}}},
      {"GET DATA of the issuer identification number",
       "80CA004200",
       {{"tag", 2, 2, "0042", "issuer identification number"}}},
      {"GET DATA of the card image number",
       "80CA004500",
       {{"tag", 2, 2, "0045", "card image number"}}},
      {"MANAGE CHANNEL open, the card assigning it",
       "0070000001",
       {{"P1", 2, 1, "00", "open a channel"}, {"P2", 3, 1, "00", "the card assigns it"}}},
      {"MANAGE CHANNEL close",
       "00708002",
       {{"P1", 2, 1, "80", "close a channel"}, {"P2", 3, 1, "02", "channel 2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<GpData> data = readGpData(bytesOf(c.apdu));
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->problem, "");
    expectFields(data->fields, c.fields);
  }
  // Another command has no such reading.
  EXPECT_FALSE(readGpData(bytesOf("00A4040008A000000151000000")).has_value());
}

TEST(GlobalPlatformData, DataThatDoesNotReadAsTheCommandLaysItOutSaysWhy) {
  struct Case {
    const char* name;
    std::string apdu;
    std::string problem;
  };
  const Case cases[] = {
      {"an AID longer than the data", "80E6020003 07A000", "the load file AID declares 7 bytes; 2 bytes of the data remain"},
      {"two privilege bytes", "80E6040008 00 00 01 0202FF 00 00",
       "the privileges take 2 bytes; GlobalPlatform has 1 (2.1.1) or 3 (2.2 and later)"},
      {"bytes after the token", "80E6020006 00 00 00 00 00 EE", "1 byte after the last field, at byte 10"},
      {"MANAGE CHANNEL with another P1", "00704000", "P1 40 is neither open (00) nor close (80)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<GpData> data = readGpData(bytesOf(c.apdu));
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->problem, c.problem);
  }
}

TEST(GlobalPlatformData, PrivilegesByName) {
  // Byte 1 from bit 8: security domain, DAP verification, delegated management, card lock, card
  // terminate, card reset (default selected), CVM management, mandated DAP verification; byte 2:
  // trusted path, authorized management, token verification, global delete, global lock, global
  // registry, final application, global service; byte 3 from bit 8: receipt generation, ciphered
  // load file data block, contactless activation, contactless self-activation.
  EXPECT_EQ(privilegeNames({0x00}), "none");
  EXPECT_EQ(privilegeNames({0x9E}),
            "security domain, card lock, card terminate, card reset (default selected), CVM "
            "management");
  EXPECT_EQ(privilegeNames({0x61, 0x00, 0x00}), "DAP verification, delegated management, mandated DAP verification");
  EXPECT_EQ(privilegeNames({0x00, 0x1F, 0x00}),
            "global delete, global lock, global registry, final application, global service");
  EXPECT_EQ(privilegeNames({0x00, 0x00, 0xF1}),
            "receipt generation, ciphered load file data block, contactless activation, "
            "contactless self-activation, reserved bit 1 of byte 3");
}

}  // namespace
}  // namespace ccm
