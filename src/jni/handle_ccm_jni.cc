// handleCCM: the script package as its command list. Converts the Java arguments for the package
// pipeline and the command texts back into the String[1000] it returns; nothing else.
#include <jni.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "base/mutex.h"
#include "base/status.h"
#include "jni/command_list.h"
#include "jni/scoped_jni.h"
#include "package/package_pipeline.h"
#include "trelagent_jni.h"

namespace {

// What every command list is cloned from: a String[1000] of "", and Object.clone, which every
// array has. NewObjectArray stores its initial element into each of the 1000 entries, one by one
// through the collector's barrier, and costs more than the rest of a typical call's JNI work; a
// clone copies the entries as one block. So the first call that needs it makes the template, as a
// global reference, and every later call, in any thread, clones it. The template is never handed
// out, so no caller can change it, and each call's list is a new array: nothing a caller does to
// one list reaches another. It is kept for the life of the process (with it, the class
// java/lang/String and the "" it refers to). A call that cannot make it (out of memory) keeps
// nothing, and the next call tries again.
struct ListTemplate {
  jobjectArray list;
  jmethodID clone;
};

constinit trel::Mutex listTemplateMaking;
constinit std::atomic<const ListTemplate*> listTemplateMade{nullptr};
constinit ListTemplate listTemplate{};

// makeListTemplate makes the template and its clone method, or answers false with nothing kept
// and no exception pending.
bool makeListTemplate(JNIEnv* env) {
  // Each JNI call below answers null, with an exception (OutOfMemoryError) pending, when it fails.
  const auto failed = [env] {
    trel::clearPendingException(env);
    return false;
  };
  trel::ScopedLocalRef<jclass> stringClass(env, env->FindClass("java/lang/String"));
  if (stringClass.get() == nullptr) return failed();
  trel::ScopedLocalRef<jclass> objectClass(env, env->FindClass("java/lang/Object"));
  if (objectClass.get() == nullptr) return failed();
  const jmethodID clone = env->GetMethodID(objectClass.get(), "clone", "()Ljava/lang/Object;");
  if (clone == nullptr) return failed();
  trel::ScopedLocalRef<jstring> empty(env, env->NewStringUTF(""));
  if (empty.get() == nullptr) return failed();
  trel::ScopedLocalRef<jobjectArray> list(
      env, env->NewObjectArray(trel::kCommandListSize, stringClass.get(), empty.get()));
  if (list.get() == nullptr) return failed();
  const auto kept = static_cast<jobjectArray>(env->NewGlobalRef(list.get()));
  if (kept == nullptr) return failed();
  // A method ID stays valid while its class is loaded, and java/lang/Object always is.
  listTemplate = {kept, clone};
  return true;
}

const ListTemplate* commandListTemplate(JNIEnv* env) {
  if (const ListTemplate* made = listTemplateMade.load(std::memory_order_acquire)) return made;
  const trel::MutexLock lock(listTemplateMaking);
  if (const ListTemplate* made = listTemplateMade.load(std::memory_order_relaxed)) return made;
  if (!makeListTemplate(env)) return nullptr;
  listTemplateMade.store(&listTemplate, std::memory_order_release);
  return &listTemplate;
}

class JniPackageCall final : public trel::PackageCall {
 public:
  JniPackageCall(JNIEnv* env, jbyteArray package, jbyteArray cplc)
      : env_(env), packageArray_(package), cplcArray_(cplc) {}

  bool makeCommandList() override {
    const ListTemplate* kept = commandListTemplate(env_);
    if (kept == nullptr) return false;
    trel::ScopedLocalRef<jobjectArray> list(
        env_, static_cast<jobjectArray>(env_->CallObjectMethod(kept->list, kept->clone)));
    // A call into Java is followed by an exception check before any other JNI call. The clone
    // throws only OutOfMemoryError, when the VM has no room, and then answers null.
    if (trel::clearPendingException(env_) || list.get() == nullptr) return false;
    list_.emplace(std::move(list));
    return true;
  }

  // Both arrays are read straight into the call's buffers: one copy each, nothing to release.
  trel::ArrayCopy copyPackage(std::span<uint8_t> copy) override {
    return copyArray(packageArray_, copy);
  }
  trel::ArrayCopy copyCplc(std::span<uint8_t, trel::kCplcSize> copy) override {
    return copyArray(cplcArray_, copy);
  }

  bool command(uint32_t index, const char* text, size_t /*length*/) override {
    // One call makes up to 1000 strings: each local reference goes as soon as the list holds it.
    trel::ScopedLocalRef<jstring> string(env_, trel::newStringUtf(env_, text));
    if (string.get() == nullptr) return false;
    // A String stored into a String[] below its length: the store cannot throw. Whether it did
    // all the same is asked once, after the last store (commandsStored), not after each one.
    env_->SetObjectArrayElement(list_->get(), static_cast<jsize>(index), string.get());
    return true;
  }
  bool commandsStored() override { return !trel::clearPendingException(env_); }

  // takeList hands the command list to the caller, to return it to Java.
  jobjectArray takeList() { return list_.has_value() ? list_->release() : nullptr; }

 private:
  // copyArray reads the array's first copy.size() bytes into `copy`. The length is checked first:
  // GetByteArrayRegion throws for a region past the array's end.
  trel::ArrayCopy copyArray(jbyteArray array, std::span<uint8_t> copy) {
    using State = trel::ArrayCopy::State;
    if (array == nullptr) return {State::kNull};
    const auto arrayLength = static_cast<size_t>(env_->GetArrayLength(array));
    if (arrayLength < copy.size()) return {State::kTooShort, arrayLength};
    env_->GetByteArrayRegion(array, 0, static_cast<jsize>(copy.size()),
                             reinterpret_cast<jbyte*>(copy.data()));
    if (trel::clearPendingException(env_)) return {State::kUnavailable};
    return {State::kCopied};
  }

  JNIEnv* env_;
  jbyteArray packageArray_;
  jbyteArray cplcArray_;
  std::optional<trel::ScopedLocalRef<jobjectArray>> list_;
};

}  // namespace

namespace trel {

void forgetCommandListTemplateForTesting() {
  const trel::MutexLock lock(listTemplateMaking);
  listTemplateMade.store(nullptr, std::memory_order_release);
  listTemplate = {};
}

}  // namespace trel

extern "C" jobjectArray Java_com_trel_android_agent_JniUtils_handleCCM(
    JNIEnv* env, jclass /*receiver*/, jbyteArray package, jint packageLength, jbyteArray cplc,
    jint cplcLength) {
  JniPackageCall call(env, package, cplc);
  if (trel::processPackage(call, packageLength, cplcLength) != trel::kCcmOk) return nullptr;
  return call.takeList();
}
