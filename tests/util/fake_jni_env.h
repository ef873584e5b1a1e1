// FakeJni: a JNIEnv with just the functions the storage and key entries call, for the cases a
// real virtual machine cannot be made to produce on demand: out of memory on a string's
// characters, on a new array or on a new string. It records what the entry left behind: held
// characters, local references, a pending exception, and calls made while one was pending.
#ifndef TREL_TESTS_UTIL_FAKE_JNI_ENV_H_
#define TREL_TESTS_UTIL_FAKE_JNI_ENV_H_

#include <jni.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace trel::testing {

class FakeJni {
 public:
  // Knobs: which calls fail as a VM out of memory does (null result, exception pending).
  int failUtfCharsCall = 0;  // the n-th GetStringUTFChars call fails (1-based); 0: none
  bool failNewByteArray = false;
  bool failNewStringUtf = false;

  FakeJni() {
    current() = this;
    table_.GetStringUTFLength = [](JNIEnv*, jstring s) -> jsize {
      return static_cast<jsize>(current()->touch()->object(s)->text.size());
    };
    table_.GetStringUTFChars = [](JNIEnv*, jstring s, jboolean* isCopy) -> const char* {
      FakeJni* fake = current()->touch();
      if (isCopy != nullptr) *isCopy = JNI_TRUE;
      if (++fake->utfCharsCalls_ == fake->failUtfCharsCall) return fake->raise<const char*>();
      ++fake->utfCharsHeld_;
      char* copy = new char[fake->object(s)->text.size() + 1];
      std::memcpy(copy, fake->object(s)->text.c_str(), fake->object(s)->text.size() + 1);
      return copy;
    };
    table_.ReleaseStringUTFChars = [](JNIEnv*, jstring, const char* chars) {
      --current()->utfCharsHeld_;
      delete[] chars;
    };
    table_.NewStringUTF = [](JNIEnv*, const char* utf) -> jstring {
      FakeJni* fake = current()->touch();
      fake->newStringTexts.emplace_back(utf);
      if (fake->failNewStringUtf) return fake->raise<jstring>();
      return static_cast<jstring>(fake->local(utf, {}));
    };
    table_.NewByteArray = [](JNIEnv*, jsize length) -> jbyteArray {
      FakeJni* fake = current()->touch();
      if (fake->failNewByteArray) return fake->raise<jbyteArray>();
      return static_cast<jbyteArray>(fake->local({}, std::vector<uint8_t>(length)));
    };
    table_.SetByteArrayRegion = [](JNIEnv*, jbyteArray array, jsize start, jsize length,
                                   const jbyte* bytes) {
      std::memcpy(current()->touch()->object(array)->bytes.data() + start, bytes, length);
    };
    table_.GetArrayLength = [](JNIEnv*, jarray array) -> jsize {
      return static_cast<jsize>(current()->touch()->object(array)->bytes.size());
    };
    table_.DeleteLocalRef = [](JNIEnv*, jobject reference) {
      current()->liveLocals_.erase(reference);
    };
    table_.ExceptionCheck = [](JNIEnv*) -> jboolean { return current()->pending_; };
    table_.ExceptionClear = [](JNIEnv*) { current()->pending_ = false; };
    env_.functions = &table_;
  }
  FakeJni(const FakeJni&) = delete;
  FakeJni& operator=(const FakeJni&) = delete;
  ~FakeJni() { current() = nullptr; }

  JNIEnv* env() { return &env_; }

  // A Java string argument holding `utf` (modified UTF-8 bytes); owned by the fake.
  jstring string(std::string utf) { return static_cast<jstring>(make(std::move(utf), {})); }

  std::string textOf(jstring s) { return object(s)->text; }
  std::vector<uint8_t> bytesOf(jbyteArray array) { return object(array)->bytes; }

  // What the entry left behind.
  bool exceptionPending() const { return pending_; }
  int utfCharsHeld() const { return utfCharsHeld_; }
  int callsWhileExceptionPending() const { return callsWhilePending_; }
  // Local references the entry made and neither deleted nor returned (`returned` may be null).
  size_t leakedLocals(jobject returned) const {
    return liveLocals_.size() - (returned != nullptr && liveLocals_.count(returned) ? 1 : 0);
  }
  // Whether a reference the entry returned is still valid (not deleted before returning).
  bool isLive(jobject reference) const { return liveLocals_.count(reference) != 0; }
  std::vector<std::string> newStringTexts;  // every text given to NewStringUTF

 private:
  struct Object {
    std::string text;
    std::vector<uint8_t> bytes;
  };

  static FakeJni*& current() {
    static FakeJni* instance = nullptr;
    return instance;
  }

  // Every call but the exception and release functions is a fault while an exception is pending.
  FakeJni* touch() {
    if (pending_) ++callsWhilePending_;
    return this;
  }
  template <typename T>
  T raise() {
    pending_ = true;
    return nullptr;
  }
  jobject make(std::string text, std::vector<uint8_t> bytes) {
    objects_.push_back(std::make_unique<Object>(Object{std::move(text), std::move(bytes)}));
    return reinterpret_cast<jobject>(objects_.back().get());
  }
  jobject local(std::string text, std::vector<uint8_t> bytes) {
    jobject reference = make(std::move(text), std::move(bytes));
    liveLocals_.insert(reference);
    return reference;
  }
  Object* object(jobject reference) { return reinterpret_cast<Object*>(reference); }

  JNINativeInterface_ table_{};
  JNIEnv env_{};
  std::vector<std::unique_ptr<Object>> objects_;
  std::set<jobject> liveLocals_;
  int utfCharsCalls_ = 0;
  int utfCharsHeld_ = 0;
  int callsWhilePending_ = 0;
  bool pending_ = false;
};

}  // namespace trel::testing

#endif  // TREL_TESTS_UTIL_FAKE_JNI_ENV_H_
