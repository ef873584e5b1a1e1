// Three packages as users met them, each with what `ccm inspect` must say worked out by hand: an
// access list and no CPLC; a load cut to 3000 of its 5407 bytes; one LOAD command's length changed
// from 81 F5 to 81 FF. Offsets count from the file's first byte, the version byte; the library's
// log counts positions from the body (file offset - 1) and prints them in hex.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ccm_tool/ccm_runner.h"
#include "ccm_tool/load_package.h"
#include "support/package_encoder.h"

namespace trel::tool {
namespace {

using nlohmann::json;
using testing::cat;
using testing::repeat;

json inspect(const std::filesystem::path& file, std::vector<std::string> extra, int status) {
  std::vector<std::string> args = {"inspect", "--json", file.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  const ToolRun run = ccm(args);
  EXPECT_EQ(run.status, status) << run.err;
  return json::parse(run.out);
}

// The lines every refusal of the request core ends with.
std::vector<std::string> refusalTail(int endCode) {
  const std::string code = std::to_string(endCode);
  return {"handleCCMDataPart1 [ error END]", " CMD_HANDLE_CCM_DATA_P1 failed! [" + code + "]",
          "LCCM returned fail", "JNI, LCCM end: " + code};
}

TEST(CcmInspectCases, AnAccessListWithoutACplcIsRefusedAtTheCplcAndNotAtTheList) {
  const json doc = inspect(kExamples + "/access-list.bin", {}, 1);
  EXPECT_EQ(doc["verdict"]["endCode"], -119);
  ASSERT_EQ(doc["problems"].size(), 1u) << doc["problems"].dump(2);
  const json& problem = doc["problems"][0];
  EXPECT_EQ(problem["decisive"], true);
  EXPECT_EQ(problem["severity"], "error");
  EXPECT_EQ(problem["endCode"], -119);
  EXPECT_EQ(problem["cause"], nullptr);
  // 3F40 at 96 with its 95-byte value after a 3-byte header: 96 to 194.
  EXPECT_EQ(problem["offset"], 96);
  EXPECT_EQ(problem["length"], 98);
  EXPECT_EQ(problem["message"],
            "the package carries an access control list (3F40 at offset 96) and no CPLC was given");
  // The library logs "CPLC Error" and never gets to the list: no "access denied" anywhere.
  std::vector<std::string> log = {"CPLC Error"};
  for (const std::string& line : refusalTail(-119)) log.push_back(line);
  EXPECT_EQ(problem["log"], json(log));
  EXPECT_EQ(doc.dump().find("access denied"), std::string::npos);
  // The list is shown as it stands, none of it examined, and without a CPLC nothing differs.
  const json& access = doc["accessControl"];
  EXPECT_EQ(access["examined"], false);
  ASSERT_EQ(access["entries"].size(), 2u);
  for (const json& entry : access["entries"]) {
    EXPECT_EQ(entry["status"], "not examined");
    EXPECT_EQ(entry["differs"], nullptr);
  }
  EXPECT_EQ(access["entries"][1]["range"], json({148, 194}));
}

TEST(CcmInspectCases, ALoadCutShortIsRefusedWhereTheSignatureIsLookedForAndNowhereElse) {
  Bytes package = loadPackage();
  ASSERT_EQ(package.size(), 5407u);
  package.resize(3000);
  Scratch scratch;
  writeFile(scratch / "cut.bin", package);
  const json doc = inspect(scratch / "cut.bin", {}, 1);
  EXPECT_EQ(doc["verdict"]["endCode"], -101);
  const json& problems = doc["problems"];
  ASSERT_EQ(problems.size(), 7u) << problems.dump(2);

  // The one check that decides: 37's value ends at 5341, where the signature is looked for. The
  // reader's border check prints the body offset 5340 (14DC) and the body's length 2999 (BB7).
  // It keeps its place, first, and names its root: the cut that leaves 37 short.
  const json& decisive = problems[0];
  EXPECT_EQ(decisive["decisive"], true);
  EXPECT_EQ(decisive["endCode"], -101);
  EXPECT_EQ(decisive["offset"], 5341);
  EXPECT_EQ(decisive["cause"], 1);
  EXPECT_EQ(doc["verdict"]["sentence"],
            "refused (-101): the file ends at byte 3,000 of the 5,341 that 0037 declares, so the "
            "signature 0038 is not where the layout puts it");
  EXPECT_EQ(decisive["message"],
            "the signature 0038 is looked for at offset 5341, past the end of the file (3000 "
            "bytes), where zeros are");
  std::vector<std::string> log = {
      "ERROR length : WRONG BERTLV data. curIndex=0x14dc, dataLen=0xbb7",
      "ERROR : WRONG TAG 0038 : 0000", "Wrong data: 0038", "card metadata parsing failed -1, 64"};
  for (const std::string& line : refusalTail(-101)) log.push_back(line);
  EXPECT_EQ(decisive["log"], json(log));

  struct Expected {
    const char* severity;
    int offset;
    int length;
    std::string message;
    json cause;
  };
  // By offset after the deciding one. 37, 3F50 and 3F36 each run past the file's 3000 bytes, each
  // cut where the one around it is; 3F40 and 3F51 are looked for where 3F36's declared value
  // ends, 5337, so they follow from it. The LOAD block at 61 + 248 * 11 = 2789 is the one cut: 211
  // bytes are left of it, its 3-byte header and 208 of its 245, where 3F36 is cut; the library
  // never walks it.
  const Expected expected[] = {
      {"warning", 1, 2999, "0037 at offset 1 declares 5336 bytes; 2995 remain in the file",
       nullptr},
      {"warning", 5, 2995, "3F50 at offset 5 declares 5331 bytes; 2990 remain in the file", 1},
      {"warning", 13, 2987, "3F36 at offset 13 declares 5319 bytes; 2982 remain in the file", 2},
      {"note", 2789, 211, "command 13 at offset 2789 declares 245 bytes; 208 remain in the scripts",
       3},
      {"warning", 5337, 2,
       "3F40 is looked for at offset 5337, past the end of the file (3000 bytes), where zeros are",
       3},
      {"warning", 5337, 2,
       "3F51 is looked for at offset 5337, past the end of the file (3000 bytes), where zeros are",
       3},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].message);
    const json& problem = problems[i + 1];
    EXPECT_EQ(problem["severity"], expected[i].severity);
    EXPECT_EQ(problem["decisive"], false);
    EXPECT_EQ(problem["offset"], expected[i].offset);
    EXPECT_EQ(problem["length"], expected[i].length);
    EXPECT_EQ(problem["message"], expected[i].message);
    EXPECT_EQ(problem["cause"], expected[i].cause);
  }
  // The element reader's enough check for 37: body length BB7, declared 14D8, value at body 4.
  EXPECT_EQ(problems[1]["log"],
            json({"ERROR length : NOT ENOUGH  BERTLV DATA PROVIDED . dataLen=0xbb7, "
                  "length=0x14d8, curIndex0x4"}));
  // A check the library never reached is no refusal: nothing says -117 or the like.
  for (const json& problem : problems) {
    if (!problem["decisive"].get<bool>()) {
      EXPECT_EQ(problem["endCode"], nullptr);
    }
  }
  // The commands in the file are shown, not walked: 13 whole ones and the cut block.
  EXPECT_EQ(doc["scripts"]["walked"], false);
  EXPECT_EQ(doc["scripts"]["commands"].size(), 14u);
}

TEST(CcmInspectCases, AChangedLoadLengthWarnsAndTheLaterCommandsFollowFromIt) {
  Bytes package = loadPackage();
  // LOAD block 0 is command 2, at 61: 01 81 F5, its length byte at 63.
  ASSERT_EQ(package[63], 0xF5);
  package[63] = 0xFF;
  Scratch scratch;
  writeFile(scratch / "changed.bin", package);
  const json doc = inspect(scratch / "changed.bin", {}, 0);
  EXPECT_EQ(doc["verdict"]["endCode"], 0);
  // Command 2 takes 255 bytes: its own 245 and the first 10 of block 1's element, 01 81 F5
  // 80 E8 00 01 F0 01 01. The walk goes on at 319, block 1's data after "01 01": 01 81 EB and
  // 235 bytes of 11, which end where block 1 ends (309 + 248 = 557); from there on it is in step
  // again. 26 commands reach the device, two of them not as written.
  const std::vector<Bytes> written = loadCommands();
  const json& texts = doc["verdict"]["commands"];
  ASSERT_EQ(texts.size(), 26u);
  EXPECT_EQ(texts[1], hex(written[1]));
  EXPECT_EQ(texts[2], hex(written[2]) + "0181F580E80001F00101");
  EXPECT_EQ(texts[3], hex(repeat(235, 0x11)));
  for (size_t i = 4; i < 26; ++i) EXPECT_EQ(texts[i], hex(written[i])) << i;

  const json& problems = doc["problems"];
  ASSERT_EQ(problems.size(), 4u) << problems.dump(2);
  EXPECT_EQ(problems[0]["severity"], "warning");
  EXPECT_EQ(problems[0]["kind"], "length");
  EXPECT_EQ(problems[0]["decisive"], false);
  EXPECT_EQ(problems[0]["cause"], nullptr);
  EXPECT_EQ(problems[0]["offset"], 61);
  EXPECT_EQ(problems[0]["length"], 258);
  EXPECT_EQ(problems[0]["message"],
            "command 2 at offset 61 declares 255 bytes; its APDU's Lc declares 240 bytes of data "
            "(byte F0), which makes it 245 bytes (246 with Le)");
  // What the card's load then gets, by GlobalPlatform's rules: block 0 carries 10 bytes more (250
  // after Lc), block 1 is gone, blocks 2 to 20 are as written: 250 + 18 * 240 + 241 bytes, 4807
  // after the C4 header 82 13AD at 66 + 3 (the LOAD's header and Lc).
  EXPECT_EQ(problems[1]["kind"], "globalplatform");
  EXPECT_EQ(problems[1]["offset"], 69);
  EXPECT_EQ(problems[1]["length"], 4);
  EXPECT_EQ(problems[1]["message"],
            "command 2 at offset 61: the load file's C4 declares 5037 bytes; the LOAD blocks carry "
            "4807 bytes after its header");
  EXPECT_EQ(problems[1]["cause"], 0);
  // Command 3 is block 1's data read as a command: 11 11 11 11 and Lc 11 (17) make 22 bytes.
  EXPECT_EQ(problems[2]["severity"], "warning");
  EXPECT_EQ(problems[2]["offset"], 319);
  EXPECT_EQ(problems[2]["message"],
            "command 3 at offset 319 declares 235 bytes; its APDU's Lc declares 17 bytes of data "
            "(byte 11), which makes it 22 bytes (23 with Le)");
  EXPECT_EQ(problems[2]["cause"], 0);
  // Block 2 (P2 at 557 + 3 + 3) follows block 0.
  EXPECT_EQ(problems[3]["kind"], "globalplatform");
  EXPECT_EQ(problems[3]["offset"], 563);
  EXPECT_EQ(problems[3]["message"],
            "command 4 at offset 557: LOAD block 2 where block 1 comes next: blocks are numbered "
            "from 0 without a gap");
  EXPECT_EQ(problems[3]["cause"], 0);

  // Accepted, but not as written: the sentence names the one cause of the four warnings.
  EXPECT_EQ(doc["verdict"]["sentence"],
            "accepted (0): the device gets 26 commands, with 4 warnings, all from one cause: "
            "command 2 at offset 61 declares 255 bytes, but its APDU's Lc makes it 245");
  // The card will refuse the load: --strict says so with exit 1, where plain inspect says 0.
  EXPECT_EQ(ccm({"inspect", "--strict", (scratch / "changed.bin").string()}).status, 1);
  // The text folds the follow-ons under their cause.
  const ToolRun text = ccm({"inspect", (scratch / "changed.bin").string()});
  EXPECT_NE(text.out.find("problems: 4 (0 errors, 4 warnings, 0 notes)\n"
                          "  [0] warning offset 61, 258 bytes, 3F36: command 2 at offset 61 "
                          "declares 255 bytes"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("      3 problems follow from it:\n"), std::string::npos) << text.out;
}

// A length changed further in: every problem that follows from it names it, the GlobalPlatform
// findings too, also the one whose bytes stand before it.
TEST(CcmInspectCases, EveryFollowOnOfAChangedLengthNamesItGlobalPlatformFindingsToo) {
  struct Expected {
    int offset;
    std::string message;
    json cause;
  };
  struct Case {
    const char* name;
    size_t lengthByte;  // F5 there becomes FF
    std::vector<Expected> problems;
  };
  const Case cases[] = {
      // Block 2 (command 4 at 557) takes the first 10 bytes of block 3's element, 01 81 F5 80 E8
      // 00 03 F0 03 03; the walk goes on at 815 with block 3's 01 81 EB and 235 bytes of 13 (CLA
      // 13, Lc 13 = 19: 24 bytes), in step again at block 4 (1053, its P2 at 1059). The load's C4
      // (at 69) counts block 2's 10 bytes more and block 3's 240 less: 4807 after its header.
      {"the third LOAD's length",
       559,
       {{69,
         "command 2 at offset 61: the load file's C4 declares 5037 bytes; the LOAD blocks carry "
         "4807 bytes after its header",
         1},
        {557,
         "command 4 at offset 557 declares 255 bytes; its APDU's Lc declares 240 bytes of data "
         "(byte F0), which makes it 245 bytes (246 with Le)",
         nullptr},
        {815,
         "command 5 at offset 815 declares 235 bytes; its APDU's Lc declares 19 bytes of data "
         "(byte 13), which makes it 24 bytes (25 with Le)",
         1},
        {1059,
         "command 6 at offset 1053: LOAD block 4 where block 3 comes next: blocks are numbered "
         "from 0 without a gap",
         1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes package = loadPackage();
    ASSERT_EQ(package[c.lengthByte], 0xF5);
    package[c.lengthByte] = 0xFF;
    Scratch scratch;
    writeFile(scratch / "changed.bin", package);
    const json doc = inspect(scratch / "changed.bin", {}, 0);
    const json& problems = doc["problems"];
    ASSERT_EQ(problems.size(), c.problems.size()) << problems.dump(2);
    for (size_t i = 0; i < c.problems.size(); ++i) {
      EXPECT_EQ(problems[i]["offset"], c.problems[i].offset);
      EXPECT_EQ(problems[i]["message"], c.problems[i].message);
      EXPECT_EQ(problems[i]["cause"], c.problems[i].cause);
    }
  }
  // Block 19 (command 21 at 4773) swallows the head of block 20, the load's last: block 19 then
  // ends the load unmarked, which follows from its length too.
  Bytes package = loadPackage();
  ASSERT_EQ(package[4775], 0xF5);
  package[4775] = 0xFF;
  Scratch scratch;
  writeFile(scratch / "changed.bin", package);
  const json doc = inspect(scratch / "changed.bin", {}, 0);
  std::optional<size_t> length;
  std::optional<size_t> unmarked;
  for (size_t i = 0; i < doc["problems"].size(); ++i) {
    const std::string message = doc["problems"][i]["message"];
    if (message.rfind("command 21 at offset 4773 declares 255 bytes", 0) == 0) length = i;
    if (message == "command 21 at offset 4773: LOAD block 19 is the last command of its load, but "
                   "P1 bit 8 does not mark it as the last block") {
      unmarked = i;
    }
  }
  ASSERT_TRUE(length && unmarked) << doc["problems"].dump(2);
  EXPECT_EQ(doc["problems"][*unmarked]["cause"], *length);
  EXPECT_EQ(doc["problems"][*length]["cause"], nullptr);
}

// inspect --strict is the gate for CI: 1 when the library refuses or a warning stands, 0 only for
// a package without one (notes do not count).
TEST(CcmInspectCases, StrictExitsOneOnAnyWarning) {
  struct Case {
    const char* name;
    Bytes package;
    int plain;
    int strict;
  };
  Bytes changed = loadPackage();
  changed[63] = 0xFF;
  Bytes cut = loadPackage();
  cut.resize(3000);
  const Case cases[] = {
      {"a clean load", loadPackage(), 0, 0},
      {"a LOAD's length changed: warnings", changed, 0, 1},
      // Bytes after the signature: a note only.
      {"a note", cat({loadPackage(), {0xEE}}), 0, 0},
      {"refused: cut short", cut, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    writeFile(scratch / "p.bin", c.package);
    EXPECT_EQ(ccm({"inspect", (scratch / "p.bin").string()}).status, c.plain);
    EXPECT_EQ(ccm({"inspect", "--strict", (scratch / "p.bin").string()}).status, c.strict);
    EXPECT_EQ(ccm({"inspect", "--strict", "--json", (scratch / "p.bin").string()}).status,
              c.strict);
  }
}

}  // namespace
}  // namespace trel::tool
