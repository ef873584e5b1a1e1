// jniCheckBean and jniAgentLog: the capability query and the log entry point.
#include <array>
#include <cstdint>

#include "base/log.h"
#include "base/status.h"
#include "trelagent_jni.h"

namespace {

// Answers to the capability types 1 (LCCM version), 2 (eSE support) and 3 (debug state).
constexpr std::array<int32_t, 3> kBeanAnswers = {trel::kLccmV2Bean, trel::kEseSupportBean,
                                                 trel::kNotDebugBean};

}  // namespace

extern "C" {

jint Java_com_trel_android_agent_JniUtils_jniCheckBean(JNIEnv* /*env*/, jclass /*receiver*/,
                                                       jint type) {
  // One unsigned comparison: zero and negative types wrap to large indices, like types above 3.
  const uint32_t index = static_cast<uint32_t>(type) - 1U;
  if (index >= kBeanAnswers.size()) {
    trel::logError("failed check type");
    return trel::kTypeError;
  }
  return kBeanAnswers[index];
}

// Empty on purpose: exported only because JniUtils declares this native method.
void Java_com_trel_android_agent_JniUtils_jniAgentLog(JNIEnv* /*env*/, jclass /*receiver*/,
                                                      jint /*level*/, jstring /*message*/) {
  // The Java side's messages are accepted and deliberately not written anywhere.
}

}  // extern "C"
