// The storage entries under failures a real VM cannot be made to produce on demand: out of
// memory on a string's characters, a new array or a new string. No file is touched, nothing is
// left held and no exception is left pending.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_jni_env.h"
#include "support/storage_test_support.h"
#include "trel_host/captured_log.h"
#include "trelagent_jni.h"

namespace trel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using trel::host::capturedLog;
using trel::host::error;
using trel::host::info;

// googletest builds a new fixture object for each test, so fake_ starts with no failure set and
// nothing held. Tests that loop over cases make a local FakeJni instead, since one fake would
// carry state between rounds.
class StorageJniTest : public ProtectedDirectoryTest {
 protected:
  FakeJni fake_;
};

// Two failing fetches, each with and without an existing file, give four rounds. The result is -1
// here, while a null argument gives -6.
TEST_F(StorageJniTest, SaveUrlWithoutCharactersTouchesNoFile) {
  const Bytes before = bytesOf("https://kept.example.org/IssueCard.do");
  for (int failing : {1, 2}) {  // the host's characters, then the port's
    SCOPED_TRACE(failing);
    for (bool fileBefore : {false, true}) {
      // The round before may have left its file, which would spoil the round that starts without
      // one.
      std::filesystem::remove(trelPath_);
      if (fileBefore) writeBytes(trelPath_, before);
      FakeJni fake;
      fake.failUtfCharsCall = failing;
      trelHostLogClear();
      EXPECT_EQ(Java_com_trel_android_agent_JniUtils_jniSaveURL(
                    fake.env(), nullptr, fake.string("issuer.example.org"), fake.string("8443")),
                -1);
      EXPECT_THAT(capturedLog(), ElementsAre(error("memory allocation failed!")));
      // Checks both directions: an existing file keeps its exact bytes, and a missing one is not
      // created, not even empty.
      EXPECT_EQ(readBytes(trelPath_), fileBefore ? std::optional(before) : std::nullopt);
      EXPECT_TRUE(fake.nothingLeftBehind());
    }
  }
}

// A null host or a null port is refused with -6 and no log line, but an empty port is valid: the
// saved URL then has neither colon nor port number.
TEST_F(StorageJniTest, SaveUrlReleasesWhatItTook) {
  JNIEnv* env = fake_.env();
  EXPECT_EQ(
      Java_com_trel_android_agent_JniUtils_jniSaveURL(env, nullptr, nullptr, fake_.string("")), -6);
  EXPECT_EQ(
      Java_com_trel_android_agent_JniUtils_jniSaveURL(env, nullptr, fake_.string("h"), nullptr),
      -6);
  EXPECT_THAT(capturedLog(), IsEmpty());
  EXPECT_EQ(Java_com_trel_android_agent_JniUtils_jniSaveURL(
                env, nullptr, fake_.string("issuer.example.org"), fake_.string("")),
            0);
  EXPECT_EQ(readBytes(trelPath_), bytesOf("https://issuer.example.org/IssueCard.do"));
  EXPECT_TRUE(fake_.nothingLeftBehind());
}

TEST_F(StorageJniTest, SaveCplcWithoutCharactersTouchesNoFile) {
  // As long as the new text but with different bytes, so even a same-length overwrite would show.
  const Bytes before(84, 'o');
  writeBytes(uidPath_, before);
  fake_.failUtfCharsCall = 1;
  EXPECT_EQ(Java_com_trel_android_agent_JniUtils_jniSaveCPLC(fake_.env(), nullptr,
                                                             fake_.string(std::string(84, 'A'))),
            -1);
  EXPECT_THAT(capturedLog(), ElementsAre(error("memory allocation failed!")));
  EXPECT_EQ(readBytes(uidPath_), before);
  EXPECT_TRUE(fake_.nothingLeftBehind());
}

// The code is -1, the same as when memory runs out, so only the empty log tells the two apart. The
// directory check proves that no file was created.
TEST_F(StorageJniTest, SaveCplcNullIsRefusedSilently) {
  EXPECT_EQ(Java_com_trel_android_agent_JniUtils_jniSaveCPLC(fake_.env(), nullptr, nullptr), -1);
  EXPECT_THAT(capturedLog(), IsEmpty());
  EXPECT_THAT(entries(directory_), IsEmpty());
}

TEST_F(StorageJniTest, GetCplcGivesNewStringUtfOnlyValidText) {
  // F0 9F 98 80 is one character in standard UTF-8, but modified UTF-8 has no four-byte form and
  // writes such a character as two three-byte surrogates. The valid "47" before it is not kept
  // either: the whole text becomes "".
  writeBytes(uidPath_, {'4', '7', 0xF0, 0x9F, 0x98, 0x80});
  jstring text = Java_com_trel_android_agent_JniUtils_jniGetCPLC(fake_.env(), nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(fake_.textOf(text), "");
  // Looks at what reached NewStringUTF itself, as a real VM may abort on malformed bytes.
  EXPECT_THAT(fake_.newStringTexts(), ElementsAre(""));
  EXPECT_THAT(capturedLog(), ElementsAre(error("CPLC file is not modified UTF-8")));
  EXPECT_TRUE(fake_.nothingLeftBehind({text}));
}

TEST_F(StorageJniTest, StringResultsWithoutMemoryAreNullWithNothingPending) {
  writeBytes(uidPath_, bytesOf("0123456789"));
  // The flag stays set, so both getters below meet the failure.
  fake_.failNewStringUtf = true;
  EXPECT_EQ(Java_com_trel_android_agent_JniUtils_jniGetCPLC(fake_.env(), nullptr), nullptr);
  EXPECT_EQ(Java_com_trel_android_agent_JniUtils_jniGetURL(fake_.env(), nullptr), nullptr);
  EXPECT_TRUE(fake_.nothingLeftBehind());
}

TEST_F(StorageJniTest, ArrayEntriesWithoutAnArrayAreNull) {
  struct Case {
    const char* why;
    jbyteArray (*entry)(JNIEnv*, jclass);
    // Points at a member of the fixture, which outlives the table because the table is local to
    // the test body.
    const std::string* path;  // the file the entry would answer from
    Bytes content;
  };
  const Case cases[] = {
      {"device data: no file is read", Java_com_trel_android_agent_JniUtils_jniGetDaxData,
       &daxPath_, Bytes(42, 7)},
      {"endpoint data", Java_com_trel_android_agent_JniUtils_jniGetUData, &trelPath_,
       bytesOf("https://issuer1.example.net/IssueCard.do")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The content is one the entry would accept, as ArraysAreReturnedFilledAndAlive shows for the
    // same sizes, so null can only be due to the failed array.
    writeBytes(*c.path, c.content);
    FakeJni fake;
    fake.failNewByteArray = true;
    trelHostLogClear();
    EXPECT_EQ(c.entry(fake.env(), nullptr), nullptr);
    EXPECT_THAT(capturedLog(), ElementsAre(error("memory allocation failed!")));
    EXPECT_TRUE(fake.nothingLeftBehind());
  }
}

TEST_F(StorageJniTest, ArraysAreReturnedFilledAndAlive) {
  Bytes dax(42);
  // The bytes run from 0x80 to 0xA9, all different and all negative as jbyte, so a shifted,
  // reordered or wrongly converted copy would not match.
  for (size_t i = 0; i < dax.size(); ++i) dax[i] = static_cast<uint8_t>(0x80 + i);
  writeBytes(daxPath_, dax);
  const Bytes url = bytesOf("https://issuer1.example.net/IssueCard.do");
  writeBytes(trelPath_, url);
  jbyteArray daxArray = Java_com_trel_android_agent_JniUtils_jniGetDaxData(fake_.env(), nullptr);
  jbyteArray urlArray = Java_com_trel_android_agent_JniUtils_jniGetUData(fake_.env(), nullptr);
  ASSERT_NE(daxArray, nullptr);
  ASSERT_NE(urlArray, nullptr);
  EXPECT_TRUE(fake_.isLive(daxArray));
  EXPECT_TRUE(fake_.isLive(urlArray));
  EXPECT_EQ(fake_.bytesOf(daxArray), dax);
  EXPECT_EQ(fake_.bytesOf(urlArray), url);
  EXPECT_THAT(capturedLog(), ElementsAre(info("DONE"), info("DONE")));
  // The two results are named as the references allowed to remain; anything else still held fails
  // the check.
  EXPECT_TRUE(fake_.nothingLeftBehind({daxArray, urlArray}));
}

// The file is one byte short of the 42 that the entry accepts, and the log gives the 41 bytes
// read. Unlike the allocation failure above, the array can be created here, so the call with no
// exceptions at the end proves it was released.
TEST_F(StorageJniTest, DaxDataRefusedDeletesItsArray) {
  writeBytes(daxPath_, Bytes(41, 7));
  EXPECT_EQ(Java_com_trel_android_agent_JniUtils_jniGetDaxData(fake_.env(), nullptr), nullptr);
  EXPECT_THAT(capturedLog(), ElementsAre(error("failed to read 41")));
  EXPECT_TRUE(fake_.nothingLeftBehind());
}

}  // namespace
}  // namespace trel::testing
