// libtrelagent_benchsupport.so: the native side of the JVM benchmark, never shipped.
//
// - input / cplc: the benchmark's packages, built by bench_inputs.h, so the JVM and C++
//   benchmarks run on the same bytes.
// - prepareFloor / floor: the JNI floor of handleCCM. prepareFloor renders an input's command
//   texts in advance; floor builds the String[1000] handleCCM would return from them, with the
//   String class and "" cached as global references: exactly the JNI work of a result, nothing of
//   the package work.
// - countAllocations: one handleCCM call (the library's own entry, called directly) with this
//   thread's heap allocations counted, when the benchmark's platform library is preloaded; -1
//   otherwise.
#include <dlfcn.h>
#include <jni.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "trelagent_jni.h"

namespace {

using trel::bench::BenchInput;
using trel::bench::Input;

constexpr jsize kListSize = 1000;

jclass stringClass = nullptr;  // global references, made once
jstring emptyString = nullptr;
std::vector<std::string> preparedTexts;

jbyteArray toArray(JNIEnv* env, const trel::bench::Bytes& bytes) {
  jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
  if (array == nullptr) return nullptr;
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                          reinterpret_cast<const jbyte*>(bytes.data()));
  return array;
}

Input inputOf(jint which) { return static_cast<Input>(which); }

}  // namespace

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_trel_android_agent_bench_BenchSupport_input(JNIEnv* env,
                                                                                  jclass,
                                                                                  jint which) {
  return toArray(env, trel::bench::makeInput(inputOf(which)).package);
}

JNIEXPORT jbyteArray JNICALL Java_com_trel_android_agent_bench_BenchSupport_cplc(JNIEnv* env,
                                                                                 jclass) {
  return toArray(env, trel::bench::makeInput(Input::kTypical).cplc);
}

JNIEXPORT jobjectArray JNICALL Java_com_trel_android_agent_bench_BenchSupport_expected(JNIEnv* env,
                                                                                       jclass,
                                                                                       jint which) {
  const std::vector<std::string> texts =
      trel::bench::hexTexts(trel::bench::makeInput(inputOf(which)));
  jclass type = env->FindClass("java/lang/String");
  jobjectArray list = env->NewObjectArray(static_cast<jsize>(texts.size()), type, nullptr);
  for (size_t i = 0; i < texts.size(); ++i) {
    jstring text = env->NewStringUTF(texts[i].c_str());
    env->SetObjectArrayElement(list, static_cast<jsize>(i), text);
    env->DeleteLocalRef(text);
  }
  return list;
}

JNIEXPORT jboolean JNICALL Java_com_trel_android_agent_bench_BenchSupport_prepareFloor(JNIEnv* env,
                                                                                       jclass,
                                                                                       jint which) {
  if (stringClass == nullptr) {
    jclass local = env->FindClass("java/lang/String");
    jstring empty = env->NewStringUTF("");
    if (local == nullptr || empty == nullptr) return JNI_FALSE;
    stringClass = static_cast<jclass>(env->NewGlobalRef(local));
    emptyString = static_cast<jstring>(env->NewGlobalRef(empty));
    env->DeleteLocalRef(local);
    env->DeleteLocalRef(empty);
  }
  preparedTexts = trel::bench::hexTexts(trel::bench::makeInput(inputOf(which)));
  return JNI_TRUE;
}

JNIEXPORT jobjectArray JNICALL Java_com_trel_android_agent_bench_BenchSupport_floor(JNIEnv* env,
                                                                                    jclass) {
  jobjectArray list = env->NewObjectArray(kListSize, stringClass, emptyString);
  if (list == nullptr) return nullptr;
  jsize index = 0;
  for (const std::string& text : preparedTexts) {
    jstring string = env->NewStringUTF(text.c_str());
    if (string == nullptr) return nullptr;
    env->SetObjectArrayElement(list, index++, string);
    env->DeleteLocalRef(string);
  }
  return list;
}

JNIEXPORT jlong JNICALL Java_com_trel_android_agent_bench_BenchSupport_countAllocations(
    JNIEnv* env, jclass type, jbyteArray package, jint packageLength, jbyteArray cplc,
    jint cplcLength) {
  using Begin = void (*)();
  using End = uint64_t (*)();
  const auto begin = reinterpret_cast<Begin>(dlsym(RTLD_DEFAULT, "trelBenchCountBegin"));
  const auto end = reinterpret_cast<End>(dlsym(RTLD_DEFAULT, "trelBenchCountEnd"));
  if (begin == nullptr || end == nullptr) return -1;
  begin();
  jobjectArray list = Java_com_trel_android_agent_JniUtils_handleCCM(
      env, type, package, packageLength, cplc, cplcLength);
  const uint64_t count = end();
  if (list != nullptr) env->DeleteLocalRef(list);
  return static_cast<jlong>(count);
}

}  // extern "C"
