// ccm cplc, ccm key, --version and --help, and the input and usage errors of every command,
// through the real executable.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ccm_tool/ccm_runner.h"
#include "support/package_encoder.h"

namespace trel::tool {
namespace {

using nlohmann::json;

// The device of examples/device.cplc, field by field.
const char kDeviceCplc[] =
    "4790"
    "5167"
    "4791"
    "9352"
    "8110"
    "1074"
    "0A1B2C3D"
    "0042"
    "4812"
    "1089"
    "0005"
    "1120"
    "3344"
    "1203"
    "11223344"
    "5566"
    "FFFF"
    "FFFFFFFF";

// A CPLC date holds one digit for the year and three for the day of the year, so a fixed
// --ref-date keeps the decade from depending on the day the test runs. For 9352 the latest fitting
// year ending in 9 is 2019, and its day 352 is 18 December.
TEST(CcmCplc, ReadsEveryFieldOfTheStandardLayout) {
  const ToolRun run = ccm({"cplc", "--json", "--ref-date", "2026-12-24", kDeviceCplc});
  ASSERT_EQ(run.status, 0) << run.err;
  const json doc = json::parse(run.out);
  // The argument is the 42 bytes alone. With 9F7F2A before them and 9000 after, the source reads
  // "get data response" instead, as a later test expects.
  EXPECT_EQ(doc["source"], "bare");
  struct Field {
    const char* key;
    int offset, length;
    const char* hex;
    const char* date;  // "" for no date field
  };
  // The rows are in layout order and leave no hole: each offset is the previous offset plus its
  // length, and the last field ends at 38 + 4 = 42.
  const Field fields[] = {
      {"icFabricator", 0, 2, "4790", ""},
      {"icType", 2, 2, "5167", ""},
      {"osIdentifier", 4, 2, "4791", ""},
      {"osReleaseDate", 6, 2, "9352", "2019-12-18"},
      {"osReleaseLevel", 8, 2, "8110", ""},
      {"icFabricationDate", 10, 2, "1074", "2021-03-15"},
      {"icSerialNumber", 12, 4, "0A1B2C3D", ""},
      {"icBatchIdentifier", 16, 2, "0042", ""},
      {"icModuleFabricator", 18, 2, "4812", ""},
      {"icModulePackagingDate", 20, 2, "1089", "2021-03-30"},
      {"iccManufacturer", 22, 2, "0005", ""},
      {"icEmbeddingDate", 24, 2, "1120", "2021-04-30"},
      {"icPrePersonaliser", 26, 2, "3344", ""},
      {"icPrePersonalisationEquipmentDate", 28, 2, "1203", "2021-07-22"},
      {"icPrePersonalisationEquipmentId", 30, 4, "11223344", ""},
      {"icPersonaliser", 34, 2, "5566", ""},
      {"icPersonalisationDate", 36, 2, "FFFF", "not set"},
      {"icPersonalisationEquipmentId", 38, 4, "FFFFFFFF", ""},
  };
  // The count is settled before the loop indexes the JSON array, so a missing or extra field stops
  // the test here.
  ASSERT_EQ(doc["fields"].size(), std::size(fields));
  for (size_t i = 0; i < std::size(fields); ++i) {
    const json& field = doc["fields"][i];
    SCOPED_TRACE(fields[i].key);
    EXPECT_EQ(field["key"], fields[i].key);
    EXPECT_EQ(field["offset"], fields[i].offset);
    EXPECT_EQ(field["length"], fields[i].length);
    EXPECT_EQ(field["hex"], fields[i].hex);
    const std::string date = fields[i].date;
    // Three outcomes are told apart: a field that is no date must not have the key at all, an
    // unset date has only its state checked, and a real one must match to the day.
    if (date.empty()) {
      EXPECT_FALSE(field.contains("date"));
    } else if (date == "not set") {
      EXPECT_EQ(field["date"]["state"], "not set");
    } else {
      EXPECT_EQ(field["date"]["state"], "date");
      EXPECT_EQ(field["date"]["date"], date);
    }
  }
}

// Day numbers worked out by hand: day 358 of 2026 is 24 December; 2016 is a leap year, so its
// day 359 is 24 December and day 366 is 31 December.
TEST(CcmCplc, DatesAreTheLatestMatchingDayNotAfterTheReference) {
  struct Case {
    const char* bytes;
    const char* reference;
    const char* state;
    const char* date;
  };
  // 6359 would be 25 December 2026, one day past the reference, so it falls back to 2016, where
  // day 359 is the 24th. 6366 also goes to 2016, because 2026 has only 365 days. 7366 fits no
  // year, and is invalid rather than moved to a near day. Day 000 is invalid too, except when all
  // four digits are zero, which means not set.
  const Case cases[] = {
      {"1001", "2026-12-24", "date", "2021-01-01"}, {"0001", "2026-12-24", "date", "2020-01-01"},
      {"6358", "2026-12-24", "date", "2026-12-24"},  // the reference day itself
      {"6359", "2026-12-24", "date", "2016-12-24"},  // a day later: ten years back
      {"6366", "2026-12-24", "date", "2016-12-31"},  // 2026 has no day 366
      {"6002", "2026-01-01", "date", "2016-01-02"}, {"9001", "2026-12-24", "date", "2019-01-01"},
      {"7366", "2026-12-24", "invalid", nullptr},  // years ending in 7 are never leap years
      {"1000", "2026-12-24", "invalid", nullptr},  // day 000
      {"1367", "2026-12-24", "invalid", nullptr},  // day 367
      {"1A00", "2026-12-24", "invalid", nullptr},  // not BCD
      {"0000", "2026-12-24", "not set", nullptr},   {"FFFF", "2026-12-24", "not set", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bytes) + " against " + c.reference);
    // Twelve zeros fill bytes 0 to 5, so the two bytes under test land at offset 6, the operating
    // system release date, which is entry 3 of the fields. The padding brings the total to 84
    // digits, or 42 bytes; any other length would be refused before a date is read.
    const std::string cplc = std::string(12, '0') + c.bytes + std::string(84 - 16, '0');
    const ToolRun run = ccm({"cplc", "--json", "--ref-date", c.reference, cplc});
    ASSERT_EQ(run.status, 0) << run.err;
    const json date = json::parse(run.out)["fields"][3]["date"];
    EXPECT_EQ(date["state"], c.state);
    if (c.date != nullptr) {
      EXPECT_EQ(date["date"], c.date);
    }
    // An invalid date must come with an explanation. Its wording is left open, so it can change
    // without touching this table.
    if (std::string(c.state) == "invalid") {
      EXPECT_FALSE(date["note"].get<std::string>().empty());
    }
  }
}

TEST(CcmCplc, TextNamesEachFieldAndSaysWhichFormWasTaken) {
  // As separate arguments, the way an APDU tool prints the response.
  std::vector<std::string> args = {"cplc", "--ref-date", "2026-12-24", "9F", "7F", "2A"};
  const std::string cplc = kDeviceCplc;
  // Each byte becomes an argument of its own, so the tool has to join 3 + 42 + 2 = 47 arguments
  // before it can recognise the response.
  for (size_t i = 0; i < cplc.size(); i += 2) args.push_back(cplc.substr(i, 2));
  args.push_back("90");
  args.push_back("00");
  const ToolRun run = ccm(args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.outLines().front(),
            "CPLC (the 42 bytes of a GET DATA response (9F7F 2A ... 9000); dates against "
            "2026-12-24):");
  // The search text runs from one line break to the next, so it fixes the whole line, column
  // padding included. Positions are printed with both ends included: offset 6 and length 2 show as
  // 6-7.
  EXPECT_NE(run.out.find("\n   6-7   operating system release date                9352      "
                         "2019-12-18\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\n  12-15  IC serial number                             0A1B2C3D\n"),
            std::string::npos);
  EXPECT_NE(run.out.find("\n  36-37  IC personalisation date                      FFFF      not "
                         "set\n"),
            std::string::npos);
}

// The forms a CPLC comes in from a terminal, each pasted as one argument, as `"$(cat FILE)"`
// passes a file's lines.
TEST(CcmCplc, TakesTheCplcAsAnApduToolPrintsTheResponse) {
  std::string spaced;
  const std::string cplc = kDeviceCplc;
  for (size_t i = 0; i < cplc.size(); i += 2) spaced += " " + cplc.substr(i, 2);
  const std::string pastes[] = {
      "< 9F 7F 2A" + spaced + " 90 00 : Normal processing.",
      "A<< (0045+2) (22ms) 9F7F2A" + cplc + "9000",
      "# the device\n9F 7F 2A" + spaced.substr(0, 60) + "\n" + spaced.substr(60) + "\n90 00\n",
      readText(kExamples + "/device.cplc"),
  };
  for (const std::string& paste : pastes) {
    SCOPED_TRACE(paste);
    const ToolRun run = ccm({"cplc", "--json", "--ref-date", "2026-12-24", paste});
    ASSERT_EQ(run.status, 0) << run.err;
    const json doc = json::parse(run.out);
    EXPECT_EQ(doc["source"], "get data response");
    EXPECT_EQ(doc["fields"][6]["hex"], "0A1B2C3D");
  }
  // The card's answer when it has no CPLC, from a scriptor session and as a gp trace line: the
  // card refused, exit status 1 as from a reader.
  const ToolRun refused =
      ccm({"cplc", "> 80 CA 9F 7F 00\n< 6A 88 : Wrong parameter(s) P1-P2. Referenced data not found.\n"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "ccm: no answer to GET DATA 9F7F with 9000 in the text given; the card answered it 6A88 "
            "(referenced data not found) at line 2\n");
  const ToolRun alone = ccm({"cplc", "6985"});
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.err,
            "ccm: CPLC: column 1: the card answered 6985: conditions of use not satisfied; it "
            "returned no CPLC\n");
  // --json says it in the document's `failure`, with no CPLC; stderr and the status as without.
  const ToolRun aloneJson = ccm({"cplc", "6985", "--json", "--ref-date", "2026-12-24"});
  EXPECT_EQ(aloneJson.status, 1);
  EXPECT_EQ(aloneJson.err, alone.err);
  EXPECT_EQ(json::parse(aloneJson.out),
            json({{"format", 2},
                  {"source", nullptr},
                  {"hex", nullptr},
                  {"referenceDate", "2026-12-24"},
                  {"fields", nullptr},
                  {"failure",
                   "CPLC: column 1: the card answered 6985: conditions of use not satisfied; it "
                   "returned no CPLC"}}));
  const ToolRun gp = ccm({"decode", (kExamples + "/plain.bin"), "--cplc",
                          "A<< (0000+2) (3ms) 6A88"});
  EXPECT_EQ(gp.status, 2);
  EXPECT_EQ(gp.err,
            "ccm: --cplc: column 20: the card answered 6A88: referenced data not found; it "
            "returned no CPLC\n");
}

// Expected keys: SHA-256 by `openssl dgst -sha256` over the XOR bytes worked out by hand
// ("a" ^ "b" = 03, 51 times; "abc" x17 ^ "hello world!" x5, both cut to 51 bytes).
TEST(CcmKey, PrintsTheSessionKey) {
  const ToolRun ab = ccm({"key", "a", "b"});
  EXPECT_EQ(ab.status, 0);
  EXPECT_EQ(ab.out, "D95EF6DF9554C1E2113915D7DB57870DC1ECA39A11DE109D925D92E42F1E8B89\n");
  EXPECT_EQ(ab.err, "");
  const ToolRun texts = ccm({"key", "abc", "hello world!"});
  EXPECT_EQ(texts.out, "126A20C0A627EF5730DC0A673FAB80771333207A87C9406DDD9956066AF95F31\n");
  // XOR gives the same bytes in either order, so swapping the texts must not change the key.
  EXPECT_EQ(ccm({"key", "hello world!", "abc"}).out, texts.out);
}

// Status 1 means the library refused the texts, as opposed to 2 for a wrong command line. The
// library's own line comes first on stderr, then the tool's. The number in it depends on the fault
// and not on the argument's position: the first text is wrong both times, with 3 for too long and
// 2 for empty.
TEST(CcmKey, TextsTheLibraryRefusesExitOneWithItsLine) {
  const ToolRun tooLong = ccm({"key", std::string(51, 'x'), "b"});
  EXPECT_EQ(tooLong.status, 1);
  EXPECT_EQ(tooLong.out, "");
  EXPECT_EQ(tooLong.err,
            "E/TRELAgent_JNI: invalid parameter: 3\nccm: refused: each text must have 1 to 50 "
            "bytes\n");
  const ToolRun empty = ccm({"key", "", "b"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.errLines().front(), "E/TRELAgent_JNI: invalid parameter: 2");
  // Fifty bytes is the longest text accepted; with the 51 above, this fixes the upper limit from
  // both sides.
  EXPECT_EQ(ccm({"key", std::string(50, 'x'), "b"}).status, 0);
}

TEST(CcmVersion, SaysTheLibraryVersionEndpointsAndLibcrypto) {
  const ToolRun run = ccm({"--version"});
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> lines = run.outLines();
  // The lines below index up to 7, so the count has to be certain first.
  ASSERT_EQ(lines.size(), 8u) << run.out;
  // rfind with position 0 can match only at the start, so comparing its result with 0 tests for a
  // prefix. Version and host names are thereby left free.
  EXPECT_EQ(lines[0].rfind("ccm ", 0), 0u);
  EXPECT_EQ(lines[1], "endpoints:");
  EXPECT_EQ(lines[2].rfind("  WORLD_PR https://", 0), 0u);
  EXPECT_NE(lines[3].find(":8443/IssueCard.do"), std::string::npos);
  EXPECT_EQ(lines[4].rfind("  ASIA_PR  https://", 0), 0u);
  EXPECT_NE(lines[5].find(":8443/IssueCard.do"), std::string::npos);
  // LIBCRYPTO_NAME, like PCSC_BUILD below, is joined to the text beside it by the compiler, so the
  // build must define both as string literals.
  EXPECT_EQ(lines[6].rfind("libcrypto: " LIBCRYPTO_NAME, 0), 0u) << lines[6];
  EXPECT_EQ(lines[7], "PC/SC: " PCSC_BUILD);
}

TEST(CcmHelp, TheToolAndEachCommandHaveHelpWithAnExample) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"},
                                             {"decode", "--help"},
                                             {"inspect", "--help"},
                                             {"build", "--help"},
                                             {"cplc", "--help"},
                                             {"key", "--help"},
                                             {"readers", "--help"},
                                             {"send", "--help"}}) {
    SCOPED_TRACE(args.front());
    const ToolRun run = ccm(args);
    EXPECT_EQ(run.status, 0);
    // The heading must be followed at once by an indented command, so an empty example section
    // does not pass.
    EXPECT_NE(run.out.find("Example:\n  ccm "), std::string::npos) << run.out;
  }
}

// Every bad input: exit status 2, one line on stderr saying what and where, nothing on stdout.
TEST(CcmUsage, BadInputGetsOneLineAndExitStatusTwo) {
  Scratch scratch;
  const std::string package = (scratch / "p.bin").string();
  writeFile(package,
            testing::encodePackage(testing::Body().withScripts(testing::commandStream({{0x00}}))));
  const std::string big = (scratch / "big.bin").string();
  writeFile(big, Bytes(92161, 0x1F));
  const std::string limit = (scratch / "limit.bin").string();
  writeFile(limit, Bytes(92160, 0x1F));
  const std::string hexFile = (scratch / "p.hex").string();
  writeFile(hexFile, std::string("1F 37\n3F 5Q\n"));
  struct Case {
    std::vector<std::string> args;
    std::string line;  // exactly, or "" to check only that it is one line starting "ccm: "
  };
  const std::string cplc41 = std::string(82, 'A');
  const Case cases[] = {
      {{},
       "ccm: give a command: decode, inspect, build, cplc, key, readers, send, explain or diff (see "
       "ccm --help)"},
      {{"frobnicate"}, ""},
      {{"decode", package, "--bogus"}, ""},
      {{"decode"}, ""},
      {{"decode", "/nonexistent/p.bin"}, "ccm: /nonexistent/p.bin: No such file or directory"},
      {{"inspect", "/nonexistent/p.bin"}, "ccm: /nonexistent/p.bin: No such file or directory"},
      {{"decode", big}, "ccm: " + big + ": more than 92160 bytes"},
      {{"decode", scratch.path().string()}, "ccm: " + scratch.path().string() + ": Is a directory"},
      {{"inspect", "--hex", hexFile}, "ccm: " + hexFile + ":2:5: 'Q' is not a hex digit"},
      {{"decode", package, "--cplc", "4790A"},
       "ccm: --cplc: column 5: hex digit without a partner (bytes are two digits each)"},
      {{"decode", package, "--cplc", "47 9Z"}, "ccm: --cplc: column 5: 'Z' is not a hex digit"},
      {{"decode", package, "--cplc", cplc41},
       "ccm: --cplc: a CPLC is 42 bytes (or the 47-byte GET DATA response 9F7F2A ... 9000); got "
       "41 bytes"},
      {{"decode", package, "--cplc", "9F7F2A" + std::string(84, '0') + "6A82"},
       "ccm: --cplc: column 91: the card answered 6A82: file or application not found; it "
       "returned no CPLC"},
      {{"decode", package, "--cplc-file", "/nonexistent/c.txt"},
       "ccm: /nonexistent/c.txt: No such file or directory"},
      {{"decode", package, "--cplc", std::string(84, '0'), "--cplc-file", hexFile}, ""},
      {{"inspect", package, "--ref-date", "2026-02-30"},
       "ccm: --ref-date: 2026-02-30 is no day in the form YYYY-MM-DD"},
      {{"cplc", "00"},
       "ccm: CPLC: a CPLC is 42 bytes (or the 47-byte GET DATA response 9F7F2A ... "
       "9000); got 1 byte"},
      {{"build", "--out", (scratch / "x.bin").string(), "--scenario", "-1", "00"}, ""},
      {{"build", "--out", (scratch / "x.bin").string(), "--scenario", "seven", "00"}, ""},
      {{"key", "a"}, ""},
      {{"cplc"},
       "ccm: cplc: give the CPLC in hex, a file that holds it (- for standard input), or --reader "
       "NAME"},
      {{"cplc", "real.txt"},
       "ccm: cplc: real.txt is no file, and no CPLC in hex (CPLC: column 1: 'r' is not a hex "
       "digit)"},
      {{"cplc", std::string(84, '0'), "--reader", "Virtual PCD 00 00"}, ""},
      {{"send", package}, "ccm: send: give --reader NAME (see ccm readers)"},
      {{"send", "/nonexistent/p.bin", "--reader", "Virtual PCD 00 00"},
       "ccm: /nonexistent/p.bin: No such file or directory"},
      {{"send", package, "--reader", "R", "--cplc-from-card", "--cplc", std::string(84, '0')}, ""},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& arg : c.args) name += arg.substr(0, 40) + " ";
    SCOPED_TRACE(name);
    const ToolRun run = ccm(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(run.errLines().size(), 1u) << run.err;
    if (c.line.empty()) {
      EXPECT_EQ(run.err.rfind("ccm: ", 0), 0u) << run.err;
    } else {
      EXPECT_EQ(run.errLines().front(), c.line);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(scratch / "x.bin"));
  // The largest package is taken (and refused by the library, not as input).
  EXPECT_EQ(ccm({"decode", "-q", limit}).status, 1);
}

}  // namespace
}  // namespace trel::tool
