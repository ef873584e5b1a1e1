// JavaUtf: a Java string as its modified UTF-8 bytes, for JNI entry files only.
#ifndef TREL_SRC_UTIL_UTF_STRING_JNI_H_
#define TREL_SRC_UTIL_UTF_STRING_JNI_H_

#include <jni.h>

#include <string_view>

#include "jni/log.h"
#include "jni/scoped_jni.h"

namespace trel {

// The byte length comes from GetStringUTFLength and the bytes from GetStringUTFChars, released
// when the scope ends. obtained() is false for a null string and when the VM could not supply
// the characters (out of memory; the exception is already cleared).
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

#endif  // TREL_SRC_UTIL_UTF_STRING_JNI_H_
