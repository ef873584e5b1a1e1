// ccm diff through the real executable: every byte the library reads has its place, shown by a
// table that changes one byte at each place of a package laid out by hand; the verdicts first;
// commands aligned by content, a changed one shown around its first difference; the commands past
// the 1000 the library reads as one finding; the bytes the library never reads on their own.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "ccm_tool/ccm_runner.h"
#include "support/package_encoder.h"

namespace trel::tool {
namespace {

using nlohmann::json;
using testing::accessControl;
using testing::Body;
using testing::commandStream;
using testing::encodePackage;

const Bytes kSelectIsd = testing::fromHex("00A4040008A000000151000000");
const Bytes kGetStatus = testing::fromHex("80F24000024F0000");
const Bytes kDelete = testing::fromHex("80E40080024F00");
const Bytes kStoreData = testing::fromHex("80E2800001AA");
const Bytes kGetCplc = testing::fromHex("80CA9F7F00");
const Bytes kOne = testing::sequence(42, 0x40);
const Bytes kTwo = testing::sequence(42, 0x80);

struct DiffRun {
  ToolRun run;
  json doc;
};

DiffRun diffOf(const Bytes& a, const Bytes& b, std::vector<std::string> extra = {}) {
  Scratch scratch;
  writeFile(scratch / "a.bin", a);
  writeFile(scratch / "b.bin", b);
  std::vector<std::string> args = {"diff", (scratch / "a.bin").string(),
                                   (scratch / "b.bin").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  const ToolRun text = ccm(args);
  args.push_back("--json");
  const ToolRun document = ccm(args);
  EXPECT_EQ(document.status, text.status);
  return {text, json::parse(document.out)};
}

// The package of the table, by hand:
//   0 1F | 1 37 81 89, value 4 to 140 | 4 3F50 81 84, value 8 to 139 | 8 3F31 02 AA BB |
//   13 3F36 16, value 16 to 37: command 0 at 16 (01 0D, SELECT, 18 to 30), command 1 at 31
//   (01 05, GET DATA, 33 to 37) | 38 3F40 5F, value 41 to 135: 00 00 at 41, the count 02 at 43,
//   entry 0 at 44 (00 00 00 2A, its CPLC 48 to 89), entry 1 at 90 (CPLC 94 to 135) |
//   136 3F51 01 0F | 140 CC, inside 37 after its elements | 141 38 02 5A 5B | 145 DD: 146 bytes.
Bytes tablePackage() {
  return encodePackage(Body()
                           .withHeader({0xAA, 0xBB})
                           .withScripts(commandStream({kSelectIsd, kGetCplc}))
                           .withAccess(accessControl({kOne, kTwo}))
                           .withScenario({0x0F})
                           .withInnerTrailer({0xCC})
                           .withSignature({0x5A, 0x5B})
                           .withTrailer({0xDD}));
}

bool hasElement(const json& doc, const std::string& tag) {
  for (const json& change : doc["elements"]) {
    if (change["tag"] == tag) return true;
  }
  return false;
}

bool hasUnread(const json& doc, const std::string& what) {
  for (const json& change : doc["unread"]) {
    if (change["what"] == what) return true;
  }
  return false;
}

// Nothing but bytes the library never reads differs.
bool onlyUnread(const json& doc) {
  return doc["version"].is_null() && doc["elements"].empty() && doc["accessCount"].is_null() &&
         doc["access"].empty() && doc["scenario"].is_null() && doc["commands"].empty() &&
         doc["moreCommands"].is_null() && doc["signature"].is_null() && !doc["unread"].empty();
}

TEST(CcmDiff, EachSingleByteChangeIsFoundAtItsPlace) {
  const Bytes a = tablePackage();
  ASSERT_EQ(a.size(), 146u);
  ASSERT_EQ(a[43], 0x02);   // the count
  ASSERT_EQ(a[46], 0x00);   // entry 0's device info
  ASSERT_EQ(a[139], 0x0F);  // the scenario
  ASSERT_EQ(a[143], 0x5A);  // the signature
  struct Case {
    const char* place;
    size_t offset;
    uint8_t value;
    // What the diff must say there.
    std::function<bool(const json&)> found;
    bool unread;  // the library never reads the byte: nothing else is listed
  };
  const auto element = [](std::string tag) {
    return [tag](const json& doc) { return hasElement(doc, tag); };
  };
  const auto unread = [](std::string what) {
    return [what](const json& doc) { return hasUnread(doc, what); };
  };
  const Case cases[] = {
      {"the version byte", 0, 0x1E,
       [](const json& doc) {
         return doc["version"] == json{{"a", "1F"}, {"b", "1E"}};
       },
       false},
      {"37's header", 3, 0x88, element("0037"), false},
      {"3F50's header", 7, 0x83, element("3F50"), false},
      {"3F31's header", 10, 0x03, element("3F31"), false},
      {"3F31's value", 11, 0x00, unread("3F31's value"), true},
      {"3F36's header", 15, 0x17, element("3F36"), false},
      {"command 0's tag", 16, 0x02, unread("the tag byte of command 0"), true},
      {"command 0's length field", 17, 0x0C,
       [](const json& doc) {
         return !doc["commands"].empty() && doc["commands"][0]["headerChanged"] == true &&
                doc["commands"][0]["a"]["index"] == 0;
       },
       false},
      {"command 0's data", 20, 0x00,
       [](const json& doc) {
         return doc["commands"].size() == 1 && doc["commands"][0]["dataFrom"] == 2 &&
                doc["commands"][0]["headerChanged"] == false;
       },
       false},
      {"3F40's header", 40, 0x5E, element("3F40"), false},
      {"the list's first two bytes", 41, 0x01, unread("the access list's first two bytes"), true},
      {"the list's count", 43, 0x03,
       [](const json& doc) {
         return doc["accessCount"] == json{{"a", 2}, {"b", 3}};
       },
       false},
      {"entry 0's first two bytes", 44, 0x01, unread("the first two bytes of entry 0"), true},
      {"entry 0's device info", 46, 0x01,
       [](const json& doc) {
         return doc["access"].size() == 1 && doc["access"][0]["change"] == "changed" &&
                doc["access"][0]["infoA"] == "002A" && doc["access"][0]["infoB"] == "012A";
       },
       false},
      {"entry 1's CPLC", 100, 0x00,
       [](const json& doc) {
         return doc["access"].size() == 2 && doc["access"][0]["change"] == "removed" &&
                doc["access"][0]["a"] == 1 && doc["access"][1]["change"] == "added" &&
                doc["access"][1]["b"] == 1;
       },
       false},
      {"3F51's header", 138, 0x02, element("3F51"), false},
      {"the scenario", 139, 0x03,
       [](const json& doc) {
         return doc["scenario"] == json{{"a", "0F"}, {"b", "03"}};
       },
       false},
      {"inside 37 after its elements", 140, 0x00, unread("the bytes inside 37 after its elements"),
       true},
      {"38's header", 142, 0x01, element("0038"), false},
      {"the signature", 143, 0x00,
       [](const json& doc) {
         return doc["signature"] == json{{"a", "5A5B"}, {"b", "005B"}};
       },
       false},
      {"after the signature", 145, 0x00, unread("the bytes after the signature"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.place) + " at " + std::to_string(c.offset));
    Bytes b = a;
    ASSERT_NE(b[c.offset], c.value);
    b[c.offset] = c.value;
    // With entry 0's CPLC, as the device of entry 0 runs it: A is accepted.
    const DiffRun found = diffOf(a, b, {"--cplc", hex(kOne)});
    EXPECT_EQ(found.run.status, 1);
    EXPECT_EQ(found.doc["same"], false);
    EXPECT_TRUE(c.found(found.doc)) << found.doc.dump(2);
    EXPECT_EQ(onlyUnread(found.doc), c.unread) << found.doc.dump(2);
    if (c.unread) {
      EXPECT_EQ(found.doc["verdictChanged"], false);
    }
  }
}

TEST(CcmDiff, TheFirstLineSaysWhetherTheVerdictChanged) {
  const Bytes a = tablePackage();
  Bytes cut = a;
  cut.resize(100);
  const DiffRun found = diffOf(a, cut, {"--cplc", hex(kOne)});
  // 37's value ends at 141; the file at 100.
  EXPECT_EQ(found.run.outLines().front(),
            "A accepted, B refused -101: the file ends at byte 100 of the 141 that 0037 declares, "
            "so the signature 0038 is not where the layout puts it");
  EXPECT_EQ(found.doc["verdictChanged"], true);
  EXPECT_EQ(found.doc["a"]["endCode"], 0);
  EXPECT_EQ(found.doc["b"]["endCode"], -101);
  Bytes device = a;
  device[46] = 0x01;  // entry 0's device info: refused by the list
  EXPECT_EQ(diffOf(a, device, {"--cplc", hex(kOne)}).run.outLines().front(),
            "A accepted, B refused -119: entry 0 at offset 44: its third byte is 01, not 00");
  Bytes scenario = a;
  scenario[139] = 0x03;
  const DiffRun same = diffOf(a, scenario, {"--cplc", hex(kOne)});
  EXPECT_EQ(same.run.outLines().front(), "both accepted: the verdict is the same");
  EXPECT_EQ(same.run.outLines()[1].find(": they differ"), same.run.outLines()[1].size() - 13);
}

TEST(CcmDiff, TheSamePackageIsExitZeroAndNothingIsAligned) {
  const Bytes package = encodePackage(Body().withScripts(commandStream({kSelectIsd})));
  const DiffRun same = diffOf(package, package);
  EXPECT_EQ(same.run.status, 0);
  EXPECT_EQ(same.run.outLines().front(), "both accepted: the verdict is the same");
  EXPECT_NE(same.run.out.find(": the same\n"), std::string::npos) << same.run.out;
  EXPECT_EQ(same.doc["same"], true);
  EXPECT_TRUE(same.doc["commands"].empty());
  EXPECT_TRUE(same.doc["unread"].empty());
}

TEST(CcmDiff, CommandsAreAlignedByContentAsDiffAlignsLines) {
  // B has a STORE DATA and a GET DATA where A has a GET STATUS and a DELETE.
  const Bytes a =
      encodePackage(Body().withScripts(commandStream({kSelectIsd, kGetStatus, kDelete})));
  const Bytes b =
      encodePackage(Body().withScripts(commandStream({kSelectIsd, kStoreData, kGetCplc})));
  const DiffRun found = diffOf(a, b);
  EXPECT_EQ(found.run.status, 1);
  const json& commands = found.doc["commands"];
  ASSERT_EQ(commands.size(), 2u) << commands.dump(2);
  EXPECT_EQ(commands[0]["change"], "changed");
  EXPECT_EQ(commands[0]["a"]["index"], 1);
  EXPECT_EQ(commands[0]["a"]["name"], "GET STATUS (applications)");
  EXPECT_EQ(commands[0]["b"]["index"], 1);
  EXPECT_EQ(commands[0]["b"]["name"], "STORE DATA (last block)");
  EXPECT_EQ(commands[0]["dataFrom"], 1);  // 80F24000... and 80E28000... part at byte 1
  EXPECT_EQ(commands[1]["change"], "changed");
  EXPECT_EQ(commands[1]["a"]["hex"], "80E40080024F00");
  EXPECT_EQ(commands[1]["b"]["hex"], "80CA9F7F00");
  // Both lengths differ too: the length fields 08 and 06 (written in the short form).
  EXPECT_EQ(commands[0]["a"]["header"], "08");
  EXPECT_EQ(commands[0]["b"]["header"], "06");
  EXPECT_NE(found.run.out.find("  changed A[1] GET STATUS (applications) -> B[1] STORE DATA (last "
                               "block): length field 08 -> 06; from byte 1 on\n"
                               "    - 80F24000024F0000\n    + 80E2800001AA\n"),
            std::string::npos)
      << found.run.out;

  // A command taken out of the middle is one removal, not a change of every later command.
  const Bytes c = encodePackage(Body().withScripts(commandStream({kSelectIsd, kDelete})));
  const DiffRun removed = diffOf(a, c);
  ASSERT_EQ(removed.doc["commands"].size(), 1u);
  EXPECT_EQ(removed.doc["commands"][0]["change"], "removed");
  EXPECT_EQ(removed.doc["commands"][0]["a"]["index"], 1);
  EXPECT_TRUE(removed.doc["commands"][0]["b"].is_null());
  EXPECT_NE(removed.run.out.find("  removed A[1] GET STATUS (applications)\n"
                                 "    - 80F24000024F0000\n"),
            std::string::npos)
      << removed.run.out;

  // The same command in another length form: the device gets the same, the length field differs.
  const Bytes longForm = encodePackage(Body().withScripts(
      commandStream({kSelectIsd, kGetStatus, kDelete}, testing::CommandLength::k81)));
  const DiffRun written = diffOf(a, longForm);
  ASSERT_FALSE(written.doc["commands"].empty()) << written.doc.dump(2);
  EXPECT_EQ(written.doc["commands"][0]["headerChanged"], true);
  EXPECT_EQ(written.doc["commands"][0]["dataFrom"], nullptr);
  EXPECT_NE(written.run.out.find("  changed A[0] SELECT -> B[0] SELECT: length field 0D -> 810D; "
                                 "the same 13 bytes\n"),
            std::string::npos)
      << written.run.out;
}

// A LOAD of 240 bytes changed at its byte 200: the text shows bytes 192 to 207, --full the whole
// command.
TEST(CcmDiff, AChangedCommandShowsSixteenBytesAroundItsFirstDifference) {
  Bytes load = testing::cat({testing::fromHex("80E88000EB"), testing::repeat(235, 0x11)});
  Bytes changed = load;
  changed[200] = 0x22;
  const Bytes a = encodePackage(Body().withScripts(commandStream({load})));
  const Bytes b = encodePackage(Body().withScripts(commandStream({changed})));
  const DiffRun found = diffOf(a, b);
  EXPECT_NE(found.run.out.find("  changed A[0] LOAD block 0 (last) -> B[0] LOAD block 0 (last): "
                               "from byte 200 on (bytes 192 to 207 shown)\n"
                               "    - …11111111111111111111111111111111…\n"
                               "    + …11111111111111112211111111111111…\n"),
            std::string::npos)
      << found.run.out;
  const DiffRun full = diffOf(a, b, {"--full"});
  EXPECT_NE(full.run.out.find("    - " + hex(load) + "\n    + " + hex(changed) + "\n"),
            std::string::npos)
      << full.run.out;
}

TEST(CcmDiff, AccessEntriesByCplcScenarioAndSignature) {
  const Bytes three = testing::sequence(42, 0x10);
  const Body body = Body().withScripts(commandStream({kSelectIsd}));
  // The same two devices in another order: the entries moved, the library compares them in order.
  const DiffRun reordered = diffOf(encodePackage(body.withAccess(accessControl({kOne, kTwo}))),
                                   encodePackage(body.withAccess(accessControl({kTwo, kOne}))));
  EXPECT_EQ(reordered.run.status, 1);
  ASSERT_EQ(reordered.doc["access"].size(), 2u) << reordered.doc.dump(2);
  EXPECT_EQ(reordered.doc["access"][0]["change"], "moved");
  const DiffRun swapped =
      diffOf(encodePackage(body.withAccess(accessControl({kOne, kTwo})).withScenario({0x0F})),
             encodePackage(body.withAccess(accessControl({three, kTwo}))
                               .withScenario({0x03})
                               .withSignature({0x5B})));
  const json& access = swapped.doc["access"];
  ASSERT_EQ(access.size(), 2u);
  EXPECT_EQ(access[0]["change"], "removed");
  EXPECT_EQ(access[0]["cplc"], hex(kOne));
  EXPECT_EQ(access[0]["a"], 0);
  EXPECT_EQ(access[1]["change"], "added");
  EXPECT_EQ(access[1]["cplc"], hex(three));
  EXPECT_EQ(access[1]["b"], 0);
  EXPECT_EQ(swapped.doc["scenario"], (json{{"a", "0F"}, {"b", "03"}}));
  EXPECT_EQ(swapped.doc["signature"]["b"], "5B");
  EXPECT_NE(swapped.run.out.find("\nscenario: 0F -> 03\n"), std::string::npos) << swapped.run.out;
}

// The library reads 1000 commands; two streams that differ only after them are one finding.
TEST(CcmDiff, CommandsPastTheThousandTheLibraryReadsAreOneFinding) {
  std::vector<Bytes> commands(1200, kGetCplc);
  const Bytes a = encodePackage(Body().withScripts(commandStream(commands)));
  commands[1100] = kSelectIsd;
  const Bytes b = encodePackage(Body().withScripts(commandStream(commands)));
  const DiffRun found = diffOf(a, b);
  EXPECT_EQ(found.doc["commandsCompared"], (json{{"a", 1000}, {"b", 1000}}));
  EXPECT_TRUE(found.doc["commands"].empty()) << found.doc["commands"].dump(2);
  EXPECT_EQ(found.doc["moreCommands"], (json{{"a", 200}, {"b", 200}}));
  EXPECT_NE(found.run.out.find("200 more commands past the 1000 the library reads in A, 200 in B"),
            std::string::npos)
      << found.run.out;
}

TEST(CcmDiff, BytesTheLibraryNeverReadsAndErrors) {
  const Body body = Body().withScripts(commandStream({kSelectIsd}));
  const DiffRun trailer =
      diffOf(encodePackage(body.withTrailer({0x01})), encodePackage(body.withTrailer({0x02})));
  EXPECT_EQ(trailer.run.status, 1);
  // 0 1F | 1 37 18 | 3 3F50 15 | 6 3F31 00 | 9 3F36 0F and 15 bytes | 27 38 01 and the signature's
  // byte: the trailer at 30.
  EXPECT_EQ(trailer.doc["otherBytesFrom"], 30);
  EXPECT_NE(trailer.run.out.find("bytes the library does not read differ: the bytes after the "
                                 "signature (A from offset 30, B from offset 30)\n"),
            std::string::npos)
      << trailer.run.out;
  const ToolRun missing = ccm({"diff", kExamples + "/plain.bin", "/nonexistent/b.bin"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "ccm: /nonexistent/b.bin: No such file or directory\n");
}

}  // namespace
}  // namespace trel::tool
