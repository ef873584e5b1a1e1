// FakeJni: a JNIEnv with just the functions the JNI entries call, for the cases a real virtual
// machine cannot be made to produce on demand: out of memory on a class, a method, a string, its
// characters, an array, its clone or its elements, or a store into an array that throws. It records
// what the entry left behind (held characters and array elements, local references, a pending
// exception, calls made while one was pending, misuse of the interface), and nothingLeftBehind()
// is the one check of all of it.
#ifndef TREL_TESTS_SUPPORT_FAKE_JNI_ENV_H_
#define TREL_TESTS_SUPPORT_FAKE_JNI_ENV_H_

#include <gtest/gtest.h>
#include <jni.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace trel::testing {

class FakeJni {
 public:
  // Knobs: which calls fail as the VM fails them (a null result, an exception pending).
  bool failFindClass = false;
  bool failGetMethodId = false;
  bool failNewObjectArray = false;
  bool failNewGlobalRef = false;
  bool failClone = false;  // calling Object.clone throws (OutOfMemoryError)
  bool failNewByteArray = false;
  bool failNewStringUtf = false;        // every NewStringUTF call fails
  int failNewStringUtfCall = 0;         // the n-th NewStringUTF call fails (1-based); 0: none
  int failUtfCharsCall = 0;             // the n-th GetStringUTFChars call fails (1-based); 0: none
  int failSetElementIndex = -1;         // SetObjectArrayElement at this index throws; -1: none
  std::set<jbyteArray> failElementsOf;  // GetByteArrayElements and GetByteArrayRegion fail for
                                        // these arrays

  FakeJni() {
    table_.reserved0 = this;
    table_.FindClass = [](JNIEnv* env, const char* name) -> jclass {
      FakeJni& fake = of(env).touch();
      ++fake.findClassCalls_;
      if (fake.failFindClass) return fake.raise<jclass>();
      // The only classes the entries need; asking for another is a fault.
      if (std::strcmp(name, "java/lang/String") != 0 &&
          std::strcmp(name, "java/lang/Object") != 0) {
        ++fake.misuses_;
      }
      return static_cast<jclass>(fake.local(Kind::kClass, name));
    };
    // The only method the entries need is Object.clone; asking for another is a fault.
    table_.GetMethodID = [](JNIEnv* env, jclass type, const char* name,
                            const char* signature) -> jmethodID {
      FakeJni& fake = of(env).touch();
      if (fake.failGetMethodId) return fake.raise<jmethodID>();
      if (fake.object(type)->text != "java/lang/Object" || std::strcmp(name, "clone") != 0 ||
          std::strcmp(signature, "()Ljava/lang/Object;") != 0) {
        ++fake.misuses_;
        return nullptr;
      }
      return fake.cloneMethod();
    };
    // Object.clone of a String[]: a new local array holding the same references.
    table_.CallObjectMethodV = [](JNIEnv* env, jobject object, jmethodID method,
                                  va_list) -> jobject {
      FakeJni& fake = of(env).touch();
      ++fake.cloneCalls_;
      fake.checkRequired_ = true;  // a call into Java: the caller must check for an exception
      if (method != fake.cloneMethod() || fake.object(object)->kind != Kind::kObjectArray) {
        ++fake.misuses_;
        return nullptr;
      }
      if (fake.failClone) return fake.raise<jobject>();
      jobject copy = fake.local(Kind::kObjectArray);
      fake.object(copy)->elements = fake.object(object)->elements;
      return copy;
    };
    table_.GetStringUTFLength = [](JNIEnv* env, jstring s) -> jsize {
      return static_cast<jsize>(of(env).touch().object(s)->text.size());
    };
    table_.GetStringUTFChars = [](JNIEnv* env, jstring s, jboolean* isCopy) -> const char* {
      FakeJni& fake = of(env).touch();
      if (isCopy != nullptr) *isCopy = JNI_TRUE;
      if (++fake.utfCharsCalls_ == fake.failUtfCharsCall) return fake.raise<const char*>();
      const std::string& text = fake.object(s)->text;
      char* copy = new char[text.size() + 1];
      std::memcpy(copy, text.c_str(), text.size() + 1);
      fake.utfCharsHeld_.insert(copy);
      return copy;
    };
    table_.ReleaseStringUTFChars = [](JNIEnv* env, jstring, const char* chars) {
      FakeJni& fake = of(env);
      if (fake.utfCharsHeld_.erase(chars) != 1) {
        ++fake.misuses_;
        return;
      }
      delete[] chars;
    };
    table_.NewStringUTF = [](JNIEnv* env, const char* utf) -> jstring {
      FakeJni& fake = of(env).touch();
      fake.newStringTexts_.emplace_back(utf);
      if (fake.failNewStringUtf ||
          static_cast<int>(fake.newStringTexts_.size()) == fake.failNewStringUtfCall) {
        return fake.raise<jstring>();
      }
      return static_cast<jstring>(fake.local(Kind::kString, utf));
    };
    table_.NewObjectArray = [](JNIEnv* env, jsize length, jclass type,
                               jobject init) -> jobjectArray {
      FakeJni& fake = of(env).touch();
      ++fake.newObjectArrayCalls_;
      if (fake.failNewObjectArray) return fake.raise<jobjectArray>();
      const Object* typeObject = fake.object(type);
      if (typeObject->kind != Kind::kClass || typeObject->text != "java/lang/String") {
        ++fake.misuses_;
      }
      jobject list = fake.local(Kind::kObjectArray);
      fake.object(list)->elements.assign(static_cast<size_t>(length), init);
      return static_cast<jobjectArray>(list);
    };
    table_.SetObjectArrayElement = [](JNIEnv* env, jobjectArray array, jsize index, jobject value) {
      FakeJni& fake = of(env).touch();
      if (index == fake.failSetElementIndex) {
        fake.raise<jobject>();
        return;
      }
      // The entries store only references they just made; a deleted one is a fault.
      if (!fake.isLive(value)) ++fake.misuses_;
      fake.object(array)->elements.at(static_cast<size_t>(index)) = value;
    };
    table_.NewByteArray = [](JNIEnv* env, jsize length) -> jbyteArray {
      FakeJni& fake = of(env).touch();
      if (fake.failNewByteArray) return fake.raise<jbyteArray>();
      jobject array = fake.local(Kind::kByteArray);
      fake.object(array)->bytes.resize(static_cast<size_t>(length));
      return static_cast<jbyteArray>(array);
    };
    table_.SetByteArrayRegion = [](JNIEnv* env, jbyteArray array, jsize start, jsize length,
                                   const jbyte* bytes) {
      std::memcpy(of(env).touch().object(array)->bytes.data() + start, bytes, length);
    };
    table_.GetArrayLength = [](JNIEnv* env, jarray array) -> jsize {
      const Object* o = of(env).touch().object(array);
      return static_cast<jsize>(o->kind == Kind::kObjectArray ? o->elements.size()
                                                              : o->bytes.size());
    };
    table_.GetByteArrayElements = [](JNIEnv* env, jbyteArray array, jboolean* isCopy) -> jbyte* {
      FakeJni& fake = of(env).touch();
      if (isCopy != nullptr) *isCopy = JNI_TRUE;
      fake.elementsAsked_.push_back(array);
      if (fake.failElementsOf.count(array)) return fake.raise<jbyte*>();
      // A copy of exactly the array's size, so a read past it shows under AddressSanitizer.
      const std::vector<uint8_t>& bytes = fake.object(array)->bytes;
      jbyte* copy = new jbyte[std::max<size_t>(bytes.size(), 1)];
      std::memcpy(copy, bytes.data(), bytes.size());
      fake.elementsHeld_[copy] = array;
      return copy;
    };
    table_.GetByteArrayRegion = [](JNIEnv* env, jbyteArray array, jsize start, jsize length,
                                   jbyte* into) {
      FakeJni& fake = of(env).touch();
      fake.elementsAsked_.push_back(array);
      if (fake.failElementsOf.count(array)) {
        fake.raise<jbyte*>();
        return;
      }
      // A region outside the array is what the VM answers with an exception; here it is misuse.
      const std::vector<uint8_t>& bytes = fake.object(array)->bytes;
      if (start < 0 || length < 0 || static_cast<size_t>(start) + length > bytes.size()) {
        ++fake.misuses_;
        return;
      }
      std::memcpy(into, bytes.data() + start, static_cast<size_t>(length));
    };
    table_.ReleaseByteArrayElements = [](JNIEnv* env, jbyteArray array, jbyte* elements,
                                         jint mode) {
      FakeJni& fake = of(env);
      const auto held = fake.elementsHeld_.find(elements);
      if (held == fake.elementsHeld_.end() || held->second != array) {
        ++fake.misuses_;
        return;
      }
      if (mode != JNI_ABORT) ++fake.releasedWithoutAbort_;
      fake.elementsHeld_.erase(held);
      delete[] elements;
    };
    table_.DeleteLocalRef = [](JNIEnv* env, jobject reference) {
      if (of(env).liveLocals_.erase(reference) != 1) ++of(env).misuses_;
    };
    // A global reference is the object's own handle, counted while it is held.
    table_.NewGlobalRef = [](JNIEnv* env, jobject reference) -> jobject {
      FakeJni& fake = of(env).touch();
      if (fake.failNewGlobalRef) return fake.raise<jobject>();
      if (reference == nullptr) return nullptr;
      fake.globals_.insert(reference);
      return reference;
    };
    table_.DeleteGlobalRef = [](JNIEnv* env, jobject reference) {
      FakeJni& fake = of(env);
      const auto held = fake.globals_.find(reference);
      if (held == fake.globals_.end()) {
        ++fake.misuses_;
        return;
      }
      fake.globals_.erase(held);
    };
    table_.ExceptionCheck = [](JNIEnv* env) -> jboolean {
      of(env).checkRequired_ = false;
      return of(env).pending_ ? JNI_TRUE : JNI_FALSE;
    };
    table_.ExceptionClear = [](JNIEnv* env) { of(env).pending_ = false; };
    env_.functions = &table_;
  }
  // What an entry failed to release is freed here, after the test has seen it.
  ~FakeJni() {
    for (const char* chars : utfCharsHeld_) delete[] chars;
    for (const auto& [elements, array] : elementsHeld_) delete[] elements;
  }
  FakeJni(const FakeJni&) = delete;
  FakeJni& operator=(const FakeJni&) = delete;

  JNIEnv* env() { return &env_; }

  // Arguments the caller passes: their references are the caller's, not counted as locals.
  // A Java string holding `utf` (modified UTF-8 bytes).
  jstring string(std::string utf) { return static_cast<jstring>(make(Kind::kString, utf)); }
  // A Java byte[] holding `bytes`.
  jbyteArray byteArray(std::vector<uint8_t> bytes) {
    jobject array = make(Kind::kByteArray);
    object(array)->bytes = std::move(bytes);
    return static_cast<jbyteArray>(array);
  }

  // The contents of a Java string, a byte[] and a String[].
  std::string textOf(jstring s) { return object(s)->text; }
  std::vector<uint8_t> bytesOf(jbyteArray array) { return object(array)->bytes; }
  std::vector<std::string> textsOf(jobjectArray list) {
    std::vector<std::string> texts;
    for (jobject element : object(list)->elements) texts.push_back(object(element)->text);
    return texts;
  }

  // What the entry did. Every array GetByteArrayElements or GetByteArrayRegion was asked for,
  // in order.
  const std::vector<jbyteArray>& elementsAsked() const { return elementsAsked_; }
  // Every text given to NewStringUTF, in order.
  const std::vector<std::string>& newStringTexts() const { return newStringTexts_; }
  // How often FindClass, NewObjectArray and Object.clone were called, and the global references
  // held now (made and not deleted).
  int findClassCalls() const { return findClassCalls_; }
  int newObjectArrayCalls() const { return newObjectArrayCalls_; }
  int cloneCalls() const { return cloneCalls_; }
  size_t globalRefs() const { return globals_.size(); }
  // The most local references the entry held alive at once.
  size_t peakLocals() const { return peakLocals_; }
  // Whether a reference the entry returned is still valid (not deleted before returning).
  bool isLive(jobject reference) const { return liveLocals_.count(reference) != 0; }

  // The one check of what an entry left behind, whatever its outcome: no exception pending, no
  // call made while one was or after a call into Java before checking for one, no misuse of the
  // interface (an unknown class, an array of another type, storing a reference that is not live,
  // deleting one that is not, releasing characters not obtained or elements not obtained from that
  // array), no characters or array elements held, every release with JNI_ABORT, and no local
  // reference alive but the ones it returned (null ones are skipped), each of which must still be
  // alive. Use: EXPECT_TRUE(fake.nothingLeftBehind({list})).
  ::testing::AssertionResult nothingLeftBehind(std::initializer_list<jobject> returned = {}) const {
    std::set<jobject> expected;
    for (jobject reference : returned) {
      if (reference != nullptr) expected.insert(reference);
    }
    std::string faults;
    const auto fault = [&faults](const std::string& what) { faults += "\n  " + what; };
    if (pending_) fault("an exception is pending");
    if (callsWhilePending_ != 0) {
      fault(std::to_string(callsWhilePending_) + " calls made while an exception was pending");
    }
    if (callsUnchecked_ != 0) {
      fault(std::to_string(callsUnchecked_) +
            " calls made after a call into Java without checking for an exception");
    }
    if (misuses_ != 0) fault(std::to_string(misuses_) + " misuses of the interface");
    if (!utfCharsHeld_.empty()) {
      fault(std::to_string(utfCharsHeld_.size()) + " UTF characters not released");
    }
    if (!elementsHeld_.empty()) {
      fault(std::to_string(elementsHeld_.size()) + " array elements not released");
    }
    if (releasedWithoutAbort_ != 0) {
      fault(std::to_string(releasedWithoutAbort_) + " array elements released without JNI_ABORT");
    }
    for (jobject reference : expected) {
      if (!isLive(reference)) fault("a returned reference was deleted");
    }
    size_t leaked = 0;
    for (jobject reference : liveLocals_) leaked += expected.count(reference) == 0 ? 1 : 0;
    if (leaked != 0) fault(std::to_string(leaked) + " local references left behind");
    if (faults.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "left behind:" << faults;
  }

 private:
  enum class Kind { kClass, kString, kByteArray, kObjectArray };
  struct Object {
    Kind kind;
    std::string text;               // kClass: its name; kString: its characters
    std::vector<uint8_t> bytes;     // kByteArray
    std::vector<jobject> elements;  // kObjectArray
  };

  // The fake behind an env; the table's first reserved slot is the VM's own to use.
  static FakeJni& of(JNIEnv* env) { return *static_cast<FakeJni*>(env->functions->reserved0); }

  // Every call but the exception and release functions is a fault while an exception is pending,
  // and after a call into Java until the exception was checked for (as CheckJNI reports it).
  FakeJni& touch() {
    if (pending_) ++callsWhilePending_;
    if (checkRequired_) ++callsUnchecked_;
    return *this;
  }
  template <typename T>
  T raise() {
    pending_ = true;
    return nullptr;
  }
  jobject make(Kind kind, std::string text = {}) {
    objects_.push_back(std::make_unique<Object>(Object{kind, std::move(text), {}, {}}));
    return reinterpret_cast<jobject>(objects_.back().get());
  }
  jobject local(Kind kind, std::string text = {}) {
    jobject reference = make(kind, std::move(text));
    liveLocals_.insert(reference);
    peakLocals_ = std::max(peakLocals_, liveLocals_.size());
    return reference;
  }
  Object* object(jobject reference) { return reinterpret_cast<Object*>(reference); }
  // The ID GetMethodID answers for Object.clone: this fake's own address, opaque to the entries.
  jmethodID cloneMethod() { return reinterpret_cast<jmethodID>(this); }

  JNINativeInterface_ table_{};
  JNIEnv env_{};
  std::vector<std::unique_ptr<Object>> objects_;
  std::set<jobject> liveLocals_;
  std::multiset<jobject> globals_;
  int findClassCalls_ = 0;
  int newObjectArrayCalls_ = 0;
  int cloneCalls_ = 0;
  size_t peakLocals_ = 0;
  std::map<jbyte*, jbyteArray> elementsHeld_;  // elements obtained, by the array they came from
  std::vector<jbyteArray> elementsAsked_;
  std::vector<std::string> newStringTexts_;
  int utfCharsCalls_ = 0;
  std::set<const char*> utfCharsHeld_;  // characters obtained and not released
  int callsWhilePending_ = 0;
  bool checkRequired_ = false;  // a call into Java was made and no ExceptionCheck since
  int callsUnchecked_ = 0;
  int misuses_ = 0;
  int releasedWithoutAbort_ = 0;
  bool pending_ = false;
};

}  // namespace trel::testing

#endif  // TREL_TESTS_SUPPORT_FAKE_JNI_ENV_H_
