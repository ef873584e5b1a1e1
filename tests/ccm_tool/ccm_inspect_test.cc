// ccm inspect through the real executable: the tree with offsets worked out by hand from the
// format, the commands' headers and names, the access list with what differs in each entry, every
// problem with its bytes, and the explanations held to the library's own run (one deciding problem
// with the run's end code, only lines the run printed) on the samples and many damaged packages.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "ccm_tool/ccm_runner.h"
#include "support/package_encoder.h"

namespace trel::tool {
namespace {

using nlohmann::json;
using testing::accessControl;
using testing::Body;
using testing::commandStream;
using testing::encodePackage;

const Bytes kDevice = testing::sequence(42, 0x40);
const Bytes kOtherDevice = testing::sequence(42, 0x80);

json inspectJson(const Bytes& package, std::vector<std::string> extra = {}, int status = 0) {
  Scratch scratch;
  writeFile(scratch / "p.bin", package);
  std::vector<std::string> args = {"inspect", "--json", (scratch / "p.bin").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  const ToolRun run = ccm(args);
  EXPECT_EQ(run.status, status) << run.err;
  EXPECT_EQ(run.err, "");
  return json::parse(run.out);
}

// The explanations hold to the library's run: when it refused, exactly one problem decides, first,
// an error with the run's end code; when it accepted, none does and none is an error. Every line a
// problem quotes is a line the run printed (verdict.log is the library's log, captured by the host
// platform). A cause names another problem, and following the causes ends at a problem without
// one (no cycle); the deciding problem's cause is such a root. The verdict's sentence begins with
// the decision.
void expectExplanationsHold(const json& doc) {
  const int endCode = doc["verdict"]["endCode"];
  std::set<std::string> printed;
  for (const json& line : doc["verdict"]["log"]) printed.insert(line["text"].get<std::string>());
  int decisive = 0;
  const json& problems = doc["problems"];
  for (size_t i = 0; i < problems.size(); ++i) {
    const json& problem = problems[i];
    SCOPED_TRACE("problem " + std::to_string(i) + ": " + problem["message"].get<std::string>());
    if (problem["decisive"].get<bool>()) {
      ++decisive;
      EXPECT_EQ(i, 0u);
      EXPECT_EQ(problem["severity"], "error");
      EXPECT_EQ(problem["endCode"], endCode);
    } else {
      EXPECT_NE(problem["severity"], "error");
      EXPECT_EQ(problem["endCode"], nullptr);
    }
    for (const json& line : problem["log"]) {
      EXPECT_EQ(printed.count(line.get<std::string>()), 1u) << line;
    }
    if (!problem["cause"].is_null()) {
      const size_t cause = problem["cause"].get<size_t>();
      EXPECT_LT(cause, problems.size());
      EXPECT_NE(cause, i);
      size_t at = i;
      size_t steps = 0;
      while (!problems[at]["cause"].is_null() && steps <= problems.size()) {
        at = problems[at]["cause"].get<size_t>();
        ++steps;
      }
      EXPECT_LE(steps, problems.size()) << "the causes go round";
      if (problem["decisive"].get<bool>()) {
        EXPECT_TRUE(problems[cause]["cause"].is_null());
      }
    }
  }
  EXPECT_EQ(decisive, endCode == 0 ? 0 : 1) << problems.dump(2);
  const std::string sentence = doc["verdict"]["sentence"];
  EXPECT_EQ(sentence.rfind(endCode == 0 ? "accepted (0): "
                                        : "refused (" + std::to_string(endCode) + "): ",
                           0),
            0u)
      << sentence;
}

// Three commands: DELETE FILE (interindustry E4), DELETE (GlobalPlatform E4) and INITIALIZE
// UPDATE; an access list for another device and this one; scenario 15; signature 5A.
Bytes fullPackage() {
  return encodePackage(
      Body()
          .withScripts(commandStream({
              {0x00, 0xE4, 0x00, 0x00},
              {0x80, 0xE4, 0x00, 0x00, 0x02, 0x4F, 0x00, 0x00},
              testing::cat({{0x80, 0x50, 0x00, 0x00, 0x08}, testing::sequence(8, 0xA1), {0x00}}),
          }))
          .withAccess(accessControl({kOtherDevice, kDevice}))
          .withScenario({0x0F}));
}

// Offsets, by hand: 0 1F | 1 37 81 90 | 4 3F50 81 8C | 8 3F31 00 | 11 3F36 20, value 14..45
// (commands at 14, 20, 30) | 46 3F40 5F, value 49..143: count at 51, entries at 52 and 98 |
// 144 3F51 01 0F | 148 38 01 5A; 151 bytes.
TEST(CcmInspect, JsonShowsTheTreeWithOffsetsAndLengths) {
  const json doc = inspectJson(fullPackage(), {"--cplc", hex(kDevice), "--ref-date", "2026-12-24"});
  EXPECT_EQ(doc["size"], 151);
  EXPECT_EQ(doc["version"]["hex"], "1F");
  EXPECT_EQ(doc["version"]["expected"], "1F");
  EXPECT_EQ(doc["tags"], json::parse(R"({"outer": "0037", "container": "3F50", "header": "3F31",
      "scripts": "3F36", "accessControl": "3F40", "scenario": "3F51", "signature": "0038"})"));
  ASSERT_EQ(doc["elements"].size(), 2u);
  const json& outer = doc["elements"][0];
  EXPECT_EQ(outer["tag"], "0037");
  EXPECT_EQ(outer["offset"], 1);
  EXPECT_EQ(outer["headerLength"], 3);
  EXPECT_EQ(outer["lengthForm"], "81");
  EXPECT_EQ(outer["valueOffset"], 4);
  EXPECT_EQ(outer["valueLength"], 144);
  EXPECT_EQ(outer["depth"], 0);
  ASSERT_EQ(outer["children"].size(), 1u);
  const json& container = outer["children"][0];
  EXPECT_EQ(container["tag"], "3F50");
  EXPECT_EQ(container["offset"], 4);
  EXPECT_EQ(container["headerLength"], 4);
  EXPECT_EQ(container["valueLength"], 140);
  EXPECT_EQ(container["depth"], 1);
  struct Child {
    const char* tag;
    int offset, headerLength, valueOffset, valueLength;
  };
  const Child children[] = {{"3F31", 8, 3, 11, 0},
                            {"3F36", 11, 3, 14, 32},
                            {"3F40", 46, 3, 49, 95},
                            {"3F51", 144, 3, 147, 1}};
  ASSERT_EQ(container["children"].size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const json& child = container["children"][i];
    SCOPED_TRACE(children[i].tag);
    EXPECT_EQ(child["tag"], children[i].tag);
    EXPECT_EQ(child["offset"], children[i].offset);
    EXPECT_EQ(child["headerLength"], children[i].headerLength);
    EXPECT_EQ(child["valueOffset"], children[i].valueOffset);
    EXPECT_EQ(child["valueLength"], children[i].valueLength);
    EXPECT_EQ(child["lengthForm"], "short");
    EXPECT_EQ(child["depth"], 2);
    EXPECT_TRUE(child["children"].empty());
  }
  const json& signature = doc["elements"][1];
  EXPECT_EQ(signature["tag"], "0038");
  EXPECT_EQ(signature["offset"], 148);
  EXPECT_EQ(signature["depth"], 0);
  EXPECT_EQ(doc["signature"]["hex"], "5A");
  EXPECT_EQ(doc["scenario"]["number"], 15);
  EXPECT_EQ(doc["scenario"]["starts"], "Start Scenario 1 && 3");
  EXPECT_TRUE(doc["problems"].empty()) << doc["problems"].dump(2);
  EXPECT_EQ(doc["verdict"]["endCode"], 0);
  EXPECT_EQ(doc["verdict"]["accepted"], true);
}

TEST(CcmInspect, JsonReadsEachCommandsHeaderAndNamesItInItsClass) {
  const json doc = inspectJson(fullPackage(), {"--cplc", hex(kDevice)});
  const json& commands = doc["scripts"]["commands"];
  ASSERT_EQ(commands.size(), 3u);
  struct Expected {
    int offset, valueLength;
    const char *cla, *ins, *instruction, *apduClass, *isoCase;
    json lc, le;
    const char* hex;
  };
  const Expected expected[] = {
      {14, 4, "00", "E4", "DELETE FILE", "interindustry", "1", nullptr, nullptr, "00E40000"},
      {20, 8, "80", "E4", "DELETE (object)", "proprietary", "4S", 2, 256, "80E40000024F0000"},
      {30, 14, "80", "50", "INITIALIZE UPDATE", "proprietary", "4S", 8, 256,
       "8050000008A1A2A3A4A5A6A7A800"},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const json& command = commands[i];
    EXPECT_EQ(command["index"], i);
    EXPECT_EQ(command["offset"], expected[i].offset);
    EXPECT_EQ(command["lengthForm"], "short");
    EXPECT_EQ(command["headerLength"], 2);
    EXPECT_EQ(command["valueLength"], expected[i].valueLength);
    EXPECT_EQ(command["hex"], expected[i].hex);
    const json& apdu = command["apdu"];
    EXPECT_EQ(apdu["cla"], expected[i].cla);
    EXPECT_EQ(apdu["ins"], expected[i].ins);
    EXPECT_EQ(apdu["instruction"], expected[i].instruction);
    EXPECT_EQ(apdu["class"], expected[i].apduClass);
    EXPECT_EQ(apdu["case"], expected[i].isoCase);
    EXPECT_EQ(apdu["lc"], expected[i].lc);
    EXPECT_EQ(apdu["le"], expected[i].le);
  }
  EXPECT_EQ(doc["verdict"]["commands"],
            json({"00E40000", "80E40000024F0000", "8050000008A1A2A3A4A5A6A7A800"}));
}

TEST(CcmInspect, InstructionNamesFollowTheClassByte) {
  struct Case {
    Bytes apdu;
    const char* instruction;  // nullptr: no name
    const char* apduClass;
    int channel;
    bool secureMessaging;
  };
  const Case cases[] = {
      {{0x00, 0xA4, 0x04, 0x00}, "SELECT", "interindustry", 0, false},
      {{0x01, 0xB0, 0x00, 0x00}, "READ BINARY", "interindustry", 1, false},
      {{0x0C, 0xD6, 0x00, 0x00}, "UPDATE BINARY", "interindustry", 0, true},
      {{0x00, 0xE6, 0x00, 0x00}, "TERMINATE DF", "interindustry", 0, false},
      // GlobalPlatform's commands with P1 and P2 read (INSTALL's P1 00 names no kind of install).
      {{0x80, 0xE6, 0x00, 0x00}, "INSTALL [P1 00]", "proprietary", 0, false},
      {{0x80, 0xE6, 0x0C, 0x00},
       "INSTALL [for install and make selectable]",
       "proprietary",
       0,
       false},
      {{0x84, 0xE8, 0x00, 0x00}, "LOAD block 0", "proprietary", 0, true},
      {{0x80, 0xE8, 0x80, 0x14}, "LOAD block 20 (last)", "proprietary", 0, false},
      {{0x00, 0xE2, 0x00, 0x00}, "APPEND RECORD", "interindustry", 0, false},
      {{0x80, 0xE2, 0x00, 0x00}, "STORE DATA (more blocks)", "proprietary", 0, false},
      {{0x80, 0xD8, 0x00, 0x00}, "PUT KEY", "proprietary", 0, false},
      {{0x80, 0xF2, 0x40, 0x00}, "GET STATUS (applications)", "proprietary", 0, false},
      {{0x80, 0xF0, 0x40, 0x07}, "SET STATUS (application)", "proprietary", 0, false},
      {{0x84, 0x82, 0x00, 0x00}, "EXTERNAL AUTHENTICATE", "proprietary", 0, true},
      {{0x41, 0xA4, 0x04, 0x00}, "SELECT", "interindustry", 5, false},
      {{0xE1, 0xF2, 0x40, 0x00}, "GET STATUS (applications)", "proprietary", 5, true},
      {{0x80, 0x00, 0x00, 0x00}, nullptr, "proprietary", 0, false},
      {{0x20, 0xA4, 0x00, 0x00}, nullptr, "reserved", 0, false},
  };
  std::vector<Bytes> values;
  for (const Case& c : cases) values.push_back(c.apdu);
  const json doc = inspectJson(encodePackage(Body().withScripts(commandStream(values))));
  const json& commands = doc["scripts"]["commands"];
  ASSERT_EQ(commands.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(hex(cases[i].apdu));
    const json& apdu = commands[i]["apdu"];
    EXPECT_EQ(apdu["instruction"], cases[i].instruction ? json(cases[i].instruction) : json());
    EXPECT_EQ(apdu["class"], cases[i].apduClass);
    if (std::string(cases[i].apduClass) != "reserved") {
      EXPECT_EQ(apdu["channel"], cases[i].channel);
      EXPECT_EQ(apdu["secureMessaging"], cases[i].secureMessaging);
    }
  }
}

TEST(CcmInspect, ApduLengthsOfTheShortAndExtendedCases) {
  struct Case {
    Bytes apdu;
    const char* isoCase;  // nullptr: fits no case
    json lc, le;
  };
  const Case cases[] = {
      {{0x00, 0xB0, 0x00, 0x00, 0x10}, "2S", nullptr, 16},
      {{0x00, 0xB0, 0x00, 0x00, 0x00}, "2S", nullptr, 256},
      {{0x00, 0xD6, 0x00, 0x00, 0x02, 0xAA, 0xBB}, "3S", 2, nullptr},
      {{0x00, 0xB0, 0x00, 0x00, 0x00, 0x01, 0x00}, "2E", nullptr, 256},
      {{0x00, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x00}, "2E", nullptr, 65536},
      {{0x00, 0xD6, 0x00, 0x00, 0x00, 0x00, 0x01, 0xAA}, "3E", 1, nullptr},
      {{0x00, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x01, 0xAA, 0x00, 0x00}, "4E", 1, 65536},
      {{0x00, 0xD6, 0x00, 0x00, 0x05, 0xAA}, nullptr, 5, nullptr},
  };
  std::vector<Bytes> values;
  for (const Case& c : cases) values.push_back(c.apdu);
  const json doc = inspectJson(encodePackage(Body().withScripts(commandStream(values))));
  const json& commands = doc["scripts"]["commands"];
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(hex(cases[i].apdu));
    const json& apdu = commands[i]["apdu"];
    EXPECT_EQ(apdu["case"], cases[i].isoCase ? json(cases[i].isoCase) : json());
    EXPECT_EQ(apdu["lc"], cases[i].lc);
    EXPECT_EQ(apdu["le"], cases[i].le);
  }
  // The command whose Lc wants more than its element holds is a warning on its Lc and the byte
  // after it: Lc 5 makes 4 + 1 + 5 = 10 bytes, the element holds 6 and is the stream's last, so
  // its declared length cannot be what is off: the APDU itself is malformed.
  const uint64_t lcAt = commands[7]["offset"].get<uint64_t>() + 2 + 4;
  bool flagged = false;
  for (const json& problem : doc["problems"]) {
    flagged |= problem["severity"] == "warning" && problem["kind"] == "apdu" &&
               problem["offset"] == lcAt && problem["length"] == 2 &&
               problem["message"] == "command 7 at offset " +
                                         std::to_string(commands[7]["offset"].get<int>()) +
                                         ": Lc declares 5 bytes of data (byte 05); 1 byte follows";
  }
  EXPECT_TRUE(flagged) << doc["problems"].dump(2);
}

TEST(CcmInspect, AccessListShowsEachEntryAndWhichOneMatches) {
  const json doc = inspectJson(fullPackage(), {"--cplc", hex(kDevice), "--ref-date", "2026-12-24"});
  const json& access = doc["accessControl"];
  EXPECT_EQ(access["count"], 2);
  EXPECT_EQ(access["match"], 1);
  ASSERT_EQ(access["entries"].size(), 2u);
  EXPECT_EQ(access["examined"], true);
  EXPECT_EQ(access["headRange"], json({49, 52}));
  EXPECT_EQ(access["entries"][0]["offset"], 52);
  EXPECT_EQ(access["entries"][0]["range"], json({52, 98}));
  EXPECT_EQ(access["entries"][0]["headRange"], json({52, 56}));
  EXPECT_EQ(access["entries"][0]["cplcRange"], json({56, 98}));
  EXPECT_EQ(access["entries"][0]["status"], "differs");
  // kOtherDevice (80 81 ...) and kDevice (40 41 ...) differ in every byte, so in every field.
  EXPECT_EQ(
      access["entries"][0]["differs"],
      json({"icFabricator", "icType", "osIdentifier", "osReleaseDate", "osReleaseLevel",
            "icFabricationDate", "icSerialNumber", "icBatchIdentifier", "icModuleFabricator",
            "icModulePackagingDate", "iccManufacturer", "icEmbeddingDate", "icPrePersonaliser",
            "icPrePersonalisationEquipmentDate", "icPrePersonalisationEquipmentId",
            "icPersonaliser", "icPersonalisationDate", "icPersonalisationEquipmentId"}));
  EXPECT_EQ(access["entries"][0]["cplc"], hex(kOtherDevice));
  EXPECT_EQ(access["entries"][1]["offset"], 98);
  EXPECT_EQ(access["entries"][1]["status"], "matches");
  EXPECT_EQ(access["entries"][1]["matches"], true);
  EXPECT_EQ(access["entries"][1]["cplc"], hex(kDevice));
  EXPECT_EQ(access["entries"][1]["differs"], json::array());
  // Each entry's CPLC is read field by field: kDevice's bytes 12-15 are 4C 4D 4E 4F.
  EXPECT_EQ(access["entries"][1]["fields"][6]["key"], "icSerialNumber");
  EXPECT_EQ(access["entries"][1]["fields"][6]["hex"], "4C4D4E4F");
  EXPECT_EQ(doc["cplc"]["hex"], hex(kDevice));
  EXPECT_EQ(doc["cplc"]["source"], "bare");
  // A device that differs from kDevice in bytes 12 and 41 alone: entry 1 differs in the IC serial
  // number (12-15) and the personalisation equipment identifier (38-41); no entry matches, and
  // the deciding problem quotes the library's lines.
  Bytes near = kDevice;
  near[12] ^= 0xFF;
  near[41] ^= 0xFF;
  const json denied = inspectJson(fullPackage(), {"--cplc", hex(near)}, 1);
  EXPECT_EQ(denied["accessControl"]["match"], nullptr);
  EXPECT_EQ(denied["accessControl"]["entries"][1]["status"], "differs");
  EXPECT_EQ(denied["accessControl"]["entries"][1]["differs"],
            json({"icSerialNumber", "icPersonalisationEquipmentId"}));
  EXPECT_EQ(denied["verdict"]["endCode"], -119);
  ASSERT_FALSE(denied["problems"].empty());
  EXPECT_EQ(denied["problems"][0]["message"], "the given CPLC is on none of the list's 2 entries");
  EXPECT_EQ(denied["problems"][0]["log"],
            json({"try with nex cplc", "try with nex cplc", "access denied",
                  "handleCCMDataPart1 [ error END]", " CMD_HANDLE_CCM_DATA_P1 failed! [-119]",
                  "LCCM returned fail", "JNI, LCCM end: -119"}));
  expectExplanationsHold(denied);
  // The text names the differing fields of each entry.
  Scratch scratch;
  writeFile(scratch / "p.bin", fullPackage());
  const ToolRun text = ccm({"inspect", (scratch / "p.bin").string(), "--cplc", hex(near)});
  EXPECT_NE(text.out.find("  entry 1 at offset 98: 00 2A, differs from the given CPLC\n"
                          "    differs in: IC serial number, IC personalisation equipment "
                          "identifier\n"),
            std::string::npos)
      << text.out;
}

struct Flagged {
  const char* severity;
  int offset;
  int length;
  std::string message;
};

struct ProblemCase {
  const char* name;
  Bytes package;
  std::vector<std::string> extra;
  std::vector<Flagged> flagged;  // each must be among the problems, exactly; the error first
  int endCode;
  std::vector<std::string> log;  // the deciding problem's lines, as the library prints them
};

std::vector<ProblemCase> problemCases() {
  const Body plain = Body().withScripts(commandStream({{0x00, 0xA4, 0x04, 0x00}}));
  // 1F | 37 0F | 3F50 0C | 3F31 00 | 3F36 14 and 6 bytes: the scripts declare 20 bytes. 37's
  // value ends at 3 + 15 = 18, where the file ends: the signature is looked for there.
  const Bytes shortScripts = testing::fromHex("1F 370F 3F500C 3F3100 3F3614 010400A40400");
  // A list that claims 3 entries but holds one (another device's): the list ends before entry 1.
  Bytes claimsThree = accessControl({kOtherDevice});
  claimsThree[2] = 3;
  Bytes badEntry = accessControl({kDevice});
  badEntry[3 + 2] = 0x01;  // entry 0's third byte
  return {
      {"wrong version",
       encodePackage(plain, 0x1E),
       {},
       {{"error", 0, 1, "version byte 1E; the library takes only 1F (LCCM v3.1)"}},
       -118,
       {"Wrong CCM version"}},
      {"scripts past the body",
       shortScripts,
       {},
       {{"error", 18, 0,
         "the signature 0038 is looked for at offset 18, past the end of the file (18 bytes), "
         "where zeros are"},
        {"warning", 9, 9, "3F36 at offset 9 declares 20 bytes; 6 remain in the file"},
        {"warning", 32, 2,
         "3F40 is looked for at offset 32, past the end of the file (18 bytes), where zeros are"},
        {"note", 1, 2,
         "the elements inside 37 end at offset 32, past the end of its value at offset 18"}},
       -101,
       // The reader's border check at body offset 17 (0x11), the body's length, then its tag test.
       {"ERROR length : WRONG BERTLV data. curIndex=0x11, dataLen=0x11",
        "ERROR : WRONG TAG 0038 : 0000", "Wrong data: 0038",
        "card metadata parsing failed -1, 64"}},
      {"signature over 64 bytes",
       encodePackage(plain.withSignature(testing::repeat(65, 0x11))),
       {},
       {{"error", 18, 67, "the signature at offset 18 has 65 bytes; at most 64 are taken"}},
       -101,
       {"signatureTLV overflow", "card metadata parsing failed -1, 64"}},
      {"bytes after the signature",
       encodePackage(plain.withTrailer({0xEE, 0xEE})),
       {},
       {{"note", 21, 2, "2 bytes after the signature, offsets 21 to 22"}},
       0,
       {}},
      {"a 3F40 after 3F51 is not seen",
       encodePackage(plain.withScenario({0x01}).withInnerTrailer(
           testing::tlv(0x3F40, accessControl({kDevice})))),
       {},
       {{"note", 22, 52,
         "52 bytes inside 37 after the last element the library looks for, offsets 22 to 73; the "
         "3F40 there is not seen, since an optional element counts only at its own place"}},
       0,
       {}},
      {"a command of 506 bytes",
       encodePackage(Body().withScripts(commandStream({testing::repeat(506, 0x22)}))),
       {},
       {{"error", 18, 4, "command 0 at offset 18 declares 506 bytes; a command holds at most 505"}},
       -25,
       {"LCCM command too long : index 0, length 506"}},
      {"a list that claims more entries than it holds",
       encodePackage(plain.withAccess(claimsThree)),
       {"--cplc", hex(kDevice)},
       {{"error", 21, 49,
         "the list claims 3 entries; the element's 49 bytes end before entry 1 at offset 70"}},
       -119,
       {"try with nex cplc", "access denied"}},
      {"a malformed entry",
       encodePackage(plain.withAccess(badEntry)),
       {"--cplc", hex(kDevice)},
       {{"error", 26, 1, "entry 0 at offset 24: its third byte is 01, not 00"}},
       -119,
       {"Wrong device info: 1", "access denied"}},
      {"a list and no CPLC",
       encodePackage(plain.withAccess(accessControl({kDevice}))),
       {},
       {{"error", 18, 52,
         "the package carries an access control list (3F40 at offset 18) and no CPLC was given"}},
       -119,
       {"CPLC Error"}},
      {"a truncated element",
       testing::fromHex("1F 37"),
       {},
       {{"error", 3, 0,
         "the container 3F50 is looked for at offset 3, past the end of the file (2 bytes), "
         "where zeros are"},
        {"warning", 1, 2,
         "truncated: the header of 0037 at offset 1 needs 2 bytes; 1 remains in the file"}},
       -101,
       {"ERROR length : WRONG BERTLV data. curIndex=0x2, dataLen=0x1",
        "ERROR : WRONG TAG 3F50 : 0000", "Wrong data: 3F50",
        "card metadata parsing failed -1, 64"}},
      {"1001 commands",
       encodePackage(Body().withScripts(
           commandStream(std::vector<Bytes>(1001, Bytes{0x00, 0xB0, 0x00, 0x00})))),
       {},
       // 37 82 1785 | 3F50 82 1781 | 3F31 00 | 3F36 82 177A, the value at offset 18.
       {{"error", 18, 6006, "the scripts hold 1001 commands; the command list has 1000 entries"}},
       -25,
       {"LCCM too many commands : 1001"}},
      {"an unknown scenario",
       encodePackage(plain.withScenario({0x07})),
       {},
       {{"note", 18, 4, "scenario 7 is none of 1, 3 and 15"}},
       0,
       {}},
  };
}

// The deciding problem's lines: the case's own, then the lines every refusal of the request core
// ends with (the end code in place of %), except for the refusals of the walk, which end with
// the pipeline's last line alone.
std::vector<std::string> expectedLog(const ProblemCase& c) {
  std::vector<std::string> log = c.log;
  const std::string code = std::to_string(c.endCode);
  const bool walk = c.log.size() == 1 && c.log[0].rfind("LCCM ", 0) == 0;
  if (!walk) {
    for (const char* line : {"handleCCMDataPart1 [ error END]", " CMD_HANDLE_CCM_DATA_P1 failed! [",
                             "LCCM returned fail"}) {
      std::string text = line;
      if (text.back() == '[') text += code + "]";
      log.push_back(text);
    }
  }
  log.push_back("JNI, LCCM end: " + code);
  return log;
}

TEST(CcmInspect, FlagsEveryProblemWithItsBytesAndAgreesWithTheLibrary) {
  for (const ProblemCase& c : problemCases()) {
    SCOPED_TRACE(c.name);
    const json doc = inspectJson(c.package, c.extra, c.endCode == 0 ? 0 : 1);
    for (const Flagged& flagged : c.flagged) {
      bool found = false;
      for (const json& problem : doc["problems"]) {
        found |= problem["severity"] == flagged.severity && problem["offset"] == flagged.offset &&
                 problem["length"] == flagged.length && problem["message"] == flagged.message;
      }
      EXPECT_TRUE(found) << flagged.message << "\n" << doc["problems"].dump(2);
    }
    EXPECT_EQ(doc["verdict"]["endCode"], c.endCode);
    expectExplanationsHold(doc);
    if (c.endCode != 0) {
      ASSERT_FALSE(doc["problems"].empty());
      EXPECT_EQ(doc["problems"][0]["message"], c.flagged[0].message);
      EXPECT_EQ(doc["problems"][0]["log"], json(expectedLog(c)));
    }
  }
}

TEST(CcmInspect, TextIsATreeWithOffsetsAndListsTheProblems) {
  Scratch scratch;
  writeFile(scratch / "p.bin", fullPackage());
  const ToolRun run = ccm({"inspect", (scratch / "p.bin").string(), "--cplc", hex(kDevice)});
  EXPECT_EQ(run.status, 0);
  const std::string expectedTree =
      "elements:\n"
      "     1: d=0 hl=3 l=   144 81     37 outer\n"
      "     4: d=1 hl=4 l=   140 81       3F50 container\n"
      "     8: d=2 hl=3 l=     0 short      3F31 header\n"
      "    11: d=2 hl=3 l=    32 short      3F36 scripts\n"
      "    46: d=2 hl=3 l=    95 short      3F40 access control\n"
      "   144: d=2 hl=3 l=     1 short      3F51 scenario\n"
      "   148: d=0 hl=2 l=     1 short  38 signature\n";
  EXPECT_NE(run.out.find(expectedTree), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(
                "  [1] offset 20: len byte 08 (short) hl=2 l=8\n"
                "      CLA 80 INS E4 P1 00 P2 00 Lc 2 Le 256  DELETE (object), proprietary class, "
                "channel 0, case 4S\n"
                "      4F (AID, empty)\n"
                "      80E40000024F0000\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("access control: 3F40 at offset 46, 95 bytes, 2 entries; the given CPLC "
                         "matches entry 1\n"),
            std::string::npos);
  EXPECT_NE(run.out.find("\nthe library's own run: end code 0, accepted; the device gets 3 "
                         "commands\n"),
            std::string::npos);
  EXPECT_EQ(run.outLines().front(), "accepted (0): the device gets 3 commands");

  writeFile(scratch / "short.bin", testing::fromHex("1F 370F 3F500C 3F3100 3F3614 010400A40400"));
  const ToolRun damaged = ccm({"inspect", (scratch / "short.bin").string()});
  EXPECT_EQ(damaged.status, 1);
  // First the decision and its root: the signature is looked for where 37 ends, 18, and the
  // elements inside 37 run on to 32. Then the deciding problem, with the lines it refers to, and
  // the problem it follows from; the two optional elements looked for past the file are folded
  // under the 3F36 whose declared length put them there.
  EXPECT_EQ(damaged.outLines().front(),
            "refused (-101): the elements inside 37 end at offset 32, past the end of its value "
            "at offset 18, so the signature 0038 is not where the layout puts it");
  EXPECT_NE(damaged.out.find(
                "problems: 6 (1 error, 3 warnings, 2 notes)\n"
                "  [0] error   DECIDES, end code -101: offset 18, 0 bytes, 0038: the signature "
                "0038 is looked for at offset 18, past the end of the file (18 bytes), where "
                "zeros are\n"
                "      library: refuses the package here\n"
                "      logged: ERROR length : WRONG BERTLV data. curIndex=0x11, dataLen=0x11\n"),
            std::string::npos)
      << damaged.out;
  EXPECT_NE(damaged.out.find("      logged: JNI, LCCM end: -101\n"
                             "      follows from [1], below\n"
                             "  [1] note    offset 1, 2 bytes, 0037: the elements inside 37 end at "
                             "offset 32, past the end of its value at offset 18\n"
                             "      library: does not compare them; the signature is looked for "
                             "where 37 ends\n"
                             "      the refusal [0] follows from it\n"),
            std::string::npos)
      << damaged.out;
  EXPECT_NE(damaged.out.find(
                "  [3] warning offset 9, 9 bytes, 3F36: 3F36 at offset 9 declares 20 bytes; 6 "
                "remain in the file\n"
                "      library: goes on as if the 14 missing bytes were there; whatever it reads "
                "of them is zeros\n"
                "      2 problems follow from it:\n"
                "      [4] warning offset 32, 2 bytes, 3F40: 3F40 is looked for at offset 32, past "
                "the end of the file (18 bytes), where zeros are\n"),
            std::string::npos)
      << damaged.out;
  EXPECT_NE(damaged.out.find("\nthe library's own run: end code -101, malformed: "),
            std::string::npos);
  EXPECT_NE(damaged.out.find("  E/TRELAgent_JNI: Wrong data: 0038\n"), std::string::npos);
}

// One of a thing is counted as one: a command that declares 4 bytes where 3 remain takes a
// single zero past the scripts.
TEST(CcmInspect, TextCountsOneOfAThingInTheSingular) {
  Scratch scratch;
  writeFile(scratch / "one.bin",
            testing::fromHex("1F 370E 3F500B 3F3100 3F3605 0104 00A404 3808 0000000000000000"));
  const ToolRun run = ccm({"inspect", (scratch / "one.bin").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("  [0] offset 12: len byte 04 (short) hl=2 l=4, 1 of them a zero past "
                         "the scripts\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("command 0 at offset 12 declares 4 bytes; 3 remain in the scripts\n"
                         "      library: the command walk reads a zero for the 1 missing byte (it "
                         "adds 00 to the command's text)\n"),
            std::string::npos)
      << run.out;
}

TEST(CcmInspect, TheShippedSamples) {
  const std::string device = kExamples + "/device.cplc";
  struct Sample {
    const char* file;
    std::vector<std::string> extra;
    int status;
    int endCode;
  };
  const Sample samples[] = {
      {"plain.bin", {}, 0, 0},
      {"access-list.bin", {"--cplc-file", device}, 0, 0},
      {"access-list.bin", {}, 1, -119},
      {"wrong-device.bin", {"--cplc-file", device}, 1, -119},
      {"damaged.hex", {"--hex"}, 1, -101},
  };
  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.file);
    std::vector<std::string> args = {"inspect", "--json", kExamples + "/" + sample.file};
    args.insert(args.end(), sample.extra.begin(), sample.extra.end());
    const ToolRun run = ccm(args);
    EXPECT_EQ(run.status, sample.status);
    const json doc = json::parse(run.out);
    EXPECT_EQ(doc["verdict"]["endCode"], sample.endCode);
    expectExplanationsHold(doc);
  }
}

// Damaged packages of every kind: the explanations hold to the library's own run (one deciding
// problem with its end code, only lines it printed), and decode agrees on the outcome and the
// commands.
TEST(CcmInspect, ProblemsAgreeWithTheLibraryOnDamagedPackages) {
  std::mt19937 random(7);
  const std::vector<Bytes> bases = {
      encodePackage(Body().withScripts(commandStream({{0x00, 0xA4, 0x04, 0x00, 0x00},
                                                      testing::sequence(140, 3),
                                                      {0x80, 0xCA, 0x9F, 0x7F, 0x00}}))),
      fullPackage(),
      encodePackage(Body()
                        .withScripts(commandStream({testing::sequence(300, 1)}))
                        .withAccess(accessControl({kDevice}))
                        .withScenario({0x00, 0x03})),
  };
  Scratch scratch;
  int refused = 0;
  for (int round = 0; round < 150; ++round) {
    Bytes package = bases[random() % bases.size()];
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits && !package.empty(); ++e) {
      const size_t at = random() % package.size();
      switch (random() % 4) {
        case 0:
          package[at] = static_cast<uint8_t>(random());
          break;
        case 1:
          package.resize(at);
          break;
        case 2:
          package.insert(package.begin() + static_cast<std::ptrdiff_t>(at),
                         static_cast<uint8_t>(random()));
          break;
        case 3:
          package[at] = static_cast<uint8_t>(package[at] + 1);
          break;
      }
    }
    SCOPED_TRACE("round " + std::to_string(round) + ": " + hex(package));
    writeFile(scratch / "p.bin", package);
    std::vector<std::string> cplc;
    if (random() % 4 != 0) cplc = {"--cplc", hex(random() % 2 ? kDevice : kOtherDevice)};
    std::vector<std::string> args = {"inspect", "--json", (scratch / "p.bin").string()};
    args.insert(args.end(), cplc.begin(), cplc.end());
    const ToolRun inspected = ccm(args);
    const json doc = json::parse(inspected.out);
    const int endCode = doc["verdict"]["endCode"];
    expectExplanationsHold(doc);
    EXPECT_EQ(inspected.status, endCode == 0 ? 0 : 1);
    args = {"decode", "-q", (scratch / "p.bin").string()};
    args.insert(args.end(), cplc.begin(), cplc.end());
    const ToolRun decoded = ccm(args);
    EXPECT_EQ(decoded.status, endCode == 0 ? 0 : 1);
    std::string commands;
    for (const json& text : doc["verdict"]["commands"]) commands += text.get<std::string>() + "\n";
    EXPECT_EQ(decoded.out, commands);
    refused += endCode != 0;
  }
  // The edits must reach both outcomes, or the test shows nothing.
  EXPECT_GT(refused, 20);
  EXPECT_LT(refused, 140);
}

// A file name is bytes on Linux; one that is not UTF-8 still gives a JSON document, with the
// stray byte as U+FFFD (EF BF BD), instead of ending the tool.
TEST(CcmInspect, JsonTakesAFileNameThatIsNotUtf8) {
  Scratch scratch;
  const std::filesystem::path path = scratch / "pack\xFF.bin";
  writeFile(path, readBytes(kExamples + "/plain.bin"));
  const ToolRun run = ccm({"inspect", "--json", path.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const json doc = json::parse(run.out);
  const std::string file = doc.at("file").get<std::string>();
  EXPECT_NE(file.find("pack\xEF\xBF\xBD.bin"), std::string::npos) << file;
}

}  // namespace
}  // namespace trel::tool
