// Scope guards for what a JNI entry obtains from the virtual machine. Each is move-only, has no
// default constructor, and releases exactly what it holds when it goes out of scope, so an entry
// with several exits never repeats its cleanup.
#ifndef TREL_SRC_JNI_SCOPED_JNI_H_
#define TREL_SRC_JNI_SCOPED_JNI_H_

#include <jni.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "base/log.h"

namespace trel {

// clearPendingException clears a Java exception raised by a failed JNI call (OutOfMemoryError
// from an allocation, say). The library never leaves one pending. Returns true if one was pending.
inline bool clearPendingException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

// A local reference, deleted at the end of the scope.
template <typename T>
class ScopedLocalRef {
 public:
  ScopedLocalRef(JNIEnv* env, T reference) : env_(env), reference_(reference) {}
  ScopedLocalRef(ScopedLocalRef&& other) noexcept
      : env_(other.env_), reference_(std::exchange(other.reference_, nullptr)) {}
  ScopedLocalRef(const ScopedLocalRef&) = delete;
  ScopedLocalRef& operator=(const ScopedLocalRef&) = delete;
  ScopedLocalRef& operator=(ScopedLocalRef&&) = delete;
  ~ScopedLocalRef() {
    if (reference_ != nullptr) env_->DeleteLocalRef(reference_);
  }

  T get() const { return reference_; }
  // release hands the reference to the caller (to return it to Java) without deleting it.
  T release() { return std::exchange(reference_, nullptr); }

 private:
  JNIEnv* env_;
  T reference_;
};

// The modified UTF-8 characters of a Java string, released with ReleaseStringUTFChars.
// A null string gives a null c_str(); so does a VM that cannot supply the characters, in which
// case the pending OutOfMemoryError has been cleared.
class ScopedUtfChars {
 public:
  ScopedUtfChars(JNIEnv* env, jstring string)
      : env_(env),
        string_(string),
        chars_(string == nullptr ? nullptr : env->GetStringUTFChars(string, nullptr)) {
    if (string_ != nullptr && chars_ == nullptr) clearPendingException(env_);
  }
  ScopedUtfChars(ScopedUtfChars&& other) noexcept
      : env_(other.env_), string_(other.string_), chars_(std::exchange(other.chars_, nullptr)) {}
  ScopedUtfChars(const ScopedUtfChars&) = delete;
  ScopedUtfChars& operator=(const ScopedUtfChars&) = delete;
  ScopedUtfChars& operator=(ScopedUtfChars&&) = delete;
  ~ScopedUtfChars() {
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(string_, chars_);
  }

  const char* c_str() const { return chars_; }

 private:
  JNIEnv* env_;
  jstring string_;
  const char* chars_;
};

// newByteArray makes a zero-filled Java byte[] of `size` bytes; null (exception cleared) when the
// VM cannot.
inline jbyteArray newByteArray(JNIEnv* env, jsize size) {
  jbyteArray array = env->NewByteArray(size);
  if (array == nullptr) clearPendingException(env);
  return array;
}

// newByteArray makes a Java byte[] holding `bytes`; null (exception cleared) when the VM cannot.
inline jbyteArray newByteArray(JNIEnv* env, std::span<const uint8_t> bytes) {
  jbyteArray array = newByteArray(env, static_cast<jsize>(bytes.size()));
  if (array == nullptr) return nullptr;
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                          reinterpret_cast<const jbyte*>(bytes.data()));
  return array;
}

// newStringUtf makes a Java string of NUL-terminated modified UTF-8; null (exception cleared)
// when the VM cannot.
inline jstring newStringUtf(JNIEnv* env, const char* text) {
  jstring string = env->NewStringUTF(text);
  if (string == nullptr) clearPendingException(env);
  return string;
}

// JavaUtf: a Java string as its modified UTF-8 bytes. The byte length comes from GetStringUTFLength
// and the bytes from GetStringUTFChars, released when the scope ends. obtained() is false for a
// null string and when the VM could not supply the characters (out of memory; the exception is
// already cleared).
class JavaUtf {
 public:
  JavaUtf(JNIEnv* env, jstring string)
      : length_(string == nullptr ? 0 : env->GetStringUTFLength(string)), chars_(env, string) {}

  bool obtained() const { return chars_.c_str() != nullptr; }
  // obtainedOrLogged is obtained(), logging "memory allocation failed!" when the VM could not
  // supply the characters. The caller then answers its failure without touching anything.
  bool obtainedOrLogged() const {
    if (!obtained()) logError("memory allocation failed!");
    return obtained();
  }
  std::string_view view() const {
    return obtained() ? std::string_view(chars_.c_str(), static_cast<size_t>(length_))
                      : std::string_view();
  }

 private:
  jsize length_;
  ScopedUtfChars chars_;
};

}  // namespace trel

#endif  // TREL_SRC_JNI_SCOPED_JNI_H_
