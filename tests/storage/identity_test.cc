// Device identity records: the CPLC text file and the device data file.
#include "storage/identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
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

// A CPLC as the issuing server knows it: 42 bytes as 84 upper-case hex digits.
const std::string kCplcHex =
    "4790507247004790000000000000000000000000000000000000000000000000000000000000001122FF";
// 42 characters of two bytes each in modified UTF-8 ("é", C3 A9): 84 bytes.
std::string twoByteText(size_t characters) {
  std::string text;
  for (size_t i = 0; i < characters; ++i) text += "\xC3\xA9";
  return text;
}

class SaveCplcTextTest : public ProtectedDirectoryTest {};

TEST_F(SaveCplcTextTest, StoresAny84ByteText) {
  ASSERT_EQ(kCplcHex.size(), 84u);
  // The three texts differ in content but not in byte count. The last has only 42 characters, so a
  // length check that counted characters instead of bytes would refuse it.
  const std::vector<std::string> texts = {
      kCplcHex,
      std::string(84, 'z'),  // not hex digits: stored all the same
      twoByteText(42),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // The captured lines pile up from round to round, so the log is emptied before the call under
    // test and not after it.
    trelHostLogClear();
    EXPECT_EQ(saveCplcText(text), 0);
    EXPECT_EQ(readBytes(uidPath_), bytesOf(text));
    // Exactly one entry may remain: a temporary file left beside the target would show up here as
    // a second name.
    EXPECT_THAT(entries(directory_), ElementsAre("trel_cplc"));
    EXPECT_THAT(capturedLog(), IsEmpty());
  }
}

TEST_F(SaveCplcTextTest, OtherLengthsAreRefusedUntouched) {
  // A valid text is in place before the loop, so a refused call that had already truncated or
  // replaced the file would show in the comparison at the end of the round.
  writeBytes(uidPath_, bytesOf(kCplcHex));
  // The byte counts are 0, 83, 85 and 82: the empty text, both neighbours of 84, and 41 characters
  // of two bytes each.
  for (const std::string& text :
       {std::string(), kCplcHex.substr(0, 83), kCplcHex + "0", twoByteText(41)}) {
    SCOPED_TRACE(text.size());
    trelHostLogClear();
    EXPECT_EQ(saveCplcText(text), -6);
    EXPECT_THAT(capturedLog(), ElementsAre(error("ERROR : CPLC is empty or wrong!!")));
    EXPECT_EQ(readBytes(uidPath_), bytesOf(kCplcHex));
  }
}

TEST_F(SaveCplcTextTest, EveryStoreRewritesTheFile) {
  ASSERT_EQ(saveCplcText(kCplcHex), 0);
  const ino_t first = inodeOf(uidPath_);
  ASSERT_EQ(saveCplcText(kCplcHex), 0);
  // The old file still exists while its successor is written beside it, so the two cannot share an
  // inode number. Storing the same text twice therefore tells a real rewrite from a shortcut that
  // skips equal content.
  EXPECT_NE(inodeOf(uidPath_), first);
}

TEST_F(SaveCplcTextTest, MissingDirectory) {
  usePathsInMissingDirectory();
  // A failed file operation gives -1, while a text refused for its length gives -6 before the file
  // is touched.
  EXPECT_EQ(saveCplcText(kCplcHex), -1);
  EXPECT_THAT(capturedLog(), ElementsAre(error("failed to open file")));
}

TEST_F(SaveCplcTextTest, FailedWriteKeepsTheOldTextWithoutAnErrorLine) {
  const std::string old(84, 'o');
  writeBytes(uidPath_, bytesOf(old));
  int32_t result = 0;
  {
    // The limit applies only inside this block, so the checks that follow run without it.
    FileSizeLimit limit(10);
    result = saveCplcText(kCplcHex);
  }
  EXPECT_EQ(result, -1);
  // The fallback is announced as information only. After it fails too, the result -1 is the one
  // sign of failure that the caller gets.
  EXPECT_THAT(capturedLog(), ElementsAre(info("writing in place: the new file cannot be written")));
  EXPECT_EQ(readBytes(uidPath_), bytesOf(old));
  EXPECT_THAT(entries(directory_), ElementsAre("trel_cplc"));
}

class LoadCplcTextTest : public ProtectedDirectoryTest {};

TEST_F(LoadCplcTextTest, TextOrNothing) {
  struct Case {
    const char* name;
    FileSpec file;
    std::optional<std::string> text;  // nothing: no text to hand out
    std::vector<LogLine> log;
  };
  // Up to 84 bytes are accepted, so 10 load as well as 84. At 85 two lines appear, the size
  // check's "overflow: 85, 84" and then "failed to read 85". A size beyond 32 bits is reported as
  // 2147483647. The empty file yields no text and no log line, and the encoded U+0000 (C0 80) does
  // not end the text as a plain zero byte does.
  const std::vector<Case> cases = {
      {"absent", FileSpec::absent(), std::nullopt, {error("absent file")}},
      {"empty", FileSpec::of({}), std::nullopt, {}},
      {"84 characters", FileSpec::of(bytesOf(kCplcHex)), kCplcHex, {}},
      {"10 characters", FileSpec::of(bytesOf("0123456789")), "0123456789", {}},
      {"a zero byte ends the text", FileSpec::of({'4', '7', '9', 0, '5', '0'}), "479", {}},
      {"two- and three-byte characters and an encoded U+0000",
       FileSpec::of(bytesOf("\xC3\xA9\xE2\x82\xAC\xC0\x80\xED\xA0\xBD\xED\xB8\x80")),
       "\xC3\xA9\xE2\x82\xAC\xC0\x80\xED\xA0\xBD\xED\xB8\x80",
       {}},
      {"85 bytes",
       FileSpec::of(bytesOf(kCplcHex + "0")),
       std::nullopt,
       {error("overflow: 85, 84"), error("failed to read 85")}},
      {"3 GiB",
       FileSpec::sparse(int64_t{3} << 30),
       std::nullopt,
       {error("overflow: 2147483647, 84"), error("failed to read 2147483647")}},
      {"unopenable", FileSpec::unopenable(), std::nullopt, {error("file open failed")}},
      {"unreadable", FileSpec::unseekable(), std::nullopt, {error("failed to read -1")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlacedFile placed(uidPath_, c.file);
    trelHostLogClear();
    // Room for 84 bytes of text and the terminating zero, which the std::string built from data()
    // below depends on.
    std::array<char, 85> text{};
    const bool loaded = loadCplcText(text);
    EXPECT_EQ(loaded, c.text.has_value());
    // Both are tested because a wrong "loaded" would otherwise dereference an empty optional; that
    // mismatch is already reported by the line above.
    if (loaded && c.text) {
      EXPECT_EQ(std::string(text.data()), *c.text);
    }
    EXPECT_THAT(capturedLog(), ElementsAreArray(c.log));
  }
}

TEST_F(LoadCplcTextTest, BytesThatAreNotModifiedUtf8AreNeverHandedOut) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Each row breaks the encoding in one way: a wrong start, a missing rest, or a form longer than
  // the value needs. C0 80 is the overlong form that modified UTF-8 does use, which is why the
  // two-byte row here starts with C1.
  const std::vector<Case> cases = {
      {"a byte that starts no character", {'4', 0xFF, '7'}},
      {"a lone continuation byte", {0x80}},
      {"a two-byte character cut short", {'4', 0xC3}},
      {"a three-byte character cut short", {0xE2, 0x82}},
      {"a four-byte form (standard UTF-8 only)", {0xF0, 0x9F, 0x98, 0x80}},
      {"an overlong two-byte form", {0xC1, 0xBF}},
      {"an overlong three-byte form", {0xE0, 0x80, 0xAF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlacedFile placed(uidPath_, FileSpec::of(c.bytes));
    trelHostLogClear();
    std::array<char, 85> text{};
    text.fill('#');
    EXPECT_FALSE(loadCplcText(text));
    EXPECT_THAT(capturedLog(), ElementsAre(error("CPLC file is not modified UTF-8")));
  }
}

TEST_F(LoadCplcTextTest, StoredTextReadsBack) {
  ASSERT_EQ(saveCplcText(kCplcHex), 0);
  std::array<char, 85> text{};
  ASSERT_TRUE(loadCplcText(text));
  EXPECT_EQ(std::string(text.data()), kCplcHex);
}

class LoadDaxDataTest : public ProtectedDirectoryTest {};

TEST_F(LoadDaxDataTest, ExactlyFortyTwoBytes) {
  Bytes data42(42);
  // The values run from 0xD0 to 0xF9, so they are all distinct and none of them is ASCII.
  for (size_t i = 0; i < data42.size(); ++i) data42[i] = static_cast<uint8_t>(0xD0 + i);
  struct Case {
    const char* name;
    FileSpec file;
    bool loaded;
    std::vector<LogLine> log;
  };
  // Here 42 is the exact size, not an upper limit: 41 bytes fit the buffer but are still refused,
  // with one line, while 43 already fail the size check and give two. Zero bytes are data like any
  // other. For the unseekable file the text differs from the one loadCplcText logs.
  const std::vector<Case> cases = {
      {"absent", FileSpec::absent(), false, {error("absent file")}},
      {"empty", FileSpec::of({}), false, {}},
      {"42 bytes", FileSpec::of(data42), true, {}},
      {"42 zero bytes", FileSpec::of(Bytes(42, 0)), true, {}},
      {"41 bytes", FileSpec::of(Bytes(41, 1)), false, {error("failed to read 41")}},
      {"43 bytes",
       FileSpec::of(Bytes(43, 1)),
       false,
       {error("overflow: 43, 42"), error("failed to read 43")}},
      {"3 GiB",
       FileSpec::sparse(int64_t{3} << 30),
       false,
       {error("overflow: 2147483647, 42"), error("failed to read 2147483647")}},
      {"unopenable", FileSpec::unopenable(), false, {error("file open failed")}},
      {"unreadable", FileSpec::unseekable(), false, {error("empty or error -1")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlacedFile placed(daxPath_, c.file);
    trelHostLogClear();
    std::array<uint8_t, 42> data{};
    EXPECT_EQ(loadDaxData(data), c.loaded);
    if (c.loaded) {
      EXPECT_EQ(Bytes(data.begin(), data.end()), c.file.bytes);
    }
    EXPECT_THAT(capturedLog(), ElementsAreArray(c.log));
  }
}

}  // namespace
}  // namespace trel::testing
