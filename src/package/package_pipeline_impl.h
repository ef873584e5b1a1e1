// processPackage's definition. Included only by the two files that instantiate it:
// package_pipeline.cc (NoTrace, the shipped library) and trace.cc (the traced pipeline).
#ifndef TREL_SRC_PACKAGE_PACKAGE_PIPELINE_IMPL_H_
#define TREL_SRC_PACKAGE_PACKAGE_PIPELINE_IMPL_H_

#include <array>
#include <cstdint>
#include <span>

#include "base/heap.h"
#include "base/wipe.h"
#include "package/command_walk.h"
#include "package/cplc_record.h"
#include "package/package_pipeline.h"
#include "package/request_core.h"

namespace trel {

namespace detail {

// The call's own copy of the package: version byte, then the body region that the request core
// reads in place. Allocated uninitialised: the caller's bytes are written straight into it, and
// once it was handed over to be written, the whole copy is wiped before it is released, since it
// may hold package data (even a failed read may have written some).
class PackageCopy {
 public:
  explicit PackageCopy(int32_t size)
      : size_(static_cast<size_t>(size)), bytes_(allocateBytes(size_)) {}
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
  HeapBytes bytes_;
  bool filled_ = false;
};

// Has the package array copied, logging why it cannot be.
template <typename Trace>
bool copyPackage(PackageCall& call, PackageCopy& copy, int32_t packageLength, Trace trace) {
  copy.handedOver();
  const ArrayCopy copied = call.copyPackage(copy.bytes());
  switch (copied.state) {
    case ArrayCopy::State::kCopied:
      return true;
    case ArrayCopy::State::kNull:
      refuse<Check::kPackageArray, LogLine::kPackageNull>(trace);
      return false;
    case ArrayCopy::State::kUnavailable:
      refuse<Check::kPackageArray, LogLine::kPackageUnavailable>(trace);
      return false;
    case ArrayCopy::State::kTooShort:
      refuse<Check::kPackageArray, LogLine::kPackageTooShort>(trace, copied.arrayLength,
                                                              packageLength);
      return false;
  }
  return false;
}

// Stores the caller's CPLC in the record when the array holds at least kCplcSize bytes. A CPLC that
// cannot be read whole (a null array, bytes the VM cannot supply, fewer bytes) leaves the record
// as it was: a stand-in of zeros must never become the device's identity.
template <typename Trace>
void captureCplc(PackageCall& call, int32_t cplcLength, Trace trace) {
  std::array<uint8_t, kCplcSize> cplc;  // written by copyCplc before it is read
  const ArrayCopy copied = call.copyCplc(cplc);
  switch (copied.state) {
    case ArrayCopy::State::kCopied:
      break;
    case ArrayCopy::State::kNull:
      logLine<LogLine::kCplcNull>(trace);
      return;
    case ArrayCopy::State::kUnavailable:
      logLine<LogLine::kCplcUnavailable>(trace);
      return;
    case ArrayCopy::State::kTooShort:
      logLine<LogLine::kCplcTooShort>(trace, copied.arrayLength);
      return;
  }
  // A record without storage (no memory) is what access control then refuses; nothing to add.
  replaceCplcRecord(cplc, cplcLength);
}

// Walks the script stream into the command list.
template <typename Trace>
int32_t storeCommands(PackageCall& call, std::span<const uint8_t> held, int32_t streamLength,
                      Trace trace) {
  const WalkResult walk = walkStream(held, static_cast<uint32_t>(streamLength), call, trace);
  switch (walk.status) {
    case WalkStatus::kDone:
      if (walk.count != 0 && !call.commandsStored()) {
        refuse<Check::kCommandStore, LogLine::kCommandStoreFailed>(trace, walk.count - 1);
        return kResultNok;
      }
      return kCcmOk;
    case WalkStatus::kValueTooLong:
      refuse<Check::kCommandTooLong, LogLine::kCommandTooLong>(trace, walk.index, walk.valueLength);
      return kCcmBufferOverflow;
    case WalkStatus::kTooManyCommands:
      refuse<Check::kTooManyCommands, LogLine::kTooManyCommands>(trace, walk.count);
      return kCcmBufferOverflow;
    case WalkStatus::kStopped:
      refuse<Check::kCommandStore, LogLine::kCommandStoreFailed>(trace, walk.index);
      return kResultNok;
  }
  return kResultNok;
}

// Everything between "JNI, LCCM start" and the last line; the package copy is gone on return.
// Inlined into processPackage, its one caller, as the compiler did before it was a template.
template <typename Trace>
[[gnu::always_inline]] inline int32_t runPackage(PackageCall& call, int32_t packageLength,
                                                 int32_t cplcLength, Trace trace) {
  if (packageLength < 1 || packageLength > kMaxPackageLength) {
    refuse<Check::kPackageLength, LogLine::kLengthUnsupported>(trace);
    return kResultNok;
  }
  PackageCopy copy(packageLength);
  if (!copy.allocated()) {
    refuse<Check::kPackageCopy, LogLine::kMemAllocFailed>(trace);
    return kResultNok;
  }
  if (!copyPackage(call, copy, packageLength, trace)) return kResultNok;

  logLine<LogLine::kStart>(trace);
  if (cplcLength >= 1) captureCplc(call, cplcLength, trace);

  // The core reads the body where it lies in the copy and says where the stream is; the walk
  // reads it there. Moving the stream to the body's start and clearing the rest, as _handleCCM
  // does for its caller, would change nothing the walk reads: the body's rest and everything past
  // the body read as zero to it either way.
  trace.setPackage(packageLength);
  const CoreResult core = runCore(copy.version(), copy.body(), packageLength - 1, trace);
  if (core.status != kCcmOk) {
    logLine<LogLine::kReturnedFail>(trace);
    return core.status;
  }
  logLine<LogLine::kSwp>(trace);
  if (core.streamLength < 1 || core.streamLength >= packageLength) {
    trace.stream(core.streamLength, core.held, /*walked=*/false);
    logLine<LogLine::kEmptyOrTooBig>(trace, core.streamLength);
    return kCcmOk;
  }
  trace.stream(core.streamLength, core.held, /*walked=*/true);
  return storeCommands(call, {copy.body() + core.streamOffset, core.held}, core.streamLength,
                       trace);
}

}  // namespace detail

template <typename Trace>
int32_t processPackage(PackageCall& call, int32_t packageLength, int32_t cplcLength, Trace trace) {
  int32_t endCode = kResultNok;
  if (call.makeCommandList()) {
    logLine<LogLine::kJniStart>(trace);
    endCode = detail::runPackage(call, packageLength, cplcLength, trace);
  } else {
    refuse<Check::kCommandList, LogLine::kAllocationFailed>(trace);
  }
  logLine<LogLine::kJniEnd>(trace, endCode);
  trace.finish(endCode);
  return endCode;
}

}  // namespace trel

#endif  // TREL_SRC_PACKAGE_PACKAGE_PIPELINE_IMPL_H_
