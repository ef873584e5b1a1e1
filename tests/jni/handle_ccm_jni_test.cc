// handleCCM's JNI hygiene, against a fake JNI environment that can fail on demand: every local
// reference it makes is deleted or returned, every array it obtains is released with JNI_ABORT,
// no JNI call is made with an exception pending, and none is left pending when it returns.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "jni/command_list.h"
#include "package/cplc_record.h"
#include "support/fake_jni_env.h"
#include "support/package_encoder.h"
#include "trel_host/captured_log.h"
#include "trelagent_jni.h"

namespace {

using trel::host::capturedLog;
using trel::host::error;
using trel::host::info;
using trel::testing::Body;
using trel::testing::Bytes;
using trel::testing::commandStream;
using trel::testing::encodePackage;
using trel::testing::FakeJni;
using trel::testing::sequence;

const Bytes kCplc = sequence(42, 0xC0);

// The empty middle command matters: it gives "" at index 1 of the list and still costs a
// NewStringUTF call, which the numbering of the failures further down relies on.
Bytes threeCommands() {
  return encodePackage(Body().withScripts(commandStream({{0xA1}, {}, {0xB2, 0xB3}})));
}

class HandleCcmJniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trel::resetCplcRecordForTesting();
    trel::forgetCommandListTemplateForTesting();
    trelHostLogClear();
  }

  // Makes new arrays for each call and remembers them in the members. Without a CPLC it passes a
  // null array and length 0.
  jobjectArray handle(const Bytes& package, const Bytes* cplc = nullptr) {
    packageArray = fake.byteArray(package);
    cplcArray = cplc == nullptr ? nullptr : fake.byteArray(*cplc);
    return Java_com_trel_android_agent_JniUtils_handleCCM(
        fake.env(), nullptr, packageArray, static_cast<jint>(package.size()), cplcArray,
        cplc == nullptr ? 0 : static_cast<jint>(cplc->size()));
  }

  FakeJni fake;
  jbyteArray packageArray = nullptr;
  jbyteArray cplcArray = nullptr;
};

TEST_F(HandleCcmJniTest, ReturnsTheListAndKeepsNoOtherReference) {
  const jobjectArray list = handle(threeCommands(), &kCplc);
  ASSERT_NE(list, nullptr);
  // The list has 1000 entries however few commands came: here three commands take indexes 0 to 2
  // and the rest are empty strings.
  std::vector<std::string> expected(1000, "");
  expected[0] = "A1";
  expected[2] = "B2B3";
  EXPECT_EQ(fake.textsOf(list), expected);
  EXPECT_TRUE(fake.nothingLeftBehind({list}));
  EXPECT_EQ(fake.elementsAsked().size(), 2u) << "the package and the CPLC, once each";
}

TEST_F(HandleCcmJniTest, AThousandCommandsNeverHoldMoreThanAFewReferences) {
  std::vector<Bytes> values;
  for (int i = 0; i < 1000; ++i) values.push_back({static_cast<uint8_t>(i)});
  const jobjectArray list = handle(encodePackage(Body().withScripts(commandStream(values))));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(fake.textsOf(list)[999], "E7");
  EXPECT_TRUE(fake.nothingLeftBehind({list}));
  // The two classes, "" and the template while the template is made; then the list and one
  // command string at a time.
  EXPECT_LE(fake.peakLocals(), 4u);
}

TEST_F(HandleCcmJniTest, TheTemplateIsMadeOnceAndEveryCallGetsAListOfItsOwn) {
  // No empty command: the only "" made is the template's.
  const Bytes package = encodePackage(Body().withScripts(commandStream({{0xA1}, {0xB2}})));
  for (int call = 0; call < 3; ++call) {
    const jobjectArray list = handle(package);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(fake.textsOf(list)[1], "B2");
    EXPECT_EQ(fake.textsOf(list)[999], "");
    EXPECT_TRUE(fake.nothingLeftBehind({list}));
    // The caller writes into its list; the next call's list must not show it.
    const jstring mine = fake.env()->NewStringUTF("mine");
    fake.env()->SetObjectArrayElement(list, 999, mine);
    fake.env()->DeleteLocalRef(mine);
    fake.env()->DeleteLocalRef(list);
  }
  EXPECT_EQ(fake.findClassCalls(), 2) << "java/lang/String and java/lang/Object, once";
  EXPECT_EQ(fake.newObjectArrayCalls(), 1) << "the template";
  EXPECT_EQ(fake.cloneCalls(), 3) << "one clone a call";
  EXPECT_EQ(std::count(fake.newStringTexts().begin(), fake.newStringTexts().end(), ""), 1);
  EXPECT_EQ(fake.globalRefs(), 1u) << "the template, kept";
}

TEST_F(HandleCcmJniTest, ACallThatCannotMakeItsListKeepsNothingNewAndTheNextTriesAgain) {
  struct Case {
    const char* why;
    bool FakeJni::*fails;
    int newObjectArrayCalls;  // after the failed call and the one that succeeds
    size_t keptAfterFailure;  // global references held after the failed call
  };
  const Case cases[] = {
      {"FindClass fails", &FakeJni::failFindClass, 1, 0},
      {"GetMethodID fails", &FakeJni::failGetMethodId, 1, 0},
      {"NewObjectArray fails", &FakeJni::failNewObjectArray, 2, 0},
      {"NewGlobalRef fails", &FakeJni::failNewGlobalRef, 2, 0},
      {"the clone fails: the template made stays", &FakeJni::failClone, 1, 1},
  };
  const Bytes package = threeCommands();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeJni f;
    trel::forgetCommandListTemplateForTesting();
    trelHostLogClear();
    const auto call = [&] {
      return Java_com_trel_android_agent_JniUtils_handleCCM(
          f.env(), nullptr, f.byteArray(package), static_cast<jint>(package.size()), nullptr, 0);
    };
    f.*c.fails = true;
    EXPECT_EQ(call(), nullptr);
    EXPECT_TRUE(f.nothingLeftBehind());
    EXPECT_EQ(f.globalRefs(), c.keptAfterFailure);
    EXPECT_THAT(capturedLog(),
                ::testing::ElementsAre(error("LCCM allocation failed"), info("JNI, LCCM end: -1")));
    f.*c.fails = false;
    const jobjectArray list = call();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(f.textsOf(list)[0], "A1");
    EXPECT_TRUE(f.nothingLeftBehind({list}));
    EXPECT_EQ(f.globalRefs(), 1u);
    EXPECT_EQ(f.newObjectArrayCalls(), c.newObjectArrayCalls);
  }
  trel::forgetCommandListTemplateForTesting();
}

TEST_F(HandleCcmJniTest, JniFailuresGiveNullWithTheExceptionCleared) {
  struct Case {
    const char* why;
    void (*arrange)(FakeJni&);
    std::vector<trel::host::LogLine> lastLines;
  };
  // The NewStringUTF calls: the template's "", then one per command: "A1", "", "B2B3".
  const Case cases[] = {
      {"the template's empty string cannot be made",
       [](FakeJni& f) { f.failNewStringUtfCall = 1; },
       {error("LCCM allocation failed"), info("JNI, LCCM end: -1")}},
      {"the third command's string cannot be made",
       [](FakeJni& f) { f.failNewStringUtfCall = 4; },
       {info("LCCM SWP"), error("LCCM command store failed : 2"), info("JNI, LCCM end: -1")}},
      // A store is checked once, after the last: a VM never throws from storing a String into a
      // String[] below its length, so only the last store is made to throw here (the fake would
      // count the calls that follow one that threw).
      {"storing the last command throws",
       [](FakeJni& f) { f.failSetElementIndex = 2; },
       {info("LCCM SWP"), error("LCCM command store failed : 2"), info("JNI, LCCM end: -1")}},
  };
  for (const Case& c : cases) {
    FakeJni f;  // a fresh fake for each case
    trel::forgetCommandListTemplateForTesting();
    trelHostLogClear();
    c.arrange(f);
    const Bytes package = threeCommands();
    const jobjectArray list = Java_com_trel_android_agent_JniUtils_handleCCM(
        f.env(), nullptr, f.byteArray(package), static_cast<jint>(package.size()), nullptr, 0);
    EXPECT_EQ(list, nullptr) << c.why;
    EXPECT_TRUE(f.nothingLeftBehind()) << c.why;
    const auto lines = capturedLog();
    ASSERT_GE(lines.size(), c.lastLines.size()) << c.why;
    EXPECT_EQ(
        std::vector(lines.end() - static_cast<std::ptrdiff_t>(c.lastLines.size()), lines.end()),
        c.lastLines)
        << c.why;
  }
}

TEST_F(HandleCcmJniTest, ArraysTheVmCannotServeAreNeverRead) {
  struct Case {
    const char* why;
    bool nullPackage = false;  // a null package array, with a packageLength of 20
    bool failPackage = false;  // the package's elements cannot be obtained
    bool failCplc = false;     // a 42-byte CPLC array whose elements cannot be obtained
    bool listed = false;       // handleCCM answers the command list
    size_t asked = 0;          // arrays GetByteArrayRegion is asked for
    std::vector<trel::host::LogLine> log = {};  // the whole log; not checked when empty
    bool emptyRecord = false;                   // the record stays empty: null and 0
  };
  const Case cases[] = {
      {.why = "package bytes unavailable",
       .failPackage = true,
       .asked = 1,
       .log = {info("JNI, LCCM start"), error("LCCM package bytes not available"),
               info("JNI, LCCM end: -1")}},
      {.why = "CPLC bytes unavailable: the record stays as it was",
       .failCplc = true,
       .listed = true,
       .asked = 2,
       .emptyRecord = true},
      {.why = "null package: never touched", .nullPackage = true, .asked = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeJni f;  // a fresh fake for each case
    trel::forgetCommandListTemplateForTesting();
    trel::resetCplcRecordForTesting();
    trelHostLogClear();
    const Bytes package = threeCommands();
    const jbyteArray packageArg = c.nullPackage ? nullptr : f.byteArray(package);
    if (c.failPackage) f.failElementsOf.insert(packageArg);
    const jbyteArray cplcArg = c.failCplc ? f.byteArray(kCplc) : nullptr;
    if (c.failCplc) f.failElementsOf.insert(cplcArg);
    const jobjectArray list = Java_com_trel_android_agent_JniUtils_handleCCM(
        f.env(), nullptr, packageArg, c.nullPackage ? 20 : static_cast<jint>(package.size()),
        cplcArg, c.failCplc ? 42 : 0);
    EXPECT_EQ(list != nullptr, c.listed);
    EXPECT_TRUE(f.nothingLeftBehind({list}));
    EXPECT_EQ(f.elementsAsked().size(), c.asked);
    if (!c.log.empty()) {
      EXPECT_THAT(capturedLog(), ::testing::ElementsAreArray(c.log));
    }
    if (c.emptyRecord) {
      EXPECT_EQ(nativeCPLC, nullptr);
      EXPECT_EQ(nativeCPLCLen, 0);
    }
  }
}

TEST_F(HandleCcmJniTest, CplcBytesThatCannotBeObtainedLeaveTheEarlierRecord) {
  const Bytes package = threeCommands();
  const jobjectArray first = handle(package, &kCplc);
  ASSERT_NE(first, nullptr);
  fake.env()->DeleteLocalRef(first);
  // The failing array has other bytes than kCplc and is passed with length 50 instead of 42, so a
  // change to the record's bytes or to its length alone would show in the last checks.
  const jbyteArray cplc = fake.byteArray(sequence(42, 0x00));
  fake.failElementsOf.insert(cplc);
  trelHostLogClear();
  const jobjectArray list = Java_com_trel_android_agent_JniUtils_handleCCM(
      fake.env(), nullptr, fake.byteArray(package), static_cast<jint>(package.size()), cplc, 50);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(fake.nothingLeftBehind({list}));
  const auto lines = capturedLog();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], error("LCCM CPLC bytes not available"));
  ASSERT_NE(nativeCPLC, nullptr);
  EXPECT_EQ(Bytes(nativeCPLC, nativeCPLC + 42), kCplc);
  EXPECT_EQ(nativeCPLCLen, 42);
}

TEST_F(HandleCcmJniTest, ArraysAreReleasedWhenTheCoreFails) {
  Bytes package = threeCommands();
  package[0] = 0x1E;
  // The changed first byte makes the call fail only after both arrays were obtained, hence the two
  // requests below: the failing path has both to release.
  const jobjectArray list = handle(package, &kCplc);
  EXPECT_EQ(list, nullptr);
  EXPECT_TRUE(fake.nothingLeftBehind());
  EXPECT_EQ(fake.elementsAsked().size(), 2u);
}

}  // namespace
