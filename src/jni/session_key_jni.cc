// jniGenSessionKey: converts the two Java strings and the derived key.
#include <array>

#include "base/log.h"
#include "base/wipe.h"
#include "helpers/session_key.h"
#include "jni/scoped_jni.h"
#include "trelagent_jni.h"

extern "C" jbyteArray Java_com_trel_android_agent_JniUtils_jniGenSessionKey(JNIEnv* env,
                                                                            jclass /*receiver*/,
                                                                            jstring first,
                                                                            jstring second) {
  // Made before the arguments are looked at, so a failed allocation is reported ahead of a null
  // argument. The guard deletes the array on each early return below.
  trel::ScopedLocalRef<jbyteArray> result(env, trel::newByteArray(env, trel::kSha256Size));
  if (result.get() == nullptr) {
    trel::logError("jbyteArray allocation failed!");
    return nullptr;
  }
  // Null has to be caught here: JavaUtf would report it as characters not obtained and log a
  // memory failure.
  if (first == nullptr || second == nullptr) {
    trel::logError("invalid parameter: 1");
    return nullptr;
  }
  // Lengths count modified UTF-8 bytes, not Java chars: 26 letters of two bytes each make 52 and
  // exceed the 50 that deriveSessionKey accepts.
  const trel::JavaUtf firstText(env, first);
  if (!firstText.obtainedOrLogged()) return nullptr;
  const trel::JavaUtf secondText(env, second);
  if (!secondText.obtainedOrLogged()) return nullptr;
  std::array<uint8_t, trel::kSha256Size> key{};
  const trel::WipeOnExit keyWiped{std::span(key)};  // the key lives on only in the Java array
  if (!trel::deriveSessionKey(firstText.view(), secondText.view(), key)) return nullptr;
  env->SetByteArrayRegion(result.get(), 0, trel::kSha256Size,
                          reinterpret_cast<const jbyte*>(key.data()));
  // Without release, the guard would delete the reference being returned.
  return result.release();
}
