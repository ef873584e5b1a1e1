// Test-only JNI methods of com.trel.android.agent.testing.HostPlatform. They steer the host
// platform layer and the library's exported globals for the JVM tests; never shipped.
#include <jni.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "trel_host/host_platform.h"
#include "trelagent.h"

namespace {

// The Java string's modified UTF-8, "" for null. Released before returning.
std::string utf(JNIEnv* env, jstring text) {
  if (text == nullptr) return {};
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (chars == nullptr) return {};
  std::string copy(chars);
  env->ReleaseStringUTFChars(text, chars);
  return copy;
}

// Storage behind the path globals while a test has pointed them elsewhere.
std::string trelPath, uidPath, daxPath;

constexpr size_t kTextSize = 8192;

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_trel_android_agent_testing_HostPlatform_setPaths(
    JNIEnv* env, jclass, jstring trel, jstring uid, jstring dax) {
  trelPath = utf(env, trel);
  uidPath = utf(env, uid);
  daxPath = utf(env, dax);
  TREL_PATH = trelPath.data();
  UID_PATH = uidPath.data();
  DAX_PATH = daxPath.data();
}

JNIEXPORT void JNICALL Java_com_trel_android_agent_testing_HostPlatform_setProperty(JNIEnv* env,
                                                                                    jclass,
                                                                                    jstring name,
                                                                                    jstring value) {
  const std::string key = utf(env, name);
  if (value == nullptr) {
    trelHostSetProperty(key.c_str(), nullptr);
  } else {
    trelHostSetProperty(key.c_str(), utf(env, value).c_str());
  }
}

JNIEXPORT void JNICALL Java_com_trel_android_agent_testing_HostPlatform_clearProperties(JNIEnv*,
                                                                                        jclass) {
  trelHostClearProperties();
}

JNIEXPORT void JNICALL Java_com_trel_android_agent_testing_HostPlatform_clearLog(JNIEnv*, jclass) {
  trelHostLogClear();
}

JNIEXPORT jint JNICALL Java_com_trel_android_agent_testing_HostPlatform_logCount(JNIEnv*, jclass) {
  return static_cast<jint>(trelHostLogCount());
}

JNIEXPORT jint JNICALL Java_com_trel_android_agent_testing_HostPlatform_logPriority(JNIEnv*, jclass,
                                                                                    jint index) {
  int priority = -1;
  trelHostLogLine(static_cast<size_t>(index), &priority, nullptr, 0, nullptr, 0);
  return priority;
}

// Log texts are handed over with every byte outside printable ASCII shown as '?', so a stray
// byte can never make an invalid modified UTF-8 string.
static jstring asciiString(JNIEnv* env, char* text) {
  for (char* c = text; *c != '\0'; ++c) {
    if (static_cast<unsigned char>(*c) < 0x20 || static_cast<unsigned char>(*c) > 0x7E) *c = '?';
  }
  return env->NewStringUTF(text);
}

JNIEXPORT jstring JNICALL Java_com_trel_android_agent_testing_HostPlatform_logTag(JNIEnv* env,
                                                                                  jclass,
                                                                                  jint index) {
  std::string tag(kTextSize, '\0');
  trelHostLogLine(static_cast<size_t>(index), nullptr, tag.data(), tag.size(), nullptr, 0);
  return asciiString(env, tag.data());
}

JNIEXPORT jstring JNICALL Java_com_trel_android_agent_testing_HostPlatform_logText(JNIEnv* env,
                                                                                   jclass,
                                                                                   jint index) {
  std::string text(kTextSize, '\0');
  trelHostLogLine(static_cast<size_t>(index), nullptr, nullptr, 0, text.data(), text.size());
  return asciiString(env, text.data());
}

JNIEXPORT void JNICALL Java_com_trel_android_agent_testing_HostPlatform_resetCplcRecord(JNIEnv*,
                                                                                        jclass) {
  // Written directly, not under the record's lock: the lock is the library's own and nothing
  // exported takes it (the C++ tests use resetCplcRecordForTesting, which does). The JUnit tests
  // run one at a time and no library call is in progress between them. The storage the library
  // allocated stays the library's and is released at its next record.
  nativeCPLC = nullptr;
  nativeCPLCLen = 0;
}

JNIEXPORT jbyteArray JNICALL
Java_com_trel_android_agent_testing_HostPlatform_cplcRecord(JNIEnv* env, jclass) {
  if (nativeCPLC == nullptr) return nullptr;
  jbyteArray bytes = env->NewByteArray(42);
  if (bytes == nullptr) return nullptr;
  env->SetByteArrayRegion(bytes, 0, 42, reinterpret_cast<const jbyte*>(nativeCPLC));
  return bytes;
}

JNIEXPORT jint JNICALL Java_com_trel_android_agent_testing_HostPlatform_cplcRecordLength(JNIEnv*,
                                                                                         jclass) {
  return nativeCPLCLen;
}

// The calling thread moves into a mount namespace of its own (a mount namespace belongs to a
// thread, so the rest of the JVM never sees it), and a 64 KiB tmpfs is mounted there on the
// directory. Answers null, or why it could not.
JNIEXPORT jstring JNICALL Java_com_trel_android_agent_testing_HostPlatform_mountSmallFileSystem(
    JNIEnv* env, jclass, jstring directory) {
  const std::string path = utf(env, directory);
  std::string why;
  if (::geteuid() != 0) {
    why = "needs root to make a mount namespace and mount a tmpfs";
  } else if (::unshare(CLONE_NEWNS) != 0) {
    why = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = std::string("making the mounts private: ") + std::strerror(errno);
  } else if (::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") !=
             0) {
    why = std::string("mounting a tmpfs: ") + std::strerror(errno);
  }
  return why.empty() ? nullptr : env->NewStringUTF(why.c_str());
}

JNIEXPORT void JNICALL Java_com_trel_android_agent_testing_HostPlatform_unmount(JNIEnv* env, jclass,
                                                                                jstring directory) {
  ::umount(utf(env, directory).c_str());
}

}  // extern "C"
