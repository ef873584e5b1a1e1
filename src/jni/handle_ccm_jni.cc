// handleCCM: the script package as its command list. Converts the Java arguments for the package
// pipeline and the command texts back into the String[1000] it returns; nothing else.
#include <jni.h>

#include <cstdint>
#include <optional>
#include <span>

#include "base/status.h"
#include "ccm/package_pipeline.h"
#include "jni/scoped_jni.h"
#include "trelagent_jni.h"

namespace {

using trel::ByteArgument;

class JniPackageCall final : public trel::PackageCall {
 public:
  JniPackageCall(JNIEnv* env, jbyteArray package, jbyteArray cplc)
      : env_(env), packageArray_(package), cplcArray_(cplc) {}

  bool makeCommandList() override {
    trel::ScopedLocalRef<jclass> stringClass(env_, env_->FindClass("java/lang/String"));
    if (stringClass.get() == nullptr) {
      trel::clearPendingException(env_);
      return false;
    }
    trel::ScopedLocalRef<jstring> empty(env_, trel::newStringUtf(env_, ""));
    if (empty.get() == nullptr) return false;
    jobjectArray list =
        env_->NewObjectArray(trel::kCommandListSize, stringClass.get(), empty.get());
    if (list == nullptr) {
      trel::clearPendingException(env_);
      return false;
    }
    list_.emplace(env_, list);
    return true;
  }

  // The package array is read straight into the call's copy: one copy, and no elements to hold.
  trel::PackageCopied copyPackage(std::span<uint8_t> copy) override {
    using State = trel::PackageCopied::State;
    if (packageArray_ == nullptr) return {State::kNull};
    const auto arrayLength = static_cast<size_t>(env_->GetArrayLength(packageArray_));
    if (arrayLength < copy.size()) return {State::kTooShort, arrayLength};
    env_->GetByteArrayRegion(packageArray_, 0, static_cast<jsize>(copy.size()),
                             reinterpret_cast<jbyte*>(copy.data()));
    if (trel::clearPendingException(env_)) return {State::kUnavailable};
    return {State::kCopied};
  }
  ByteArgument cplcBytes() override { return obtain(cplcArray_, cplcElements_); }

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
  ByteArgument obtain(jbyteArray array, std::optional<trel::ScopedByteArrayElements>& elements) {
    if (array == nullptr) return {ByteArgument::State::kNull};
    elements.emplace(env_, array);  // released with JNI_ABORT when the call ends
    if (!elements->obtained()) return {ByteArgument::State::kUnavailable};
    return {ByteArgument::State::kPresent, elements->bytes()};
  }

  JNIEnv* env_;
  jbyteArray packageArray_;
  jbyteArray cplcArray_;
  std::optional<trel::ScopedLocalRef<jobjectArray>> list_;
  std::optional<trel::ScopedByteArrayElements> cplcElements_;
};

}  // namespace

extern "C" jobjectArray Java_com_trel_android_agent_JniUtils_handleCCM(
    JNIEnv* env, jclass /*receiver*/, jbyteArray package, jint packageLength, jbyteArray cplc,
    jint cplcLength) {
  JniPackageCall call(env, package, cplc);
  if (trel::processPackage(call, packageLength, cplcLength) != trel::kCcmOk) return nullptr;
  return call.takeList();
}
