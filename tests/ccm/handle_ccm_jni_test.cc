// handleCCM's JNI hygiene, against a fake JNI environment that can fail on demand: every local
// reference it makes is deleted or returned, every array it obtains is released with JNI_ABORT,
// no JNI call is made with an exception pending, and none is left pending when it returns.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ccm/package_encoder.h"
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

// ---- The fake environment -------------------------------------------------------------------

struct FakeObject {
  // A jobject of the fake is the address of one of these structs, whatever its Java type; kind
  // tells which of the fields below carries a meaning.
  enum class Kind { kClass, kString, kStringArray, kByteArray } kind;
  std::string text;                   // kClass: its name; kString: its characters
  // Plain pointers without ownership: the objects belong to FakeJvm::objects_, so an entry stays
  // readable after the library has deleted its local reference.
  std::vector<FakeObject*> elements;  // kStringArray
  Bytes bytes;                        // kByteArray
};

// The JNI functions below are static and receive just a JNIEnv*, so they reach the fake's state
// through current_. A table entry that the constructor leaves unset is null; library code that
// begins to call another JNI function needs an entry here first.
class FakeJvm {
 public:
  FakeJvm() {
    table_.FindClass = &findClass;
    table_.NewStringUTF = &newStringUtf;
    table_.NewObjectArray = &newObjectArray;
    table_.SetObjectArrayElement = &setObjectArrayElement;
    table_.GetArrayLength = &getArrayLength;
    table_.GetByteArrayElements = &getByteArrayElements;
    table_.ReleaseByteArrayElements = &releaseByteArrayElements;
    table_.ExceptionCheck = &exceptionCheck;
    table_.ExceptionClear = &exceptionClear;
    table_.DeleteLocalRef = &deleteLocalRef;
    // In C++ the member functions of JNIEnv forward through this pointer. It points into this very
    // object, so a copied fake would still call through the original's table.
    env_.functions = &table_;
    // Remembering the outer fake lets a test create a second one while the fixture's is alive;
    // calls then act on the newer fake until it is destroyed.
    previous_ = std::exchange(current_, this);
  }
  // Fakes must die in the reverse order of their creation, as scoped objects do, or current_ would
  // end up pointing at a dead one.
  ~FakeJvm() { current_ = previous_; }
  FakeJvm(const FakeJvm&) = delete;
  FakeJvm& operator=(const FakeJvm&) = delete;

  JNIEnv* env() { return &env_; }

  // A byte[] the caller passes (its reference is the caller's, not counted as the library's).
  jbyteArray byteArray(const Bytes& bytes) {
    // Nothing is added to liveRefs, so deleting this reference would be counted as a violation by
    // deleteLocalRef.
    objects_.push_back(
        std::make_unique<FakeObject>(FakeObject{FakeObject::Kind::kByteArray, {}, {}, bytes}));
    // The unique_ptr keeps the object at a fixed address, so the reference survives growth of the
    // vector.
    return reinterpret_cast<jbyteArray>(objects_.back().get());
  }

  // Failures to simulate.
  bool findClassFails = false;
  bool newObjectArrayFails = false;
  // The default -1 matches no call, because newStrings counts up from 0.
  int newStringFailsAt = -1;                 // the n-th NewStringUTF call (from 0) fails
  int setElementFailsAt = -1;                // SetObjectArrayElement at this index throws
  // Holding object addresses instead of one flag lets a single array fail while another is served
  // in the same call.
  std::set<const FakeObject*> elementsFail;  // GetByteArrayElements fails for these arrays

  // What the library did.
  int violations = 0;    // JNI calls made with an exception pending, or misuse
  bool pending = false;  // an exception is pending
  // Counts attempts, the failing one included, and so numbers the calls for newStringFailsAt.
  int newStrings = 0;
  std::set<FakeObject*> liveRefs;  // local references made and not deleted
  size_t peakRefs = 0;
  // Keyed by the address handed out, so a release can be matched with the array the elements came
  // from.
  std::map<jbyte*, const FakeObject*> pinned;  // elements obtained and not released
  int releasedWithOtherMode = 0;
  // Filled before a simulated failure is decided, so refused requests appear here too.
  std::vector<const FakeObject*> elementsAsked;

  const FakeObject* object(jobject ref) const { return reinterpret_cast<FakeObject*>(ref); }

  // The texts of a returned command list.
  std::vector<std::string> texts(jobjectArray list) const {
    // Each entry must be non-null, since its text is read without a check; entries that still hold
    // the list's initial element give that element's text.
    std::vector<std::string> out;
    for (const FakeObject* e : object(list)->elements) out.push_back(e->text);
    return out;
  }

 private:
  jobject newRef(FakeObject::Kind kind, std::string text = {}) {
    objects_.push_back(std::make_unique<FakeObject>(FakeObject{kind, std::move(text), {}, {}}));
    FakeObject* made = objects_.back().get();
    liveRefs.insert(made);
    // The peak is updated at creation, because deleting a reference can never raise it.
    peakRefs = std::max(peakRefs, liveRefs.size());
    return reinterpret_cast<jobject>(made);
  }
  // Every call but the exception functions and releases must come with nothing pending.
  void enter() {
    // The call is counted but still carried out, so the library runs on to its end and the test
    // can report the total.
    if (pending) ++violations;
  }
  jobject fail() {
    // As in real JNI, failure is a null result together with a pending exception; the library has
    // to clear it before its next ordinary call.
    pending = true;
    return nullptr;
  }

  static jclass JNICALL findClass(JNIEnv*, const char* name) {
    current_->enter();
    if (current_->findClassFails) return static_cast<jclass>(current_->fail());
    // String is the one class the command list needs, so a lookup of another name counts as
    // misuse.
    if (std::strcmp(name, "java/lang/String") != 0) ++current_->violations;
    return static_cast<jclass>(current_->newRef(FakeObject::Kind::kClass, name));
  }
  static jstring JNICALL newStringUtf(JNIEnv*, const char* utf) {
    current_->enter();
    // The counter is raised on each attempt, after the comparison. With newStringFailsAt = 3,
    // calls 0, 1 and 2 succeed and the fourth fails.
    if (current_->newStrings++ == current_->newStringFailsAt) {
      return static_cast<jstring>(current_->fail());
    }
    return static_cast<jstring>(current_->newRef(FakeObject::Kind::kString, utf));
  }
  static jobjectArray JNICALL newObjectArray(JNIEnv*, jsize length, jclass type, jobject init) {
    current_->enter();
    if (current_->newObjectArrayFails) return static_cast<jobjectArray>(current_->fail());
    const FakeObject* typeObject = current_->object(type);
    if (typeObject->kind != FakeObject::Kind::kClass || typeObject->text != "java/lang/String") {
      ++current_->violations;
    }
    auto* list = reinterpret_cast<FakeObject*>(current_->newRef(FakeObject::Kind::kStringArray));
    // The slots share the one initial object, so a list of 1000 entries costs no further
    // references.
    list->elements.assign(static_cast<size_t>(length), reinterpret_cast<FakeObject*>(init));
    return reinterpret_cast<jobjectArray>(list);
  }
  static void JNICALL setObjectArrayElement(JNIEnv*, jobjectArray array, jsize index,
                                            jobject value) {
    current_->enter();
    auto* list = reinterpret_cast<FakeObject*>(array);
    // The slot keeps its former value when the store throws, and the function has no result, so
    // the library can learn of the failure just by checking for an exception.
    if (index == current_->setElementFailsAt) {
      current_->fail();
      return;
    }
    // The value must still be a live local reference: deleting a string before storing it, or
    // storing null, counts as a violation.
    if (!current_->liveRefs.count(reinterpret_cast<FakeObject*>(value))) ++current_->violations;
    // at() throws for an index outside the list instead of writing past its end.
    list->elements.at(static_cast<size_t>(index)) = reinterpret_cast<FakeObject*>(value);
  }
  static jsize JNICALL getArrayLength(JNIEnv*, jarray array) {
    current_->enter();
    // The length comes from the bytes field, so it is meaningful for byte arrays; a string array
    // would report 0.
    return static_cast<jsize>(current_->object(array)->bytes.size());
  }
  static jbyte* JNICALL getByteArrayElements(JNIEnv*, jbyteArray array, jboolean*) {
    current_->enter();
    const FakeObject* bytes = current_->object(array);
    current_->elementsAsked.push_back(bytes);
    if (current_->elementsFail.count(bytes)) {
      current_->fail();
      return nullptr;
    }
    // A copy of exactly the array's size, so a read past it shows under AddressSanitizer.
    auto* copy = new jbyte[std::max<size_t>(bytes->bytes.size(), 1)];
    // For an empty array this copies nothing, but the one-byte buffer still gives a non-null
    // address to record in pinned.
    std::memcpy(copy, bytes->bytes.data(), bytes->bytes.size());
    current_->pinned[copy] = bytes;
    return copy;
  }
  static void JNICALL releaseByteArrayElements(JNIEnv*, jbyteArray array, jbyte* elements,
                                               jint mode) {
    // There is no enter() here, because JNI allows a release while an exception is pending. An
    // address that was never handed out, was already released, or belongs to a different array is
    // a violation and nothing is freed.
    const auto entry = current_->pinned.find(elements);
    if (entry == current_->pinned.end() || entry->second != current_->object(array)) {
      ++current_->violations;
      return;
    }
    // JNI_ABORT frees the buffer without copying back, which fits arrays that are only read; 0 or
    // JNI_COMMIT would write to the caller's array.
    if (mode != JNI_ABORT) ++current_->releasedWithOtherMode;
    current_->pinned.erase(entry);
    delete[] elements;
  }
  static jboolean JNICALL exceptionCheck(JNIEnv*) {
    return current_->pending ? JNI_TRUE : JNI_FALSE;
  }
  static void JNICALL exceptionClear(JNIEnv*) { current_->pending = false; }
  static void JNICALL deleteLocalRef(JNIEnv*, jobject ref) {
    // erase() gives 0 for a reference deleted twice, for null and for an array made by byteArray,
    // and each of these counts as a violation.
    if (current_->liveRefs.erase(reinterpret_cast<FakeObject*>(ref)) != 1) ++current_->violations;
  }

  static inline FakeJvm* current_ = nullptr;  // the innermost fake alive
  FakeJvm* previous_ = nullptr;
  JNINativeInterface_ table_{};
  JNIEnv env_{};
  // Owns the objects until the fake is destroyed, so a returned list must be read while its fake
  // is alive.
  std::vector<std::unique_ptr<FakeObject>> objects_;
};

// ---- Tests ----------------------------------------------------------------------------------

const Bytes kCplc = sequence(42, 0xC0);

// The list made from this package starts "A1", "", "B2B3"; the empty second command lets the tests
// tell a skipped command from an empty one.
Bytes threeCommands() {
  return encodePackage(Body().withScripts(commandStream({{0xA1}, {}, {0xB2, 0xB3}})));
}

class HandleCcmJniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The CPLC record is global and outlives a call, so without this reset a test would start with
    // the record of the one before it.
    nativeCPLC = nullptr;
    nativeCPLCLen = 0;
    trelHostLogClear();
  }

  jobjectArray handle(const Bytes& package, const Bytes* cplc = nullptr) {
    packageArray = jvm.byteArray(package);
    // Without a CPLC the library gets a null array and length 0, the way a caller says it has
    // none.
    cplcArray = cplc == nullptr ? nullptr : jvm.byteArray(*cplc);
    return Java_com_trel_android_agent_JniUtils_handleCCM(
        jvm.env(), nullptr, packageArray, static_cast<jint>(package.size()), cplcArray,
        cplc == nullptr ? 0 : static_cast<jint>(cplc->size()));
  }

  // Whatever the outcome: nothing pending, nothing pinned, no reference but the result kept.
  void expectClean(jobjectArray result, const char* why) {
    EXPECT_FALSE(jvm.pending) << why;
    EXPECT_EQ(jvm.violations, 0) << why;
    EXPECT_TRUE(jvm.pinned.empty()) << why << ": array elements not released";
    EXPECT_EQ(jvm.releasedWithOtherMode, 0) << why << ": released without JNI_ABORT";
    // The set compares identities, not a count: on success the one live reference must be the
    // returned list itself, and on failure there must be none.
    const std::set<FakeObject*> expected =
        result == nullptr ? std::set<FakeObject*>{}
                          : std::set<FakeObject*>{reinterpret_cast<FakeObject*>(result)};
    EXPECT_EQ(jvm.liveRefs, expected) << why << ": local references left behind";
  }

  FakeJvm jvm;
  jbyteArray packageArray = nullptr;
  jbyteArray cplcArray = nullptr;
};

TEST_F(HandleCcmJniTest, ReturnsTheListAndKeepsNoOtherReference) {
  const jobjectArray list = handle(threeCommands(), &kCplc);
  ASSERT_NE(list, nullptr);
  // The list has 1000 entries however few commands the package holds; the unused ones are empty
  // strings.
  std::vector<std::string> expected(1000, "");
  expected[0] = "A1";
  expected[2] = "B2B3";
  EXPECT_EQ(jvm.texts(list), expected);
  expectClean(list, "success");
  EXPECT_EQ(jvm.elementsAsked.size(), 2u) << "the package and the CPLC, once each";
}

TEST_F(HandleCcmJniTest, AThousandCommandsNeverHoldMoreThanAFewReferences) {
  std::vector<Bytes> values;
  // The value is the index modulo 256, so the last command, 999, becomes 999 - 768 = 231, which is
  // E7 in hex.
  for (int i = 0; i < 1000; ++i) values.push_back({static_cast<uint8_t>(i)});
  const jobjectArray list = handle(encodePackage(Body().withScripts(commandStream(values))));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(jvm.texts(list)[999], "E7");
  expectClean(list, "1000 commands");
  // The class, the shared "", the list and one command string at a time.
  EXPECT_LE(jvm.peakRefs, 4u);
}

TEST_F(HandleCcmJniTest, JniFailuresGiveNullWithTheExceptionCleared) {
  struct Case {
    const char* why;
    // A plain function pointer is enough because the lambdas in the table capture nothing; each
    // sets one failure on the fake it is given.
    void (*arrange)(FakeJvm&);
    std::vector<trel::host::LogLine> lastLines;
  };
  // String call 0 makes the shared empty string, so commands 0, 1 and 2 use calls 1, 2 and 3.
  // Failing call 3 therefore reports command 2, which also shows that the empty second command
  // asks for a string of its own.
  const Case cases[] = {
      {"FindClass fails",
       [](FakeJvm& j) { j.findClassFails = true; },
       {error("LCCM allocation failed"), info("JNI, LCCM end: -1")}},
      {"the shared empty string cannot be made",
       [](FakeJvm& j) { j.newStringFailsAt = 0; },
       {error("LCCM allocation failed"), info("JNI, LCCM end: -1")}},
      {"NewObjectArray fails",
       [](FakeJvm& j) { j.newObjectArrayFails = true; },
       {error("LCCM allocation failed"), info("JNI, LCCM end: -1")}},
      {"the third command's string cannot be made",
       [](FakeJvm& j) { j.newStringFailsAt = 3; },
       {info("LCCM SWP"), error("LCCM command store failed : 2"), info("JNI, LCCM end: -1")}},
      {"storing the second command throws",
       [](FakeJvm& j) { j.setElementFailsAt = 1; },
       {info("LCCM SWP"), error("LCCM command store failed : 1"), info("JNI, LCCM end: -1")}},
  };
  for (const Case& c : cases) {
    // While this fake lives, current_ points at it and not at the fixture's jvm, so the checks
    // below must read j.
    FakeJvm j;  // a fresh fake for each case
    trelHostLogClear();
    c.arrange(j);
    const Bytes package = threeCommands();
    const jobjectArray list = Java_com_trel_android_agent_JniUtils_handleCCM(
        j.env(), nullptr, j.byteArray(package), static_cast<jint>(package.size()), nullptr, 0);
    EXPECT_EQ(list, nullptr) << c.why;
    EXPECT_FALSE(j.pending) << c.why;
    EXPECT_EQ(j.violations, 0) << c.why;
    EXPECT_TRUE(j.pinned.empty()) << c.why;
    EXPECT_TRUE(j.liveRefs.empty()) << c.why;
    const auto lines = capturedLog();
    // Without this check a log shorter than expected would put the iterator below before the
    // beginning of the vector.
    ASSERT_GE(lines.size(), c.lastLines.size()) << c.why;
    EXPECT_EQ(
        std::vector(lines.end() - static_cast<std::ptrdiff_t>(c.lastLines.size()), lines.end()),
        c.lastLines)
        << c.why;
  }
}

TEST_F(HandleCcmJniTest, PackageBytesThatCannotBeObtainedGiveNull) {
  const Bytes package = threeCommands();
  const jbyteArray array = jvm.byteArray(package);
  // The failure is tied to this array's identity and has to be set before the call.
  jvm.elementsFail.insert(jvm.object(array));
  const jobjectArray list = Java_com_trel_android_agent_JniUtils_handleCCM(
      jvm.env(), nullptr, array, static_cast<jint>(package.size()), nullptr, 0);
  EXPECT_EQ(list, nullptr);
  expectClean(list, "package bytes unavailable");
  EXPECT_THAT(capturedLog(), ::testing::ElementsAre(info("JNI, LCCM start"),
                                                    error("LCCM package bytes not available"),
                                                    info("JNI, LCCM end: -1")));
}

TEST_F(HandleCcmJniTest, CplcBytesThatCannotBeObtainedStoreZeros) {
  const Bytes package = threeCommands();
  const jbyteArray cplc = jvm.byteArray(kCplc);
  jvm.elementsFail.insert(jvm.object(cplc));
  const jobjectArray list = Java_com_trel_android_agent_JniUtils_handleCCM(
      jvm.env(), nullptr, jvm.byteArray(package), static_cast<jint>(package.size()), cplc, 42);
  ASSERT_NE(list, nullptr);
  expectClean(list, "CPLC bytes unavailable");
  ASSERT_NE(nativeCPLC, nullptr);
  EXPECT_EQ(Bytes(nativeCPLC, nativeCPLC + 42), Bytes(42, 0));
  EXPECT_EQ(nativeCPLCLen, 42);
}

// The first byte is the version, 1F in a good package. With 1E the core refuses the package after
// both arrays were obtained, so this path has two releases to make on failure.
TEST_F(HandleCcmJniTest, ArraysAreReleasedWhenTheCoreFails) {
  Bytes package = threeCommands();
  package[0] = 0x1E;
  const jobjectArray list = handle(package, &kCplc);
  EXPECT_EQ(list, nullptr);
  expectClean(list, "wrong version");
  EXPECT_EQ(jvm.elementsAsked.size(), 2u);
}

// The length 20 is plausible on its own, so it is the null array that must end the call, before
// its elements are asked for.
TEST_F(HandleCcmJniTest, ANullPackageArrayIsNeverTouched) {
  const jobjectArray list =
      Java_com_trel_android_agent_JniUtils_handleCCM(jvm.env(), nullptr, nullptr, 20, nullptr, 0);
  EXPECT_EQ(list, nullptr);
  expectClean(list, "null package");
  EXPECT_TRUE(jvm.elementsAsked.empty());
}

}  // namespace
