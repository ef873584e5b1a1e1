#include "ccm/package_pipeline.h"

#include <cstring>
#include <memory>
#include <new>

#include "base/log.h"
#include "base/status.h"
#include "base/wipe.h"
#include "ccm/cplc_record.h"
#include "ccm/request_core.h"

namespace trel {
namespace {

// The call's own copy of the package: version byte, then the body region that the request core
// reads in place. Allocated uninitialised: the caller's bytes are written straight into it, and
// once it was handed over to be written, the whole copy is wiped before it is released, since it
// may hold package data (even a failed read may have written some).
class PackageCopy {
 public:
  explicit PackageCopy(int32_t size)
      : size_(static_cast<size_t>(size)), bytes_(new (std::nothrow) uint8_t[size_]) {}
  PackageCopy(const PackageCopy&) = delete;
  PackageCopy& operator=(const PackageCopy&) = delete;
  ~PackageCopy() {
    if (filled_) wipe(bytes_.get(), size_);
  }

  bool allocated() const { return bytes_ != nullptr; }
  std::span<uint8_t> bytes() { return {bytes_.get(), size_}; }
  void handedOver() { filled_ = true; }
  uint8_t version() const { return bytes_[0]; }
  const uint8_t* body() const { return bytes_.get() + 1; }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> bytes_;
  bool filled_ = false;
};

// Has the package array copied, logging why it cannot be.
bool copyPackage(PackageCall& call, PackageCopy& copy, int32_t packageLength) {
  copy.handedOver();
  const PackageCopied copied = call.copyPackage(copy.bytes());
  switch (copied.state) {
    case PackageCopied::State::kCopied:
      return true;
    case PackageCopied::State::kNull:
      logError("LCCM package array is NULL");
      return false;
    case PackageCopied::State::kUnavailable:
      logError("LCCM package bytes not available");
      return false;
    case PackageCopied::State::kTooShort:
      logError("LCCM package array too short : %zu, %d", copied.arrayLength, packageLength);
      return false;
  }
  return false;
}

// Stores the caller's CPLC in the record when the array holds at least 42 bytes. A CPLC that
// cannot be read whole (a null array, bytes the VM cannot supply, fewer than 42 bytes) leaves the
// record as it was: a stand-in of zeros must never become the device's identity.
void captureCplc(const ByteArgument& cplc, int32_t cplcLength) {
  switch (cplc.state) {
    case ByteArgument::State::kNull:
      logError("LCCM CPLC array is NULL");
      return;
    case ByteArgument::State::kUnavailable:
      logError("LCCM CPLC bytes not available");
      return;
    case ByteArgument::State::kPresent:
      if (cplc.bytes.size() < static_cast<size_t>(kCplcSize)) {
        logError("LCCM CPLC array too short : %zu", cplc.bytes.size());
        return;
      }
      break;
  }
  // A record without storage (no memory) is what access control then refuses; nothing to add.
  replaceCplcRecord(cplc.bytes, cplcLength);
}

// Walks the script stream into the command list.
int32_t storeCommands(PackageCall& call, std::span<const uint8_t> held, int32_t streamLength) {
  const WalkResult walk = walkStream(held, static_cast<uint32_t>(streamLength), call);
  switch (walk.status) {
    case WalkStatus::kDone:
      return kCcmOk;
    case WalkStatus::kValueTooLong:
      logError("LCCM command too long : index %u, length %u", walk.index, walk.valueLength);
      return kCcmBufferOverflow;
    case WalkStatus::kTooManyCommands:
      logError("LCCM too many commands : %u", walk.count);
      return kCcmBufferOverflow;
    case WalkStatus::kStopped:
      logError("LCCM command store failed : %u", walk.index);
      return kResultNok;
  }
  return kResultNok;
}

// Everything between "JNI, LCCM start" and the last line; the package copy is gone on return.
int32_t runPackage(PackageCall& call, int32_t packageLength, int32_t cplcLength) {
  if (packageLength < 1 || packageLength > kMaxPackageLength) {
    logError("Not supporting CCM data length.");
    return kResultNok;
  }
  PackageCopy copy(packageLength);
  if (!copy.allocated()) {
    logError("LCCM MEM ALLOC failed");
    return kResultNok;
  }
  if (!copyPackage(call, copy, packageLength)) return kResultNok;

  logInfo("***** Start");
  if (cplcLength >= 1) captureCplc(call.cplcBytes(), cplcLength);

  // The core reads the body where it lies in the copy and says where the stream is; the walk
  // reads it there. Moving the stream to the body's start and clearing the rest, as _handleCCM
  // does for its caller, would change nothing the walk reads: the body's rest and everything past
  // the body read as zero to it either way.
  const CoreResult core = runCore(copy.version(), copy.body(), packageLength - 1);
  if (core.status != kCcmOk) {
    logError("LCCM returned fail");
    return core.status;
  }
  logInfo("LCCM SWP");
  if (core.streamLength < 1 || core.streamLength >= packageLength) {
    logError("LCCM returned empty or too big : %d", core.streamLength);
    return kCcmOk;
  }
  return storeCommands(call, {copy.body() + core.streamOffset, core.held}, core.streamLength);
}

}  // namespace

int32_t processPackage(PackageCall& call, int32_t packageLength, int32_t cplcLength) {
  int32_t endCode = kResultNok;
  if (call.makeCommandList()) {
    logInfo("JNI, LCCM start");
    endCode = runPackage(call, packageLength, cplcLength);
  } else {
    logError("LCCM allocation failed");
  }
  logInfo("JNI, LCCM end: %d", endCode);
  return endCode;
}

PackageCopied PackageCall::copyPackage(std::span<uint8_t> copy) {
  const ByteArgument package = packageBytes();
  switch (package.state) {
    case ByteArgument::State::kNull:
      return {PackageCopied::State::kNull};
    case ByteArgument::State::kUnavailable:
      return {PackageCopied::State::kUnavailable};
    case ByteArgument::State::kPresent:
      break;
  }
  if (package.bytes.size() < copy.size()) {
    return {PackageCopied::State::kTooShort, package.bytes.size()};
  }
  std::memcpy(copy.data(), package.bytes.data(), copy.size());
  return {PackageCopied::State::kCopied};
}

}  // namespace trel
