// jniGetURL, jniSaveURL and jniGetUData: convert the Java arguments and results of endpoint
// selection.
#include <array>

#include "base/log.h"
#include "base/status.h"
#include "jni/scoped_jni.h"
#include "storage/endpoint.h"
#include "trelagent_jni.h"

extern "C" {

jstring Java_com_trel_android_agent_JniUtils_jniGetURL(JNIEnv* env, jclass /*receiver*/) {
  return trel::newStringUtf(env, trel::selectEndpoint());
}

jint Java_com_trel_android_agent_JniUtils_jniSaveURL(JNIEnv* env, jclass /*receiver*/, jstring host,
                                                     jstring port) {
  // A null host or port answers the same code as one over its size limit. An empty port is
  // different: saveEndpoint accepts it and leaves out the ":".
  if (host == nullptr || port == nullptr) return trel::kNullOrTooLongLength;
  // Both guards hold their characters until return, so the views given to saveEndpoint stay valid
  // for the whole call.
  const trel::JavaUtf hostText(env, host);
  if (!hostText.obtainedOrLogged()) return trel::kResultNok;
  const trel::JavaUtf portText(env, port);
  if (!portText.obtainedOrLogged()) return trel::kResultNok;
  return trel::saveEndpoint(hostText.view(), portText.view());
}

jbyteArray Java_com_trel_android_agent_JniUtils_jniGetUData(JNIEnv* env, jclass /*receiver*/) {
  std::array<uint8_t, trel::kEndpointFileMaximum> data{};
  const int32_t count = trel::readEndpointData(data);
  // Zero stands for an absent or empty file as well as a failed read, so Java gets null and never
  // a zero-length array.
  if (count == 0) return nullptr;
  // Only the bytes read are copied: a 32-byte digest gives a byte[32], without the buffer's zero
  // tail.
  jbyteArray array = trel::newByteArray(env, {data.data(), static_cast<size_t>(count)});
  if (array == nullptr) {
    trel::logError("memory allocation failed!");
    return nullptr;
  }
  trel::logInfo("DONE");
  return array;
}

}  // extern "C"
