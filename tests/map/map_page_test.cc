// ccm inspect --html through the real executable, without a browser: the page carries exactly
// the JSON document that --json prints and exactly the package's bytes, loads nothing from
// outside, cannot be broken out of by a file name, and fails like every other output.
#include "map/map_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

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

// What the page must not hold, matched by hand on the page in lower case (HTML and CSS names are
// case-insensitive). Plain searches rather than <regex>: gcc 12's libstdc++ <regex> under the
// sanitizers raises a false -Wmaybe-uninitialized inside std::function.
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// `name` at `at` stands alone on the left (no name character before it).
bool startsAName(std::string_view text, size_t at) { return at == 0 || !isNameChar(text[at - 1]); }

// An element `<name` whose name ends there ("<link>" and "<link " but not "<linkx").
bool hasElement(std::string_view text, std::string_view name) {
  const std::string open = "<" + std::string(name);
  for (size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
    const size_t end = at + open.size();
    if (end == text.size() || !isNameChar(text[end])) return true;
  }
  return false;
}

// An attribute `name` followed by optional blanks and "=".
bool hasAttribute(std::string_view text, std::string_view name) {
  for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    if (!startsAName(text, at)) continue;
    size_t next = at + name.size();
    while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next]))) ++next;
    if (next < text.size() && text[next] == '=') return true;
  }
  return false;
}

// An address of the web: one of the schemes right before "://".
bool hasWebAddress(std::string_view text) {
  for (size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 1)) {
    for (std::string_view scheme : {"http", "https", "ftp", "ws", "wss"}) {
      if (at >= scheme.size() && text.substr(at - scheme.size(), scheme.size()) == scheme)
        return true;
    }
  }
  return false;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The attributes of every `<script` element, in order: what lies between the name and ">".
std::vector<std::string> scriptAttributes(std::string_view page) {
  std::vector<std::string> found;
  constexpr std::string_view kOpen = "<script";
  for (size_t at = page.find(kOpen); at != std::string_view::npos; at = page.find(kOpen, at + 1)) {
    const size_t begin = at + kOpen.size();
    if (begin < page.size() && isNameChar(page[begin])) continue;
    const size_t end = page.find('>', begin);
    if (end == std::string_view::npos) break;
    found.emplace_back(page.substr(begin, end - begin));
  }
  return found;
}

TEST(CcmMapPage, MatchersFindWhatTheyLookFor) {
  EXPECT_TRUE(hasElement("a<link rel=x>", "link"));
  EXPECT_TRUE(hasElement("<img>", "img"));
  EXPECT_FALSE(hasElement("<linkage>", "link"));
  EXPECT_TRUE(hasAttribute("<x src = 'a'>", "src"));
  EXPECT_TRUE(hasAttribute("<x\nsrc=a>", "src"));
  EXPECT_FALSE(hasAttribute("<x data-src-id=a>", "src"));
  EXPECT_FALSE(hasAttribute("<x srcset=a>", "src"));
  EXPECT_TRUE(hasWebAddress("see https://a"));
  EXPECT_TRUE(hasWebAddress("wss://a"));
  EXPECT_FALSE(hasWebAddress("file:///a"));
  EXPECT_EQ(scriptAttributes("<script id=\"a\"><scripts><script>"),
            (std::vector<std::string>{" id=\"a\"", ""}));
}

TEST(CcmMapPage, LoadsNothingFromOutside) {
  const PageRun run =
      inspectWithPage({kExamples + "/access-list.bin", "--cplc-file", kCplcFile}, "");
  const std::string& page = run.page;
  // The content security policy forbids every fetch; style and script are inline.
  EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';"),
            std::string::npos);
  std::string lower = page;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto anyElement = [&](std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view name) { return hasElement(lower, name); });
  };
  struct Forbidden {
    const char* what;
    bool found;
  };
  const Forbidden forbidden[] = {
      {"a linked style sheet or icon", hasElement(lower, "link")},
      {"an image, frame or embedded object",
       anyElement({"img", "iframe", "object", "embed", "video", "audio"})},
      {"a script or frame loaded from a file", hasAttribute(lower, "src")},
      {"a style sheet import or a url() in the style",
       contains(lower, "@import") || contains(lower, "url(")},
      {"an address of the web", hasWebAddress(lower)},
      {"a font from outside", contains(lower, "@font-face")},
  };
  for (const Forbidden& f : forbidden) EXPECT_FALSE(f.found) << f.what;
  // Two data blocks and the one script that runs.
  EXPECT_EQ(scriptAttributes(page),
            (std::vector<std::string>{" type=\"application/json\" id=\"ccm-inspect\"",
                                      " type=\"text/plain\" id=\"ccm-bytes\"", ""}));
  // The page's own checks are for the browser tests; no page the tool writes carries them.
  EXPECT_EQ(page.find("selfTest"), std::string::npos);
  EXPECT_EQ(page.find("ccm-selftest"), std::string::npos);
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
