// Endpoint selection: the region's default, the stored selection, and how a selection is stored.
#include "storage/endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/storage_test_support.h"
#include "trel_host/captured_log.h"
#include "trelagent.h"

namespace trel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using trel::host::capturedLog;
using trel::host::error;
using trel::host::info;
using trel::host::LogLine;

// The property that setCountry writes. The cases below show selectEndpoint taking its default from
// it whenever no known digest is stored.
constexpr char kCountry[] = "ro.qmx.countryiso_code";

// SHA-256 of the default endpoint URLs, from `printf %s URL | openssl dgst -sha256`.
constexpr char kWorldPrDigest[] =
    "837117448f0627e464665f44fb94477c76e5c301769d8590b2fce710d571db6b";  // world.issuer.example.com
constexpr char kWorldQaDigest[] =
    "83392f4dff41c53110b290b21b07373e9fe601d790bac9b7582d57d56318bd04";  // qa.world...:8443
constexpr char kAsiaPrDigest[] =
    "a5bcd55016a0907c8d55c6265a34ceb9d180dbdb5aaf1c9beb01593c2c3daf33";  // asia.issuer.example.net
constexpr char kAsiaQaDigest[] =
    "e34dce1f2906e123b8f42f12b576cc992aaea305d58bef0753e983b4c8745ec9";  // qa.asia...:8443
// kWorldPrDigest with its last byte changed: 32 bytes that are no known URL's digest.
constexpr char kNoDigest[] = "837117448f0627e464665f44fb94477c76e5c301769d8590b2fce710d571db6c";

// The digests above are those of the default hosts; a build may configure others.
#ifdef TREL_EXPECT_DEFAULT_HOSTS
constexpr bool kDefaultHosts = true;
#else
// In such a build the tests that compare with the digests above are skipped. The others take their
// hosts from the URL globals through hostOf and still run.
constexpr bool kDefaultHosts = false;
#endif
// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave the helper and the test would go on.
#define SKIP_UNLESS_DEFAULT_HOSTS() \
  if (!kDefaultHosts) GTEST_SKIP() << "the expected digests are those of the default hosts"

// The host part of a known URL: between "https://" and the port or path.
std::string hostOf(const char* url) {
  const std::string text(url);
  const size_t end = text.find_first_of(":/", 8);
  return text.substr(8, end - 8);
}

// The regions under which each case runs, with the default endpoint each must give.
struct Region {
  const char* country;  // null: property absent
  // The address of the global and not its value, so that the URL is read when a case runs and not
  // while the static tables are being initialised.
  char** expectedDefault;
};
// One region for each of the two defaults. A case that gives the same URL in both was decided by
// the stored file, and one that gives two different URLs was decided by the country.
const Region kRegions[] = {{"CN", &ASIA_PR}, {nullptr, &WORLD_PR}};

void setCountry(const char* country) { trelHostSetProperty(kCountry, country); }

class SelectEndpointTest : public ProtectedDirectoryTest {};

// No file is stored here, so each call logs "absent file" and falls back on the country.
TEST_F(SelectEndpointTest, DefaultFollowsTheCountryProperty) {
  struct Case {
    const char* country;
    char** expected;
  };
  // The region is matched as a case-sensitive prefix: "CN-beta" and "CNX" count as CN, while "cn",
  // the shorter "C" and "xCN", which holds it only further on, do not.
  const Case cases[] = {
      {"CN", &ASIA_PR},   {"CN-beta", &ASIA_PR}, {"CNX", &ASIA_PR}, {nullptr, &WORLD_PR},
      {"", &WORLD_PR},    {"cn", &WORLD_PR},     {"Cn", &WORLD_PR}, {"C", &WORLD_PR},
      {"xCN", &WORLD_PR}, {"US", &WORLD_PR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.country == nullptr ? "(absent)" : c.country);
    setCountry(c.country);
    // The log is matched as a whole below, so lines of an earlier round must be gone before the
    // call.
    trelHostLogClear();
    EXPECT_EQ(selectEndpoint(), *c.expected);
    EXPECT_THAT(capturedLog(), ElementsAre(error("absent file")));
  }
}

TEST_F(SelectEndpointTest, RegionIsReadFromTheGlobalAtEachCall) {
  char region[] = "JP";
  char* const saved = ASIA_REGION;
  // The global now points into a local array and has to be put back before the test returns. The
  // checks in between are EXPECT and not ASSERT, since a failing ASSERT would return early and
  // skip that.
  ASIA_REGION = region;
  setCountry("JP");
  EXPECT_EQ(selectEndpoint(), ASIA_PR);
  setCountry("CN");
  // With the region set to "JP", "CN" is a country like any other and gets the world default.
  EXPECT_EQ(selectEndpoint(), WORLD_PR);
  ASIA_REGION = saved;
}

TEST_F(SelectEndpointTest, StoredDigestSelectsItsUrlInEveryRegion) {
  SKIP_UNLESS_DEFAULT_HOSTS();
  struct Case {
    const char* digest;
    char** url;
  };
  const Case cases[] = {{kWorldPrDigest, &WORLD_PR},
                        {kWorldQaDigest, &WORLD_QA},
                        {kAsiaPrDigest, &ASIA_PR},
                        {kAsiaQaDigest, &ASIA_QA}};
  for (const Case& c : cases) {
    // The file holds the 32 raw bytes of the digest, not its 64 hex digits.
    writeBytes(trelPath_, fromHex(c.digest));
    for (const Region& region : kRegions) {
      SCOPED_TRACE(std::string(*c.url) + " in " + (region.country ? region.country : "(absent)"));
      setCountry(region.country);
      trelHostLogClear();
      EXPECT_EQ(selectEndpoint(), *c.url);
      EXPECT_THAT(capturedLog(), IsEmpty());
    }
  }
}

TEST_F(SelectEndpointTest, AnyOtherFileGivesTheDefault) {
  struct Case {
    const char* name;
    FileSpec file;
    std::vector<LogLine> log;
  };
  // Up to 100 bytes are read without complaint but select nothing unless they are a known digest.
  // 62 hex digits make 31 bytes, one short of a digest. 3 GiB is 3221225472 bytes, more than an
  // int32_t holds, and is logged as the largest one, 2147483647.
  const std::vector<Case> cases = {
      {"empty", FileSpec::of({}), {}},
      {"32 bytes that are no digest", FileSpec::of(fromHex(kNoDigest)), {}},
      {"31 bytes of a digest", FileSpec::of(fromHex(std::string_view(kWorldPrDigest, 62))), {}},
      {"a stored URL text of 40 bytes",
       FileSpec::of(bytesOf("https://issuer1.example.net/IssueCard.do")),
       {}},
      {"101 bytes", FileSpec::of(Bytes(101, 'u')), {error("overflow: 101, 100")}},
      {"3 GiB", FileSpec::sparse(int64_t{3} << 30), {error("overflow: 2147483647, 100")}},
      {"unopenable", FileSpec::unopenable(), {error("file open failed")}},
      {"unreadable", FileSpec::unseekable(), {error("failed to read url file")}},
  };
  for (const Case& c : cases) {
    const PlacedFile placed(trelPath_, c.file);
    for (const Region& region : kRegions) {
      SCOPED_TRACE(std::string(c.name) + " in " + (region.country ? region.country : "(absent)"));
      setCountry(region.country);
      trelHostLogClear();
      EXPECT_EQ(selectEndpoint(), *region.expectedDefault);
      // Matches the lines and their order exactly; an empty list demands that nothing was logged.
      EXPECT_THAT(capturedLog(), ElementsAreArray(c.log));
    }
  }
}

class SaveEndpointTest : public ProtectedDirectoryTest {};

TEST_F(SaveEndpointTest, KnownEndpointsAreStoredAsTheirDigest) {
  SKIP_UNLESS_DEFAULT_HOSTS();
  struct Case {
    const char* host;
    const char* port;
    const char* digest;
  };
  // The test endpoints are recognised only together with their port 8443; the next but one test
  // saves such a host without it and gets plain text.
  const Case cases[] = {
      {"world.issuer.example.com", "", kWorldPrDigest},
      {"qa.world.issuer.example.com", "8443", kWorldQaDigest},
      {"asia.issuer.example.net", "", kAsiaPrDigest},
      {"qa.asia.issuer.example.net", "8443", kAsiaQaDigest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // Without this a save that wrote nothing could pass on what an earlier case had stored.
    std::filesystem::remove(trelPath_);
    EXPECT_EQ(saveEndpoint(c.host, c.port), 0);
    EXPECT_EQ(readBytes(trelPath_), fromHex(c.digest));
  }
}

TEST_F(SaveEndpointTest, SavedKnownEndpointIsSelectedInEveryRegion) {
  // Holds for any configured hosts: the stored digest leads back to the URL it was made from.
  struct Case {
    char** url;
    const char* port;
  };
  // hostOf cuts the port off, so the test endpoints need it passed again to form the same URL.
  for (const Case& c :
       {Case{&WORLD_PR, ""}, Case{&WORLD_QA, "8443"}, Case{&ASIA_PR, ""}, Case{&ASIA_QA, "8443"}}) {
    SCOPED_TRACE(*c.url);
    // ASSERT, because after a failed save the checks below would look at an earlier selection.
    ASSERT_EQ(saveEndpoint(hostOf(*c.url), c.port), 0);
    EXPECT_EQ(readBytes(trelPath_)->size(), 32u);
    // In one of the regions WORLD_PR or ASIA_PR is also the default; the other region shows that
    // the stored digest decided.
    for (const Region& region : kRegions) {
      setCountry(region.country);
      EXPECT_EQ(selectEndpoint(), *c.url);
    }
  }
}

TEST_F(SaveEndpointTest, OtherUrlsAreStoredAsTextAndSelectNothing) {
  struct Case {
    const char* name;
    std::string host;
    std::string port;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"an unknown host", "issuer.example.org", "", "https://issuer.example.org/IssueCard.do"},
      {"host of 35 bytes and port of 10", "abcdefghij.abcdefghij.abcdefghij.ab", "1234567890",
       "https://abcdefghij.abcdefghij.abcdefghij.ab:1234567890/IssueCard.do"},
      {"the port is any text", "h", "a:b/c", "https://h:a:b/c/IssueCard.do"},
      {"host of two-byte characters, 35 bytes",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x",
       "",
       "https://\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x/IssueCard.do"},
      {"a 32-byte URL text", "abcdefghijk", "", "https://abcdefghijk/IssueCard.do"},
      {"a test endpoint's host without its port", hostOf(WORLD_QA), "",
       "https://" + hostOf(WORLD_QA) + "/IssueCard.do"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(trelPath_);
    trelHostLogClear();
    EXPECT_EQ(saveEndpoint(c.host, c.port), 0);
    EXPECT_EQ(readBytes(trelPath_), bytesOf(c.stored));
    // The line comes from looking at the stored selection before writing, which the removal above
    // made absent.
    EXPECT_THAT(capturedLog(), ElementsAre(error("absent file")));
    for (const Region& region : kRegions) {
      setCountry(region.country);
      EXPECT_EQ(selectEndpoint(), *region.expectedDefault);
    }
  }
}

TEST_F(SaveEndpointTest, BadArgumentsLeaveTheFileAsItWas) {
  struct Case {
    const char* name;
    std::string host;
    std::string port;
  };
  // Each length is one byte over what is accepted. An empty host is refused, though an empty port
  // is valid and means a URL without one.
  const std::vector<Case> cases = {
      {"empty host", "", "8443"},
      {"host of 36 bytes", "abcdefghij.abcdefghij.abcdefghij.abc", ""},
      {"port of 11 bytes", "issuer.example.org", "12345678901"},
  };
  const Bytes before = bytesOf("https://kept.example.org/IssueCard.do");
  writeBytes(trelPath_, before);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trelHostLogClear();
    // Refused arguments answer -6, as opposed to the -1 of a failed write, and log nothing.
    EXPECT_EQ(saveEndpoint(c.host, c.port), -6);
    EXPECT_EQ(readBytes(trelPath_), before);
    EXPECT_THAT(capturedLog(), IsEmpty());
  }
}

TEST_F(SaveEndpointTest, StoringWhatIsStoredDoesNotWrite) {
  // Every write puts a new file in place, so an unchanged inode means nothing was written.
  struct Case {
    const char* name;
    std::string host;
    std::string port;
  };
  // Both contents are 32 bytes long, one a digest and the other text, so both forms are compared
  // with what is stored.
  const std::vector<Case> cases = {
      {"a known endpoint's digest", hostOf(WORLD_PR), ""},
      {"a 32-byte URL text", "abcdefghijk", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(saveEndpoint(c.host, c.port), 0);
    const ino_t first = inodeOf(trelPath_);
    trelHostLogClear();
    EXPECT_EQ(saveEndpoint(c.host, c.port), 0);
    EXPECT_EQ(inodeOf(trelPath_), first);
    EXPECT_THAT(capturedLog(), IsEmpty());
    ASSERT_EQ(saveEndpoint("other.example.org", ""), 0);
    // The new file exists beside the old one until it replaces it, so the two cannot share an
    // inode number.
    EXPECT_NE(inodeOf(trelPath_), first) << "a different selection must be written";
  }
}

TEST_F(SaveEndpointTest, ShortTextIsWrittenEvenWhenTheFileIsThatTextAndZeros) {
  // The text has 8 + 1 + 13 = 22 bytes and the file adds ten zeros. A comparison against a
  // zero-filled 32-byte buffer that ignored the length would find them equal and skip the write.
  Bytes padded = bytesOf("https://a/IssueCard.do");  // 22 bytes
  padded.resize(32, 0);
  writeBytes(trelPath_, padded);
  EXPECT_EQ(saveEndpoint("a", ""), 0);
  EXPECT_EQ(readBytes(trelPath_), bytesOf("https://a/IssueCard.do"));
}

TEST_F(SaveEndpointTest, MissingDirectory) {
  usePathsInMissingDirectory();
  EXPECT_EQ(saveEndpoint(hostOf(WORLD_PR), ""), -1);
  // The order shows the steps: the look at the stored selection, the attempt to write, and the
  // report of the failure.
  EXPECT_THAT(capturedLog(), ElementsAre(error("absent file"), error("failed to open file"),
                                         error("URL writing failed")));
}

TEST_F(SaveEndpointTest, FailedWriteKeepsTheSelection) {
  ASSERT_EQ(saveEndpoint(hostOf(WORLD_QA), "8443"), 0);
  const auto selected = readBytes(trelPath_);
  trelHostLogClear();
  int32_t result = 0;
  {
    // The new URL has 8 + 18 + 13 = 39 bytes, well over the limit of 10. The block ends the
    // limit's scope before the checks, and for that reason the result is declared outside it.
    FileSizeLimit limit(10);
    result = saveEndpoint("issuer.example.org", "");
  }
  EXPECT_EQ(result, -1);
  // The new file and then the write in place meet the limit; the old digest is written back.
  EXPECT_THAT(capturedLog(), ElementsAre(info("writing in place: the new file cannot be written"),
                                         error("URL writing failed")));
  EXPECT_EQ(readBytes(trelPath_), selected);
  // The new file that could not be written must not stay behind in the directory.
  EXPECT_THAT(entries(directory_), ElementsAre("trel_url"));
  EXPECT_EQ(selectEndpoint(), WORLD_QA);
}

class ReadEndpointDataTest : public ProtectedDirectoryTest {};

TEST_F(ReadEndpointDataTest, HandsOutOneTo100Bytes) {
  struct Case {
    const char* name;
    FileSpec file;
    int32_t count;
    std::vector<LogLine> log;
  };
  const Bytes text40 = bytesOf("https://issuer1.example.net/IssueCard.do");
  // An absent, empty, oversized or unreadable file all answer 0, and only the log tells them
  // apart. For 101 bytes there are two lines, where selectEndpoint logs only the first for the
  // same file. A single zero byte counts as content, so the data is not treated as a C string.
  const std::vector<Case> cases = {
      {"absent", FileSpec::absent(), 0, {error("absent file")}},
      {"empty", FileSpec::of({}), 0, {}},
      {"a 40-byte URL text", FileSpec::of(text40), 40, {}},
      {"one byte", FileSpec::of({0}), 1, {}},
      {"100 bytes", FileSpec::of(Bytes(100, 'u')), 100, {}},
      {"101 bytes",
       FileSpec::of(Bytes(101, 'u')),
       0,
       {error("overflow: 101, 100"), error("over 101")}},
      {"3 GiB",
       FileSpec::sparse(int64_t{3} << 30),
       0,
       {error("overflow: 2147483647, 100"), error("over 2147483647")}},
      {"unopenable", FileSpec::unopenable(), 0, {error("file open failed")}},
      {"unreadable", FileSpec::unseekable(), 0, {error("empty or error -1")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlacedFile placed(trelPath_, c.file);
    trelHostLogClear();
    std::array<uint8_t, 100> data{};
    // ASSERT, because the next line uses the count as the end of a range within the array.
    ASSERT_EQ(readEndpointData(data), c.count);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + c.count), c.count == 0 ? Bytes{} : c.file.bytes);
    EXPECT_THAT(capturedLog(), ElementsAreArray(c.log));
  }
}

}  // namespace
}  // namespace trel::testing
