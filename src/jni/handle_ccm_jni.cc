// handleCCM: the script package as its command list. Converts the Java arguments for the package
// pipeline and the command texts back into the String[1000] it returns; nothing else.
#include <jni.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "base/mutex.h"
#include "base/status.h"
#include "jni/command_list.h"
#include "jni/scoped_jni.h"
#include "package/package_pipeline.h"
#include "trelagent_jni.h"

namespace {

// What every command list is made of: the class java/lang/String and the "" each entry starts
// with. Looking the class up and making the string on every call cost more than the rest of a
// typical call's JNI work, so the first call that needs them makes both as global references and
// every later call, in any thread, uses them. They are kept for the life of the process: a system
// class and an immutable string, nothing a caller can see or change. A call that cannot make them
// (out of memory) keeps nothing, and the next call tries again.
struct ListParts {
  jclass stringClass;
  jstring empty;
};

constinit trel::Mutex listPartsMaking;
constinit std::atomic<const ListParts*> listPartsMade{nullptr};
constinit ListParts listParts{};

const ListParts* commandListParts(JNIEnv* env) {
  if (const ListParts* made = listPartsMade.load(std::memory_order_acquire)) return made;
  const trel::MutexLock lock(listPartsMaking);
  if (const ListParts* made = listPartsMade.load(std::memory_order_relaxed)) return made;
  trel::ScopedLocalRef<jclass> stringClass(env, env->FindClass("java/lang/String"));
  if (stringClass.get() == nullptr) {
    trel::clearPendingException(env);
    return nullptr;
  }
  trel::ScopedLocalRef<jstring> empty(env, trel::newStringUtf(env, ""));
  if (empty.get() == nullptr) return nullptr;
  // NewGlobalRef answers null, with OutOfMemoryError pending, when the VM has no room.
  const auto globalClass = static_cast<jclass>(env->NewGlobalRef(stringClass.get()));
  if (globalClass == nullptr) {
    trel::clearPendingException(env);
    return nullptr;
  }
  const auto globalEmpty = static_cast<jstring>(env->NewGlobalRef(empty.get()));
  if (globalEmpty == nullptr) {
    trel::clearPendingException(env);
    env->DeleteGlobalRef(globalClass);
    return nullptr;
  }
  listParts = {globalClass, globalEmpty};
  listPartsMade.store(&listParts, std::memory_order_release);
  return &listParts;
}

class JniPackageCall final : public trel::PackageCall {
 public:
  JniPackageCall(JNIEnv* env, jbyteArray package, jbyteArray cplc)
      : env_(env), packageArray_(package), cplcArray_(cplc) {}

  bool makeCommandList() override {
    const ListParts* parts = commandListParts(env_);
    if (parts == nullptr) return false;
    jobjectArray list =
        env_->NewObjectArray(trel::kCommandListSize, parts->stringClass, parts->empty);
    if (list == nullptr) {
      trel::clearPendingException(env_);
      return false;
    }
    list_.emplace(env_, list);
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
    env_->SetObjectArrayElement(list_->get(), static_cast<jsize>(index), string.get());
    return !trel::clearPendingException(env_);
  }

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

void forgetCommandListPartsForTesting() {
  const trel::MutexLock lock(listPartsMaking);
  listPartsMade.store(nullptr, std::memory_order_release);
  listParts = {};
}

}  // namespace trel

extern "C" jobjectArray Java_com_trel_android_agent_JniUtils_handleCCM(
    JNIEnv* env, jclass /*receiver*/, jbyteArray package, jint packageLength, jbyteArray cplc,
    jint cplcLength) {
  JniPackageCall call(env, package, cplc);
  if (trel::processPackage(call, packageLength, cplcLength) != trel::kCcmOk) return nullptr;
  return call.takeList();
}
