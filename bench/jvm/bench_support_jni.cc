// libtrelagent_benchsupport.so: the native side of the JVM benchmark, never shipped.
//
// - input / cplc: the benchmark's packages, built by bench_inputs.h, so the JVM and C++
//   benchmarks run on the same bytes.
// - prepareFloor / floor: the JNI floor of handleCCM. prepareFloor renders an input's command
//   texts in advance; floor builds the String[1000] handleCCM would return from them: a clone of
//   a String[1000] of "" kept as a global reference, then one NewStringUTF and one store per text.
//   Exactly the JNI work of a result, nothing of the package work.
// - floorUtf16: the same list with each text made by NewString from UTF-16 characters, to compare
//   the two ways of making a string.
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

jobjectArray listTemplate = nullptr;  // a global reference, made once
jmethodID cloneMethod = nullptr;
std::vector<std::string> preparedTexts;
std::vector<std::u16string> preparedUtf16;

jbyteArray toArray(JNIEnv* env, const trel::bench::Bytes& bytes) {
  jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
  if (array == nullptr) return nullptr;
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                          reinterpret_cast<const jbyte*>(bytes.data()));
  return array;
}

Input inputOf(jint which) { return static_cast<Input>(which); }

bool makeTemplate(JNIEnv* env) {
  jclass stringClass = env->FindClass("java/lang/String");
  jclass objectClass = env->FindClass("java/lang/Object");
  jstring empty = env->NewStringUTF("");
  if (stringClass == nullptr || objectClass == nullptr || empty == nullptr) return false;
  cloneMethod = env->GetMethodID(objectClass, "clone", "()Ljava/lang/Object;");
  jobjectArray list = env->NewObjectArray(kListSize, stringClass, empty);
  if (cloneMethod == nullptr || list == nullptr) return false;
  listTemplate = static_cast<jobjectArray>(env->NewGlobalRef(list));
  env->DeleteLocalRef(list);
  env->DeleteLocalRef(empty);
  env->DeleteLocalRef(objectClass);
  env->DeleteLocalRef(stringClass);
  return listTemplate != nullptr;
}

jobjectArray cloneTemplate(JNIEnv* env) {
  return static_cast<jobjectArray>(env->CallObjectMethod(listTemplate, cloneMethod));
}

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
  if (listTemplate == nullptr && !makeTemplate(env)) return JNI_FALSE;
  preparedTexts = trel::bench::hexTexts(trel::bench::makeInput(inputOf(which)));
  preparedUtf16.clear();
  for (const std::string& text : preparedTexts) {
    preparedUtf16.emplace_back(text.begin(), text.end());
  }
  return JNI_TRUE;
}

JNIEXPORT jobjectArray JNICALL Java_com_trel_android_agent_bench_BenchSupport_floor(JNIEnv* env,
                                                                                    jclass) {
  jobjectArray list = cloneTemplate(env);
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

JNIEXPORT jobjectArray JNICALL
Java_com_trel_android_agent_bench_BenchSupport_floorUtf16(JNIEnv* env, jclass) {
  jobjectArray list = cloneTemplate(env);
  if (list == nullptr) return nullptr;
  jsize index = 0;
  for (const std::u16string& text : preparedUtf16) {
    jstring string = env->NewString(reinterpret_cast<const jchar*>(text.data()),
                                    static_cast<jsize>(text.size()));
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
