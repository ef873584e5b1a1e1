// The fake JNI environment's one "nothing left behind" check, against each kind of leftover made
// by hand: a check the entry tests rely on must be seen to fail.
#include "support/fake_jni_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <string>

namespace trel::testing {
namespace {

// One leftover and the verdict expected on it. A new row needs only its act and a part of the
// message; the loop below gives each row a fresh fake and hands what `leave` returned to the
// check.
struct Case {
  const char* why;
  // Makes the leftover with the fake's own functions; answers what the "entry" returned.
  jobject (*leave)(FakeJni&, JNIEnv*);
  const char* fault;  // a part of the failure message; nullptr: the check passes
};

// A clone of a String[1] made through the fake, as the entry clones its template; every other
// local reference made on the way is deleted.
jobject cloneOfAList(JNIEnv* env) {
  const jclass stringClass = env->FindClass("java/lang/String");
  const jclass objectClass = env->FindClass("java/lang/Object");
  const jmethodID clone = env->GetMethodID(objectClass, "clone", "()Ljava/lang/Object;");
  const jobjectArray list = env->NewObjectArray(1, stringClass, nullptr);
  const jobject copy = env->CallObjectMethod(list, clone);
  for (const jobject made : {jobject{stringClass}, jobject{objectClass}, jobject{list}}) {
    env->DeleteLocalRef(made);
  }
  return copy;
}

TEST(FakeJniTest, NothingLeftBehindSeesEachLeftover) {
  const Case cases[] = {
      {"a returned string and nothing else",
       [](FakeJni&, JNIEnv* env) -> jobject { return env->NewStringUTF("kept"); }, nullptr},
      {"characters released, elements released with JNI_ABORT",
       [](FakeJni& fake, JNIEnv* env) -> jobject {
         const jstring text = fake.string("t");
         env->ReleaseStringUTFChars(text, env->GetStringUTFChars(text, nullptr));
         const jbyteArray array = fake.byteArray({1, 2});
         env->ReleaseByteArrayElements(array, env->GetByteArrayElements(array, nullptr), JNI_ABORT);
         return nullptr;
       },
       nullptr},
      {"an exception pending",
       [](FakeJni& fake, JNIEnv* env) -> jobject {
         fake.failNewByteArray = true;
         env->NewByteArray(1);
         return nullptr;
       },
       "an exception is pending"},
      {"a call made while an exception was pending",
       [](FakeJni& fake, JNIEnv* env) -> jobject {
         fake.failNewByteArray = true;
         env->NewByteArray(1);
         env->NewStringUTF("late");
         env->ExceptionClear();
         return nullptr;
       },
       "1 calls made while an exception was pending"},
      {"a clone checked for an exception before the next call",
       [](FakeJni&, JNIEnv* env) -> jobject {
         const jobject copy = cloneOfAList(env);
         env->ExceptionCheck();
         env->DeleteLocalRef(env->NewStringUTF("next"));
         return copy;
       },
       nullptr},
      {"a call made after a call into Java without an exception check",
       [](FakeJni&, JNIEnv* env) -> jobject {
         const jobject copy = cloneOfAList(env);
         env->DeleteLocalRef(env->NewStringUTF("next"));
         return copy;
       },
       "1 calls made after a call into Java without checking for an exception"},
      {"a misuse: deleting a reference the caller owns",
       [](FakeJni& fake, JNIEnv* env) -> jobject {
         env->DeleteLocalRef(fake.string("argument"));
         return nullptr;
       },
       "1 misuses of the interface"},
      {"characters not released",
       [](FakeJni& fake, JNIEnv* env) -> jobject {
         env->GetStringUTFChars(fake.string("t"), nullptr);
         return nullptr;
       },
       "1 UTF characters not released"},
      {"array elements not released",
       [](FakeJni& fake, JNIEnv* env) -> jobject {
         env->GetByteArrayElements(fake.byteArray({1}), nullptr);
         return nullptr;
       },
       "1 array elements not released"},
      {"array elements released without JNI_ABORT",
       [](FakeJni& fake, JNIEnv* env) -> jobject {
         const jbyteArray array = fake.byteArray({1});
         env->ReleaseByteArrayElements(array, env->GetByteArrayElements(array, nullptr), 0);
         return nullptr;
       },
       "1 array elements released without JNI_ABORT"},
      {"a local reference neither deleted nor returned",
       [](FakeJni&, JNIEnv* env) -> jobject {
         env->NewStringUTF("leaked");
         return nullptr;
       },
       "1 local references left behind"},
      {"a returned reference deleted before returning",
       [](FakeJni&, JNIEnv* env) -> jobject {
         const jstring text = env->NewStringUTF("gone");
         env->DeleteLocalRef(text);
         return text;
       },
       "a returned reference was deleted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeJni fake;
    const jobject returned = c.leave(fake, fake.env());
    const ::testing::AssertionResult clean = fake.nothingLeftBehind({returned});
    if (c.fault == nullptr) {
      EXPECT_TRUE(clean);
    } else {
      EXPECT_FALSE(clean);
      EXPECT_THAT(std::string(clean.message()), ::testing::HasSubstr(c.fault));
    }
  }
}

}  // namespace
}  // namespace trel::testing
