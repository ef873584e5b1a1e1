// handleCCM's JNI hygiene, against a fake JNI environment that can fail on demand: every local
// reference it makes is deleted or returned, every array it obtains is released with JNI_ABORT,
// no JNI call is made with an exception pending, and none is left pending when it returns.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "support/fake_jni_env.h"
#include "support/package_encoder.h"
#include "trel_host/captured_log.h"
#include "trelagent_jni.h"

namespace {

using trel::host::capturedLog;
using trel::host::error;
using trel::host::info;
using trel::test::Body;
using trel::test::Bytes;
using trel::test::commandStream;
using trel::test::encodePackage;
using trel::test::sequence;
using trel::testing::FakeJni;

const Bytes kCplc = sequence(42, 0xC0);

Bytes threeCommands() {
  return encodePackage(Body().withScripts(commandStream({{0xA1}, {}, {0xB2, 0xB3}})));
}

class HandleCcmJniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nativeCPLC = nullptr;
    nativeCPLCLen = 0;
    trelHostLogClear();
  }

  jobjectArray handle(const Bytes& package, const Bytes* cplc = nullptr) {
    packageArray = fake.byteArray(package);
    cplcArray = cplc == nullptr ? nullptr : fake.byteArray(*cplc);
    return Java_com_trel_android_agent_JniUtils_handleCCM(
        fake.env(), nullptr, packageArray, static_cast<jint>(package.size()), cplcArray,
        cplc == nullptr ? 0 : static_cast<jint>(cplc->size()));
  }

  // Whatever the outcome: nothing pending, nothing pinned, no reference but the result kept.
  void expectClean(jobjectArray result, const char* why) {
    EXPECT_FALSE(fake.exceptionPending()) << why;
    EXPECT_EQ(fake.callsWhileExceptionPending(), 0) << why;
    EXPECT_EQ(fake.misuses(), 0) << why;
    EXPECT_EQ(fake.elementsHeld(), 0u) << why << ": array elements not released";
    EXPECT_EQ(fake.elementsReleasedWithoutAbort(), 0) << why << ": released without JNI_ABORT";
    const std::set<jobject> expected =
        result == nullptr ? std::set<jobject>{} : std::set<jobject>{result};
    EXPECT_EQ(fake.liveLocals(), expected) << why << ": local references left behind";
  }

  FakeJni fake;
  jbyteArray packageArray = nullptr;
  jbyteArray cplcArray = nullptr;
};

TEST_F(HandleCcmJniTest, ReturnsTheListAndKeepsNoOtherReference) {
  const jobjectArray list = handle(threeCommands(), &kCplc);
  ASSERT_NE(list, nullptr);
  std::vector<std::string> expected(1000, "");
  expected[0] = "A1";
  expected[2] = "B2B3";
  EXPECT_EQ(fake.textsOf(list), expected);
  expectClean(list, "success");
  EXPECT_EQ(fake.elementsAsked().size(), 2u) << "the package and the CPLC, once each";
}

TEST_F(HandleCcmJniTest, AThousandCommandsNeverHoldMoreThanAFewReferences) {
  std::vector<Bytes> values;
  for (int i = 0; i < 1000; ++i) values.push_back({static_cast<uint8_t>(i)});
  const jobjectArray list = handle(encodePackage(Body().withScripts(commandStream(values))));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(fake.textsOf(list)[999], "E7");
  expectClean(list, "1000 commands");
  // The class, the shared "", the list and one command string at a time.
  EXPECT_LE(fake.peakLocals(), 4u);
}

TEST_F(HandleCcmJniTest, JniFailuresGiveNullWithTheExceptionCleared) {
  struct Case {
    const char* why;
    void (*arrange)(FakeJni&);
    std::vector<trel::host::LogLine> lastLines;
  };
  const Case cases[] = {
      {"FindClass fails",
       [](FakeJni& f) { f.failFindClass = true; },
       {error("LCCM allocation failed"), info("JNI, LCCM end: -1")}},
      {"the shared empty string cannot be made",
       [](FakeJni& f) { f.failNewStringUtfCall = 1; },
       {error("LCCM allocation failed"), info("JNI, LCCM end: -1")}},
      {"NewObjectArray fails",
       [](FakeJni& f) { f.failNewObjectArray = true; },
       {error("LCCM allocation failed"), info("JNI, LCCM end: -1")}},
      {"the third command's string cannot be made",
       [](FakeJni& f) { f.failNewStringUtfCall = 4; },
       {info("LCCM SWP"), error("LCCM command store failed : 2"), info("JNI, LCCM end: -1")}},
      {"storing the second command throws",
       [](FakeJni& f) { f.failSetElementIndex = 1; },
       {info("LCCM SWP"), error("LCCM command store failed : 1"), info("JNI, LCCM end: -1")}},
  };
  for (const Case& c : cases) {
    FakeJni f;  // a fresh fake for each case
    trelHostLogClear();
    c.arrange(f);
    const Bytes package = threeCommands();
    const jobjectArray list = Java_com_trel_android_agent_JniUtils_handleCCM(
        f.env(), nullptr, f.byteArray(package), static_cast<jint>(package.size()), nullptr, 0);
    EXPECT_EQ(list, nullptr) << c.why;
    EXPECT_FALSE(f.exceptionPending()) << c.why;
    EXPECT_EQ(f.callsWhileExceptionPending(), 0) << c.why;
    EXPECT_EQ(f.misuses(), 0) << c.why;
    EXPECT_EQ(f.elementsHeld(), 0u) << c.why;
    EXPECT_TRUE(f.liveLocals().empty()) << c.why;
    const auto lines = capturedLog();
    ASSERT_GE(lines.size(), c.lastLines.size()) << c.why;
    EXPECT_EQ(
        std::vector(lines.end() - static_cast<std::ptrdiff_t>(c.lastLines.size()), lines.end()),
        c.lastLines)
        << c.why;
  }
}

TEST_F(HandleCcmJniTest, PackageBytesThatCannotBeObtainedGiveNull) {
  const Bytes package = threeCommands();
  const jbyteArray array = fake.byteArray(package);
  fake.failElementsOf.insert(array);
  const jobjectArray list = Java_com_trel_android_agent_JniUtils_handleCCM(
      fake.env(), nullptr, array, static_cast<jint>(package.size()), nullptr, 0);
  EXPECT_EQ(list, nullptr);
  expectClean(list, "package bytes unavailable");
  EXPECT_THAT(capturedLog(), ::testing::ElementsAre(info("JNI, LCCM start"),
                                                    error("LCCM package bytes not available"),
                                                    info("JNI, LCCM end: -1")));
}

TEST_F(HandleCcmJniTest, CplcBytesThatCannotBeObtainedStoreZeros) {
  const Bytes package = threeCommands();
  const jbyteArray cplc = fake.byteArray(kCplc);
  fake.failElementsOf.insert(cplc);
  const jobjectArray list = Java_com_trel_android_agent_JniUtils_handleCCM(
      fake.env(), nullptr, fake.byteArray(package), static_cast<jint>(package.size()), cplc, 42);
  ASSERT_NE(list, nullptr);
  expectClean(list, "CPLC bytes unavailable");
  ASSERT_NE(nativeCPLC, nullptr);
  EXPECT_EQ(Bytes(nativeCPLC, nativeCPLC + 42), Bytes(42, 0));
  EXPECT_EQ(nativeCPLCLen, 42);
}

TEST_F(HandleCcmJniTest, ArraysAreReleasedWhenTheCoreFails) {
  Bytes package = threeCommands();
  package[0] = 0x1E;
  const jobjectArray list = handle(package, &kCplc);
  EXPECT_EQ(list, nullptr);
  expectClean(list, "wrong version");
  EXPECT_EQ(fake.elementsAsked().size(), 2u);
}

TEST_F(HandleCcmJniTest, ANullPackageArrayIsNeverTouched) {
  const jobjectArray list =
      Java_com_trel_android_agent_JniUtils_handleCCM(fake.env(), nullptr, nullptr, 20, nullptr, 0);
  EXPECT_EQ(list, nullptr);
  expectClean(list, "null package");
  EXPECT_TRUE(fake.elementsAsked().empty());
}

}  // namespace
