// ccm inspect --html through the real executable, without a browser: the page carries exactly
// the JSON document that --json prints and exactly the package's bytes, loads nothing from
// outside, cannot be broken out of by a file name, and fails like every other output.
#include "map/map_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "ccm_tool/ccm_runner.h"
#include "support/package_encoder.h"

namespace trel::tool {
namespace {

using nlohmann::json;

const std::string kCplcFile = kExamples + "/device.cplc";

struct PageCase {
  const char* name;
  std::vector<std::string> args;  // after "inspect"
  int status;                     // 0 accepted, 1 refused
};

std::vector<PageCase> pageCases() {
  return {
      {"plain sample", {kExamples + "/plain.bin"}, 0},
      {"access list sample with its device",
       {kExamples + "/access-list.bin", "--cplc-file", kCplcFile},
       0},
      {"access list sample without a CPLC", {kExamples + "/access-list.bin"}, 1},
      {"refused sample", {kExamples + "/wrong-device.bin", "--cplc-file", kCplcFile}, 1},
      {"damaged hex sample", {"--hex", kExamples + "/damaged.hex"}, 1},
  };
}

// The page of `args`, written by a run that also prints --json; both outputs and the status.
struct PageRun {
  ToolRun run;
  std::string page;
};

PageRun inspectWithPage(const std::vector<std::string>& args, const std::string& extra) {
  Scratch scratch;
  const std::string out = (scratch / "map.html").string();
  std::vector<std::string> all = {"inspect"};
  all.insert(all.end(), args.begin(), args.end());
  all.insert(all.end(), {"--ref-date", "2026-12-24", "--html", out});
  if (!extra.empty()) all.push_back(extra);
  PageRun result{ccm(all), readText(out)};
  return result;
}

json embeddedDocument(const std::string& page) {
  const std::optional<std::string> text = map::blockText(page, "ccm-inspect", "</script>");
  if (!text) throw std::runtime_error("the page has no #ccm-inspect block");
  return json::parse(*text);
}

TEST(CcmMapPage, CarriesTheDocumentThatJsonPrintsAndLeavesStdoutAsItWas) {
  for (const PageCase& c : pageCases()) {
    SCOPED_TRACE(c.name);
    const PageRun withJson = inspectWithPage(c.args, "--json");
    EXPECT_EQ(withJson.run.status, c.status) << withJson.run.err;
    ASSERT_FALSE(withJson.page.empty());
    EXPECT_EQ(embeddedDocument(withJson.page), json::parse(withJson.run.out));

    // --html adds a file and changes nothing that the run prints.
    std::vector<std::string> plain = {"inspect"};
    plain.insert(plain.end(), c.args.begin(), c.args.end());
    plain.insert(plain.end(), {"--ref-date", "2026-12-24"});
    const ToolRun text = ccm(plain);
    const PageRun withText = inspectWithPage(c.args, "");
    EXPECT_EQ(withText.run.status, text.status);
    EXPECT_EQ(withText.run.out, text.out);
    EXPECT_EQ(withText.run.err, text.err);
    EXPECT_EQ(embeddedDocument(withText.page), embeddedDocument(withJson.page));
  }
}

TEST(CcmMapPage, CarriesThePackageBytes) {
  struct BytesCase {
    const char* name;
    std::vector<std::string> args;
    Bytes expected;
  };
  const BytesCase cases[] = {
      {"binary sample",
       {kExamples + "/access-list.bin"},
       readBytes(kExamples + "/access-list.bin")},
      {"hex text: the bytes it stands for, written out by hand from damaged.hex",
       {"--hex", kExamples + "/damaged.hex"},
       testing::fromHex(
           "1F 371C 3F5019 3F3100 3F360F 010580CA9F7F00 012000A4040008A0 3F510107 3800")},
  };
  for (const BytesCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PageRun run = inspectWithPage(c.args, "");
    const std::optional<std::string> block = map::blockText(run.page, "ccm-bytes", "</script>");
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(map::base64Bytes(*block), c.expected);
  }
  // Every size modulo 3, so that each padding of the last base64 group is read back.
  for (const size_t size : {0u, 1u, 2u, 3u, 3073u, 3074u, 92152u}) {
    SCOPED_TRACE(size);
    Scratch scratch;
    const Bytes package = testing::sequence(size, 0x1F);
    writeFile(scratch / "p.bin", package);
    const PageRun run = inspectWithPage({(scratch / "p.bin").string()}, "");
    const std::optional<std::string> block = map::blockText(run.page, "ccm-bytes", "</script>");
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(map::base64Bytes(*block), package);
  }
}

TEST(CcmMapPage, LoadsNothingFromOutside) {
  const PageRun run =
      inspectWithPage({kExamples + "/access-list.bin", "--cplc-file", kCplcFile}, "");
  const std::string& page = run.page;
  // The content security policy forbids every fetch; style and script are inline.
  EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';"),
            std::string::npos);
  struct Pattern {
    const char* what;
    const char* regex;
  };
  const Pattern forbidden[] = {
      {"a linked style sheet or icon", "<link\\b"},
      {"an image, frame or embedded object", "<(img|iframe|object|embed|video|audio)\\b"},
      {"a script or frame loaded from a file", "\\bsrc\\s*="},
      {"a style sheet import or a url() in the style", "@import|url\\("},
      {"an address of the web", "(https?|ftp|wss?)://"},
      {"a font from outside", "@font-face"},
  };
  for (const Pattern& p : forbidden) {
    EXPECT_FALSE(std::regex_search(page, std::regex(p.regex, std::regex::icase))) << p.what;
  }
  // Two data blocks and the one script that runs.
  const std::regex script("<script\\b([^>]*)>");
  std::vector<std::string> kinds;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), script);
       it != std::sregex_iterator(); ++it) {
    kinds.push_back((*it)[1]);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{" type=\"application/json\" id=\"ccm-inspect\"",
                                             " type=\"text/plain\" id=\"ccm-bytes\"", ""}));
}

TEST(CcmMapPage, AFileNameCannotBreakOutOfThePage) {
  // The path holds "</script>" across a directory: ".../a</script><b>&\"'<!--.bin".
  Scratch scratch;
  std::filesystem::create_directory(scratch / "a<");
  std::filesystem::copy_file(kExamples + "/plain.bin", scratch / "a<" / "script><b>&\"'<!--.bin");
  const std::string path = (scratch / "a<" / "script><b>&\"'<!--.bin").string();
  const PageRun run = inspectWithPage({path}, "");
  ASSERT_EQ(run.run.status, 0) << run.run.err;
  // Only the page's own three script blocks close, and the name comes back whole.
  size_t closings = 0;
  for (size_t at = run.page.find("</script"); at != std::string::npos;
       at = run.page.find("</script", at + 1)) {
    ++closings;
  }
  EXPECT_EQ(closings, 3u);
  EXPECT_EQ(run.page.find("<!--"), std::string::npos);
  EXPECT_EQ(embeddedDocument(run.page)["file"], path);
  EXPECT_NE(run.page.find("<title>ccm map: " + scratch.path().string() +
                          "/a&lt;/script&gt;&lt;b&gt;&amp;&quot;'&lt;!--.bin</title>"),
            std::string::npos);
}

TEST(CcmMapPage, AnUnwritablePageIsAnInputErrorAndWritesNothing) {
  Scratch scratch;
  struct Unwritable {
    const char* name;
    std::string path;
  };
  std::filesystem::create_directory(scratch / "a-directory");
  const Unwritable cases[] = {
      {"missing directory", (scratch / "no-such-dir" / "map.html").string()},
      {"a directory in the way", (scratch / "a-directory").string()},
  };
  for (const Unwritable& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = ccm({"inspect", kExamples + "/plain.bin", "--html", c.path});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(run.errLines().size(), 1u) << run.err;
    EXPECT_EQ(run.errLines()[0].rfind("ccm: " + c.path + ": ", 0), 0u) << run.err;
  }
  // No page and no half-written file beside it.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"a-directory"});
  EXPECT_TRUE(std::filesystem::is_empty(scratch / "a-directory"));
  // A bad package writes no page either.
  const ToolRun missing =
      ccm({"inspect", (scratch / "absent.bin").string(), "--html", (scratch / "m.html").string()});
  EXPECT_EQ(missing.status, 2);
  EXPECT_FALSE(std::filesystem::exists(scratch / "m.html"));
}

}  // namespace
}  // namespace trel::tool
