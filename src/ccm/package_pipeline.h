// The script package pipeline behind handleCCM, in plain C++: package bytes in, log lines and
// command texts out. The JNI entry only supplies the Java side of a call (PackageCall); the `ccm`
// command-line tool supplies its own and sees exactly the lines and commands the phone produces.
#ifndef TREL_SRC_CCM_PACKAGE_PIPELINE_H_
#define TREL_SRC_CCM_PACKAGE_PIPELINE_H_

#include <cstdint>
#include <cstring>
#include <span>

#include "base/heap.h"
#include "base/status.h"
#include "base/wipe.h"
#include "ccm/command_walk.h"
#include "ccm/cplc_record.h"
#include "ccm/format.h"
#include "ccm/request_core.h"
#include "ccm/trace.h"

namespace trel {

// The command list's size (kCommandListSize) and the longest package (kMaxPackageLength) are in
// format.h.

// ByteArgument: what the caller could supply for one byte[] argument.
struct ByteArgument {
  enum class State {
    kPresent,      // `bytes` holds the whole array
    kNull,         // no array was passed
    kUnavailable,  // an array was passed but its bytes could not be obtained
  };
  State state;
  std::span<const uint8_t> bytes = {};  // empty unless kPresent
};

// PackageCopied: what the caller could put into the call's copy of the package array.
struct PackageCopied {
  enum class State {
    kCopied,       // the copy holds the array's first bytes
    kNull,         // no array was passed
    kUnavailable,  // an array was passed but its bytes could not be obtained
    kTooShort,     // the array has fewer bytes than the copy; nothing was copied
  };
  State state;
  size_t arrayLength = 0;  // kTooShort: the array's length
};

// PackageCall: the caller's side of one call. The pipeline asks for each piece when its step
// comes, at most once, and stores the command texts through CommandVisitor::command (entry
// `index` of the list; false when the text cannot be stored). Every function has a body here, as
// in CommandVisitor (command_walk.h): the defaults are those of a caller that has nothing to give.
class PackageCall : public CommandVisitor {
 public:
  // makeCommandList creates the list of kCommandListSize entries, all "". False: no list.
  virtual bool makeCommandList() { return false; }
  // copyPackage fills `copy` with the first copy.size() bytes of the package array, and writes
  // nothing into it unless it answers kCopied. The default takes them from packageBytes(); a
  // caller that can read its array straight into the copy overrides it.
  virtual PackageCopied copyPackage(std::span<uint8_t> copy) {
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
  // packageBytes answers the package array (for the default copyPackage). The bytes must stay
  // valid until the call ends.
  virtual ByteArgument packageBytes() { return {ByteArgument::State::kUnavailable}; }
  // cplcBytes answers the CPLC array; asked only when cplcLength is 1 or more. The bytes must
  // stay valid until the call ends.
  virtual ByteArgument cplcBytes() { return {ByteArgument::State::kUnavailable}; }

 protected:
  ~PackageCall() = default;
};

// processPackage runs one handleCCM call and returns its end code: 0 when the command list is the
// call's result, otherwise -1 (the call ended before the request core ran, or storing a text
// failed), the core's status, or -25 for a script stream the list cannot take (a command value
// over 505 bytes, more than 1000 commands), in which case no command is stored at all.
//
// It logs every line of the call, from "JNI, LCCM start" (or "LCCM allocation failed") to
// "JNI, LCCM end: %d", has the package copied into a buffer of its own (wiped and released
// before the last line), replaces the CPLC record when cplcLength is 1 or more, the package bytes
// are at hand and the CPLC array holds at least 42 bytes (otherwise the record stays as it was),
// runs the request core (what _handleCCM logs and answers) on the copy and walks the script
// stream where it lies in the copy. Neither array is ever read outside the bytes it has. On the
// way nothing is allocated but the copy (and the core's CPLC working copy), and nothing of the
// package is copied again but the values of commands that run past the body.
int32_t processPackage(PackageCall& call, int32_t packageLength, int32_t cplcLength);

// processPackage reporting to `trace`; the one above is this with NoTrace. A traced run is
// tracePackage (trace.h).
template <typename Trace>
int32_t processPackage(PackageCall& call, int32_t packageLength, int32_t cplcLength, Trace trace);
extern template int32_t processPackage(PackageCall&, int32_t, int32_t, NoTrace);

// ---- Definition ---------------------------------------------------------------------------------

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
  const PackageCopied copied = call.copyPackage(copy.bytes());
  if constexpr (Trace::kEnabled) {
    if (copied.state != PackageCopied::State::kCopied) trace.decide(Check::kPackageArray);
  }
  switch (copied.state) {
    case PackageCopied::State::kCopied:
      return true;
    case PackageCopied::State::kNull:
      logLine<LogLine::kPackageNull>(trace);
      return false;
    case PackageCopied::State::kUnavailable:
      logLine<LogLine::kPackageUnavailable>(trace);
      return false;
    case PackageCopied::State::kTooShort:
      logLine<LogLine::kPackageTooShort>(trace, copied.arrayLength, packageLength);
      return false;
  }
  return false;
}

// Stores the caller's CPLC in the record when the array holds at least 42 bytes. A CPLC that
// cannot be read whole (a null array, bytes the VM cannot supply, fewer than 42 bytes) leaves the
// record as it was: a stand-in of zeros must never become the device's identity.
template <typename Trace>
void captureCplc(const ByteArgument& cplc, int32_t cplcLength, Trace trace) {
  switch (cplc.state) {
    case ByteArgument::State::kNull:
      logLine<LogLine::kCplcNull>(trace);
      return;
    case ByteArgument::State::kUnavailable:
      logLine<LogLine::kCplcUnavailable>(trace);
      return;
    case ByteArgument::State::kPresent:
      if (cplc.bytes.size() < static_cast<size_t>(kCplcSize)) {
        logLine<LogLine::kCplcTooShort>(trace, cplc.bytes.size());
        return;
      }
      break;
  }
  // A record without storage (no memory) is what access control then refuses; nothing to add.
  replaceCplcRecord(cplc.bytes, cplcLength);
}

// Walks the script stream into the command list.
template <typename Trace>
int32_t storeCommands(PackageCall& call, std::span<const uint8_t> held, int32_t streamLength,
                      Trace trace) {
  const WalkResult walk = walkStream(held, static_cast<uint32_t>(streamLength), call, trace);
  switch (walk.status) {
    case WalkStatus::kDone:
      return kCcmOk;
    case WalkStatus::kValueTooLong:
      if constexpr (Trace::kEnabled) trace.decide(Check::kCommandTooLong, 0, walk.index);
      logLine<LogLine::kCommandTooLong>(trace, walk.index, walk.valueLength);
      return kCcmBufferOverflow;
    case WalkStatus::kTooManyCommands:
      if constexpr (Trace::kEnabled) trace.decide(Check::kTooManyCommands, 0, walk.count);
      logLine<LogLine::kTooManyCommands>(trace, walk.count);
      return kCcmBufferOverflow;
    case WalkStatus::kStopped:
      if constexpr (Trace::kEnabled) trace.decide(Check::kCommandStore, 0, walk.index);
      logLine<LogLine::kCommandStoreFailed>(trace, walk.index);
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
    if constexpr (Trace::kEnabled) trace.decide(Check::kPackageLength);
    logLine<LogLine::kLengthUnsupported>(trace);
    return kResultNok;
  }
  PackageCopy copy(packageLength);
  if (!copy.allocated()) {
    if constexpr (Trace::kEnabled) trace.decide(Check::kPackageCopy);
    logLine<LogLine::kMemAllocFailed>(trace);
    return kResultNok;
  }
  if (!copyPackage(call, copy, packageLength, trace)) return kResultNok;

  logLine<LogLine::kStart>(trace);
  if (cplcLength >= 1) captureCplc(call.cplcBytes(), cplcLength, trace);

  // The core reads the body where it lies in the copy and says where the stream is; the walk
  // reads it there. Moving the stream to the body's start and clearing the rest, as _handleCCM
  // does for its caller, would change nothing the walk reads: the body's rest and everything past
  // the body read as zero to it either way.
  if constexpr (Trace::kEnabled) trace.setBody(static_cast<uint64_t>(packageLength) - 1);
  const CoreResult core = runCore(copy.version(), copy.body(), packageLength - 1, trace);
  if (core.status != kCcmOk) {
    logLine<LogLine::kReturnedFail>(trace);
    return core.status;
  }
  logLine<LogLine::kSwp>(trace);
  const bool walked = core.streamLength >= 1 && core.streamLength < packageLength;
  if constexpr (Trace::kEnabled) {
    const auto length = static_cast<uint64_t>(core.streamLength);
    trace.stream({trace.stream(0, length), trace.stream(0, core.held).end, walked});
  }
  if (!walked) {
    logLine<LogLine::kEmptyOrTooBig>(trace, core.streamLength);
    return kCcmOk;
  }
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
    if constexpr (Trace::kEnabled) trace.decide(Check::kCommandList);
    logLine<LogLine::kAllocationFailed>(trace);
  }
  logLine<LogLine::kJniEnd>(trace, endCode);
  if constexpr (Trace::kEnabled) trace.finish(endCode);
  return endCode;
}

}  // namespace trel

#endif  // TREL_SRC_CCM_PACKAGE_PIPELINE_H_
