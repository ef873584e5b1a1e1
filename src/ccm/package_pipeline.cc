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
// works on in place. Wiped before it is released, since it held package data.
class PackageCopy {
 public:
  explicit PackageCopy(int32_t size)
      : size_(static_cast<size_t>(size)), bytes_(new (std::nothrow) uint8_t[size_]) {}
  PackageCopy(const PackageCopy&) = delete;
  PackageCopy& operator=(const PackageCopy&) = delete;
  ~PackageCopy() { wipe(bytes_.get(), size_); }

  bool allocated() const { return bytes_ != nullptr; }
  uint8_t* data() { return bytes_.get(); }
  std::span<uint8_t> bodyRegion() { return {bytes_.get() + 1, size_ - 1}; }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> bytes_;
};

// Checks the package array against packageLength before a byte of it is copied.
bool packageBytesUsable(const ByteArgument& package, int32_t packageLength) {
  switch (package.state) {
    case ByteArgument::State::kNull:
      logError("LCCM package array is NULL");
      return false;
    case ByteArgument::State::kUnavailable:
      logError("LCCM package bytes not available");
      return false;
    case ByteArgument::State::kPresent:
      break;
  }
  if (package.bytes.size() < static_cast<size_t>(packageLength)) {
    logError("LCCM package array too short : %zu, %d", package.bytes.size(), packageLength);
    return false;
  }
  return true;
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
int32_t storeCommands(PackageCall& call, std::span<const uint8_t> bodyRegion,
                      int32_t streamLength) {
  const WalkResult walk = walkCommands(bodyRegion, static_cast<uint32_t>(streamLength), call);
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
  const ByteArgument package = call.packageBytes();
  if (!packageBytesUsable(package, packageLength)) return kResultNok;
  std::memcpy(copy.data(), package.bytes.data(), static_cast<size_t>(packageLength));

  const uint32_t version = copy.data()[0];
  logInfo("***** Start");
  if (cplcLength >= 1) captureCplc(call.cplcBytes(), cplcLength);

  int32_t streamLength = packageLength - 1;
  const int32_t status = handleCcm(version, copy.bodyRegion().data(), &streamLength);
  if (status != kCcmOk) {
    logError("LCCM returned fail");
    return status;
  }
  logInfo("LCCM SWP");
  if (streamLength < 1 || streamLength >= packageLength) {
    logError("LCCM returned empty or too big : %d", streamLength);
    return kCcmOk;
  }
  return storeCommands(call, copy.bodyRegion(), streamLength);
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

}  // namespace trel
