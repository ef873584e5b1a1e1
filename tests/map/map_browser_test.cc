// The map page in a real browser: headless Chromium opens the page that `ccm inspect --html`
// wrote, with the page's own checks (ccm/html/selftest.js) added and #selftest, so the page clicks
// its own 3F36 node and problem links, scrolls its hex view end to end and writes what it finds in
// its DOM (the offsets whose cells carry the outline, the problem list, a hover text) into
// #ccm-selftest. The expected offsets are worked
// out by hand from the samples' bytes. Each page also gets a screenshot, kept in the build tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "ccm_tool/ccm_runner.h"
#include "map/chromium.h"
#include "map/map_page.h"
#include "support/package_encoder.h"

namespace trel::tool {
namespace {

using nlohmann::json;
using Ranges = std::vector<std::vector<uint64_t>>;  // [start, end) runs of offsets

const std::string kCplcFile = kExamples + "/device.cplc";

class MapInBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { reason_ = new std::string(map::unavailableReason()); }
  static void TearDownTestSuite() {
    delete reason_;
    reason_ = nullptr;
  }
  void SetUp() override {
    if (!reason_->empty()) GTEST_SKIP() << *reason_;
  }

  // The page for `args` (after "inspect"), opened with #selftest (or `fragment`, which holds
  // it): the findings it wrote. With `console`, the page's console (uncaught errors included)
  // comes back there.
  json selfTest(const std::vector<std::string>& args, int status,
                const std::string& fragment = "selftest", std::string* console = nullptr) {
    const std::string page = writePage(args, status);
    writeFile(page, map::withSelfTest(readText(page), readText(MAP_SELFTEST)));
    std::vector<std::string> flags = {"--dump-dom"};
    if (console != nullptr) flags.insert(flags.end(), {"--enable-logging=stderr", "--v=0"});
    const map::BrowserRun run =
        map::runChromium(*map::findChromium(), map::fileUrl(page, fragment), flags);
    if (console != nullptr) *console = run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    const std::optional<std::string> block = map::blockText(run.out, "ccm-selftest", "</pre>");
    if (!block || block->empty()) {
      ADD_FAILURE() << "the page wrote no findings; the DOM dump begins: "
                    << run.out.substr(0, 400);
      return json::object();
    }
    json findings = json::parse(map::unescapeText(*block));
    EXPECT_EQ(findings["errors"], json::array()) << findings["errors"];
    EXPECT_NE(run.out.find("data-ready=\"true\""), std::string::npos);
    return findings;
  }

  // A screenshot of the page with `fragment`, kept as screenshots/NAME.png in the build tree; it
  // must be a PNG of the window's size.
  void screenshot(const std::vector<std::string>& args, int status, const std::string& fragment,
                  const std::string& name) {
    const std::string page = writePage(args, status);
    std::filesystem::create_directories("screenshots");
    const std::filesystem::path png = std::filesystem::absolute("screenshots/" + name + ".png");
    std::filesystem::remove(png);
    const map::BrowserRun run =
        map::runChromium(*map::findChromium(), map::fileUrl(page, fragment),
                         {"--hide-scrollbars", "--screenshot=" + png.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    const Bytes image = readBytes(png);
    ASSERT_GE(image.size(), 24u) << png;
    const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 8), signature);
    const auto big = [&image](size_t at) {
      return (uint32_t{image[at]} << 24) | (uint32_t{image[at + 1]} << 16) |
             (uint32_t{image[at + 2]} << 8) | image[at + 3];
    };
    EXPECT_EQ(big(16), static_cast<uint32_t>(map::kWindowWidth));   // IHDR width
    EXPECT_EQ(big(20), static_cast<uint32_t>(map::kWindowHeight));  // IHDR height
  }

  std::string writePage(const std::vector<std::string>& args, int status) {
    std::string page = (scratch_ / ("map" + std::to_string(pages_++) + ".html")).string();
    std::vector<std::string> all = {"inspect"};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"--ref-date", "2026-12-24", "--html", page});
    const ToolRun run = ccm(all);
    EXPECT_EQ(run.status, status) << run.err;
    return page;
  }

  Scratch scratch_;
  int pages_ = 0;
  static std::string* reason_;
};

std::string* MapInBrowser::reason_ = nullptr;

// The whole view was scrolled through and each outlined run has its border on its outer edges.
void expectFullScan(const json& outline) {
  EXPECT_EQ(outline["rowsSeen"], outline["rowsTotal"]);
  EXPECT_EQ(outline["edgeErrors"], 0);
  EXPECT_EQ(outline["ascii"], outline["hex"]);
}

bool contains(const json& text, const std::string& part) {
  return text.is_string() && text.get<std::string>().find(part) != std::string::npos;
}

// access-list.bin, by hand from its bytes: 1F | 37 81 C2 at 1 | 3F50 81 BE at 4 | 3F31 00 at 8 |
// 3F36 52 at 11, value 14 to 95 | 3F40 5F at 96, value 99 to 193 | 3F51 01 0F at 194 | 38 15 at
// 198, value 200 to 220: 221 bytes, 14 rows of 16.
TEST_F(MapInBrowser, ShippedSampleClickingScriptsOutlinesExactlyItsBytes) {
  const json found = selfTest({kExamples + "/access-list.bin", "--cplc-file", kCplcFile}, 0);
  ASSERT_TRUE(found.contains("scriptsOutline"));
  EXPECT_EQ(found["scriptsOutline"]["hex"], (Ranges{{11, 96}}));
  EXPECT_EQ(found["scriptsOutline"]["past"], json::array());
  EXPECT_EQ(found["scriptsOutline"]["rowsTotal"], 14);
  expectFullScan(found["scriptsOutline"]);
  // Clicked from the far end of the view, the element's first byte is scrolled into sight.
  EXPECT_EQ(found["scriptsFirstOutlined"], (json{{"offset", 11}, {"visible", true}}));
  // Hovering its tag byte names the element, the offset and its place.
  for (const char* part : {"offset 11", "3F36 scripts", "header byte 1 of 3", "inside 3F50"}) {
    EXPECT_TRUE(contains(found["hoverScriptsTag"], part))
        << part << " in " << found["hoverScriptsTag"];
  }
  EXPECT_EQ(found["hoverTitle"], found["hoverScriptsTag"]);
  // The verdict's sentence, as the text opens with it.
  EXPECT_EQ(found["verdict"], "\u2714 Accepted (0): the device gets 4 commands.");
  // One note: the INSTALL names a load file that no INSTALL [for load] of the package announces
  // (its AID, A0000001515350, at 29 + 2 + 5 + 1 = 37).
  ASSERT_EQ(found["problems"].size(), 1u) << found["problems"];
  EXPECT_TRUE(contains(found["problems"][0]["text"], "installs from load file A0000001515350"));
  EXPECT_EQ(found["problems"][0]["link"], "\u2192 offset 37, 7 bytes");
  // The commands of access-list.txt with their headers and instruction names.
  const std::vector<std::vector<std::string>> heads = {
      {"00", "A4", "04", "00", "SELECT"},
      {"80", "E6", "0C", "00", "INSTALL [for install and make selectable]"},
      {"80", "F0", "40", "07", "SET STATUS (application)"},
      {"80", "F2", "40", "00", "GET STATUS (applications)"}};
  ASSERT_EQ(found["commandRows"].size(), heads.size());
  for (size_t i = 0; i < heads.size(); ++i) {
    const json& row = found["commandRows"][i];  // #, offset, form, header, length, CLA ...
    EXPECT_EQ((std::vector<std::string>{row[5], row[6], row[7], row[8], row[12]}), heads[i]);
  }
  EXPECT_EQ(found["commandRows"][0][1], "14");
  // The INSTALL's data, field by field (the data cell, after the command's hex).
  EXPECT_TRUE(contains(found["commandRows"][1][14],
                       "load file AID A0000001515350; module AID A000000151535041; instance AID "
                       "A00000015153504101; privileges 00 (none); install parameters: C9 "
                       "(application specific parameters, empty); install token (none)"))
      << found["commandRows"][1][14];
  // The tree names the elements as the text does: "37 outer", "3F36 scripts".
  EXPECT_EQ(found["outerNode"], "37 outer");
  EXPECT_TRUE(contains(found["scriptsNode"], "3F36 scripts")) << found["scriptsNode"];
  // device.cplc is the second entry of the list: its breakdown follows.
  EXPECT_TRUE(contains(found["accessText"], "It matches entry 1.")) << found["accessText"];
  EXPECT_TRUE(contains(found["accessText"], "CPLC of entry 1, the matching entry"));
  EXPECT_TRUE(contains(found["accessText"], "IC serial number12\u2013150A 1B 2C 3D"));
  // Scenario 15 and the signature's 21 bytes ("SIGNATURE-PLACEHOLDER").
  EXPECT_TRUE(contains(found["detailsText"],
                       "3F51 at offset 194: 0F = 15 \u2192 \"Start Scenario 1 && 3\""))
      << found["detailsText"];
  EXPECT_TRUE(
      contains(found["detailsText"], "38 at offset 198, 21 bytes: 53 49 47 4E 41 54 55 52 45"));
  // Every colour in use is named in the legend.
  // ... each element by its tag as the text writes it.
  EXPECT_TRUE(contains(found["legend"].dump(), "37 outer element (orange)")) << found["legend"];
  EXPECT_TRUE(contains(found["legend"].dump(), "38 signature (vermillion)")) << found["legend"];
  for (const char* colour : {"(black)", "(orange)", "(yellow)", "(sky blue)", "(bluish green)",
                             "(reddish purple)", "(blue)", "(vermillion)"}) {
    EXPECT_TRUE(contains(found["legend"].dump(), colour)) << colour;
  }
  screenshot({kExamples + "/access-list.bin", "--cplc-file", kCplcFile}, 0, "select=el-3F36",
             "access-list");
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  std::string verdict;  // the verdict line: its sentence
  std::string refusal;  // in the deciding problem's entry of the problem list
  Ranges refusalBytes;  // what clicking its link outlines
  Ranges scriptsBytes;  // what clicking the 3F36 node outlines
  size_t problems;
};

// By hand from the bytes:
// - wrong-device.bin: 3F36 21 at 11 (to 46), 3F40 5F at 47 with its value 50 to 144; neither
//   entry is device.cplc.
// - access-list.bin without a CPLC: the list is refused as a whole, 3F40 from 96 to 193.
// - damaged.hex: 1F | 37 1C | 3F50 19 | 3F31 00 at 6 | 3F36 0F at 9, value 12 to 26 | 3F51 01 07
//   at 27 | 38 00 at 31: an empty signature; the second command (at 19) declares 32 bytes, of
//   which 6 are in the scripts, a note, since the library never walks it.
const RefusalCase kRefusals[] = {
    {"refused sample: another device's list",
     {kExamples + "/wrong-device.bin", "--cplc-file", kExamples + "/device.cplc"},
     "\u2716 Refused (-119): the given CPLC is on none of the list's 2 entries.",
     "the given CPLC is on none of the list's 2 entries",
     {{50, 145}},
     {{11, 47}},
     1},
    {"access list without a CPLC",
     {kExamples + "/access-list.bin"},
     "\u2716 Refused (-119): the package carries an access control list (3F40 at offset 96) and "
     "no CPLC was given.",
     "no CPLC was given",
     {{96, 194}},
     {{11, 96}},
     1},
    {"damaged package: an empty signature",
     {"--hex", kExamples + "/damaged.hex"},
     "\u2716 Refused (-101): the signature at offset 31 is empty.",
     "the signature at offset 31 is empty",
     {{31, 33}},
     {{9, 27}},
     2},
};

TEST_F(MapInBrowser, RefusedSampleNamesTheRefusalAndLinksToItsBytes) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.name);
    const json found = selfTest(c.args, 1);
    EXPECT_EQ(found["verdict"], c.verdict);
    ASSERT_EQ(found["problems"].size(), c.problems) << found["problems"];
    size_t refusals = 0;
    for (const json& problem : found["problems"]) {
      if (problem["severity"] != "error") continue;
      ++refusals;
      EXPECT_TRUE(contains(problem["text"], "Error")) << problem["text"];
      EXPECT_TRUE(contains(problem["text"], "decides")) << problem["text"];
      EXPECT_TRUE(contains(problem["text"], c.refusal)) << problem["text"];
      const size_t open = c.verdict.find('(');
      const std::string code = c.verdict.substr(open + 1, c.verdict.find(')') - open - 1);
      EXPECT_TRUE(contains(problem["text"], "end code " + code)) << problem["text"];
    }
    EXPECT_EQ(refusals, 1u);
    ASSERT_TRUE(found.contains("refusalOutline"));
    EXPECT_EQ(found["refusalOutline"]["hex"], c.refusalBytes);
    EXPECT_EQ(found["refusalFirstOutlined"]["visible"], true);
    expectFullScan(found["refusalOutline"]);
    EXPECT_EQ(found["scriptsOutline"]["hex"], c.scriptsBytes);
    expectFullScan(found["scriptsOutline"]);
  }
  screenshot(kRefusals[0].args, 1, "select=prob-0", "wrong-device");
  screenshot(kRefusals[2].args, 1, "select=prob-1", "damaged");
}

// Three commands, the first one's length changed from 0D to 0F: 1F | 37 | 3F50 | 3F31 00 at 6 |
// 3F36 1D at 9, the stream at 12: 01 0F at 12 (SELECT, 13 bytes, and the next command's 01 05),
// then at 29 the byte 80 as a tag and CA as its own length (202, a byte skipped): 9 of those
// bytes remain in the 29-byte stream. Two warnings, the second following from the first: one
// problem at the top of the list, one badge.
TEST_F(MapInBrowser, FollowOnProblemsAreFoldedUnderTheirCause) {
  Bytes package = testing::encodePackage(testing::Body().withScripts(
      testing::commandStream({testing::fromHex("00A4040008A000000151000000"),
                              testing::fromHex("80CA9F7F00"), testing::fromHex("80CA9F7F00")})));
  ASSERT_EQ(package[13], 0x0D);
  package[13] = 0x0F;
  Scratch scratch;
  writeFile(scratch / "changed.bin", package);
  const json found = selfTest({(scratch / "changed.bin").string()}, 0);
  EXPECT_TRUE(contains(found["verdict"], "Accepted")) << found["verdict"];
  EXPECT_TRUE(contains(found["verdict"], "2 warnings")) << found["verdict"];
  ASSERT_EQ(found["problems"].size(), 2u) << found["problems"];
  EXPECT_TRUE(contains(found["problems"][0]["text"], "command 0 at offset 12 declares 15 bytes"));
  EXPECT_TRUE(contains(found["problems"][0]["text"], "1 problem follows from it"));
  EXPECT_TRUE(contains(found["problems"][1]["text"],
                       "command 1 at offset 29 declares 202 bytes; 9 remain in the scripts"));
  EXPECT_EQ(found["rootProblems"], 1);
  EXPECT_EQ(found["badges"], 1);
}

// access-list.bin cut to 150 of its 221 bytes: the signature, looked for where 37's value ends
// (at 198), is past the file's end. The map opens with the sentence that names the cut; the
// refusal keeps its place on top and links to the problem it rests on, 37's declared length (3F50,
// 3F40 and the rest follow from it in turn), which says the refusal follows from it.
TEST_F(MapInBrowser, TheRefusalOpensWithItsRootAndLinksToIt) {
  Bytes package = readBytes(kExamples + "/access-list.bin");
  ASSERT_EQ(package.size(), 221u);
  package.resize(150);
  Scratch scratch;
  writeFile(scratch / "cut.bin", package);
  const json found = selfTest({(scratch / "cut.bin").string(), "--cplc-file", kCplcFile}, 1);
  EXPECT_EQ(found["verdict"],
            "\u2716 Refused (-101): the file ends at byte 150 of the 198 that 0037 declares, so "
            "the signature 0038 is not where the layout puts it.");
  ASSERT_GE(found["problems"].size(), 2u) << found["problems"];
  EXPECT_EQ(found["problems"][0]["severity"], "error");
  EXPECT_TRUE(contains(found["problems"][0]["text"],
                       "It follows from problem 1, below: 0037 at offset 1 declares 194 bytes; "
                       "146 remain in the file."))
      << found["problems"][0]["text"];
  EXPECT_TRUE(contains(found["problems"][1]["text"], "The refusal above follows from it."))
      << found["problems"][1]["text"];
  // On top: the refusal and the cut; everything else is folded under the cut.
  EXPECT_EQ(found["rootProblems"], 2);
}

// 37 { 3F50 { 3F31, 3F36 declares 16 bytes } } with only 4 of them in the file: the outline runs
// on past the end, over the zeros that the library reads there.
// 0 1F | 1 37 0B | 3 3F50 08 | 6 3F31 00 | 9 3F36 10 | 12 01 02 A0 1F: 16 bytes; 3F36 to 27.
TEST_F(MapInBrowser, ScriptsRunningPastTheFileAreOutlinedOverTheZeros) {
  Scratch scratch;
  writeFile(scratch / "cut.bin", testing::fromHex("1F 370B 3F5008 3F3100 3F3610 0102A01F"));
  const json found = selfTest({(scratch / "cut.bin").string()}, 1);
  EXPECT_EQ(found["scriptsOutline"]["hex"], (Ranges{{9, 28}}));
  EXPECT_EQ(found["scriptsOutline"]["past"], (Ranges{{16, 28}}));
  expectFullScan(found["scriptsOutline"]);
}

// 92152 bytes, the largest package the library takes: 1F | 37 83 at 1 | 3F50 83 at 6 | 3F31 00
// at 12 | 3F36 83 at 15 with 92128 bytes of commands (180 of 509 bytes and one of 508) | 38 01 5A
// at 92149. 5760 rows; the page holds only those in sight.
TEST_F(MapInBrowser, LargestPackageDrawsOnlyTheRowsInSight) {
  std::vector<Bytes> commands;
  for (int i = 0; i < 181; ++i) {
    const size_t data = i < 180 ? 498 : 497;  // 505 and 504-byte STORE DATA commands
    commands.push_back(testing::cat({{0x80, 0xE2, 0x00, static_cast<uint8_t>(i), 0x00,
                                      static_cast<uint8_t>(data >> 8), static_cast<uint8_t>(data)},
                                     testing::sequence(data, static_cast<uint8_t>(i))}));
  }
  const Bytes package =
      testing::encodePackage(testing::Body().withScripts(testing::commandStream(commands)));
  ASSERT_EQ(package.size(), 92152u);
  Scratch scratch;
  writeFile(scratch / "large.bin", package);
  const json found = selfTest({(scratch / "large.bin").string()}, 0);
  EXPECT_EQ(found["scriptsOutline"]["rowsTotal"], 5760);
  EXPECT_EQ(found["scriptsOutline"]["hex"], (Ranges{{15, 92149}}));
  expectFullScan(found["scriptsOutline"]);
  // A 1000-pixel window shows about 30 rows of 20 pixels; with the rows drawn above and below
  // them the page never holds more than a hundred, whatever the package's size.
  EXPECT_LE(found["maxRowsInPage"].get<int>(), 100);
  EXPECT_EQ(found["commandRows"].size(), 100u);  // the first page of the command table
  RecordProperty("renderMs", found["renderMs"].get<int>());
  std::cout << "map of a 92152-byte package drawn in " << found["renderMs"] << " ms, at most "
            << found["maxRowsInPage"] << " of 5760 rows in the page\n";
}

// A fragment part that decodes to no text (a link cut inside "%E0%A4%A5") is ignored: nothing
// is thrown (the console has no uncaught error), and the rest of the fragment still runs the
// self-test, which finds no error.
TEST_F(MapInBrowser, AFragmentThatDecodesToNoTextIsIgnored) {
  for (const char* fragment : {"select=%E0%A4%A&selftest", "select=%&selftest", "%ZZ&selftest"}) {
    SCOPED_TRACE(fragment);
    std::string console;
    const json found = selfTest({kExamples + "/plain.bin"}, 0, fragment, &console);
    EXPECT_EQ(found["file"], kExamples + "/plain.bin");
    EXPECT_EQ(console.find("Uncaught"), std::string::npos) << console;
  }
}

}  // namespace
}  // namespace trel::tool
