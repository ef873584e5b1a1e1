// jniSaveCPLC, jniGetCPLC and jniGetDaxData: convert the Java arguments and results of the device
// identity records.
#include <array>

#include "base/cplc_size.h"
#include "base/log.h"
#include "base/status.h"
#include "jni/scoped_jni.h"
#include "storage/identity.h"
#include "trelagent_jni.h"

extern "C" {

jint Java_com_trel_android_agent_JniUtils_jniSaveCPLC(JNIEnv* env, jclass /*receiver*/,
                                                      jstring cplcText) {
  if (cplcText == nullptr) return trel::kResultNok;
  const trel::JavaUtf text(env, cplcText);
  if (!text.obtainedOrLogged()) return trel::kResultNok;
  return trel::saveCplcText(text.view());
}

jstring Java_com_trel_android_agent_JniUtils_jniGetCPLC(JNIEnv* env, jclass /*receiver*/) {
  std::array<char, trel::kCplcTextBufferSize> text{};
  if (!trel::loadCplcText(text)) text[0] = '\0';
  return trel::newStringUtf(env, text.data());
}

jbyteArray Java_com_trel_android_agent_JniUtils_jniGetDaxData(JNIEnv* env, jclass /*receiver*/) {
  // The array comes first: without it there is nothing to read the file for.
  trel::ScopedLocalRef<jbyteArray> array(env, trel::newByteArray(env, trel::kCplcSize));
  if (array.get() == nullptr) {
    trel::logError("memory allocation failed!");
    return nullptr;
  }
  std::array<uint8_t, trel::kCplcSize> data{};
  if (!trel::loadDaxData(data)) return nullptr;
  env->SetByteArrayRegion(array.get(), 0, trel::kCplcSize,
                          reinterpret_cast<const jbyte*>(data.data()));
  trel::logInfo("DONE");
  return array.release();
}

}  // extern "C"
