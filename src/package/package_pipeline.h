// The script package pipeline behind handleCCM, in plain C++: package bytes in, log lines and
// command texts out. The JNI entry only supplies the Java side of a call (PackageCall); the `ccm`
// command-line tool supplies its own and sees exactly the lines and commands the phone produces.
#ifndef TREL_SRC_PACKAGE_PACKAGE_PIPELINE_H_
#define TREL_SRC_PACKAGE_PACKAGE_PIPELINE_H_

#include <cstdint>
#include <cstring>
#include <span>

#include "base/cplc_size.h"
#include "base/status.h"
#include "package/command_walk.h"
#include "package/format.h"
#include "package/trace.h"

namespace trel {

// ArrayCopy: what the caller could copy out of one byte[] argument into a buffer of the call.
struct ArrayCopy {
  enum class State {
    kCopied,       // the buffer holds the array's first bytes
    kNull,         // no array was passed
    kUnavailable,  // an array was passed but its bytes could not be obtained
    kTooShort,     // the array has fewer bytes than the buffer; nothing was copied
  };
  State state;
  size_t arrayLength = 0;  // kTooShort: the array's length
};

// copyFromBytes is copyPackage or copyCplc for a caller that holds the array's bytes: the first
// copy.size() of them, or kTooShort.
inline ArrayCopy copyFromBytes(std::span<const uint8_t> array, std::span<uint8_t> copy) {
  if (array.size() < copy.size()) return {ArrayCopy::State::kTooShort, array.size()};
  std::memcpy(copy.data(), array.data(), copy.size());
  return {ArrayCopy::State::kCopied};
}

// PackageCall: the caller's side of one call. The pipeline asks for each piece when its step
// comes, at most once, and stores the command texts through CommandVisitor::command (entry
// `index` of the list; false when the text cannot be stored). Each array is copied into a buffer
// of the call, the same way for both, and neither copy writes a byte into its buffer unless it
// answers kCopied. Every function has a body here, as in CommandVisitor (command_walk.h): the
// defaults are those of a caller that has nothing to give.
class PackageCall : public CommandVisitor {
 public:
  // makeCommandList creates the list of kCommandListSize entries, all "". False: no list.
  virtual bool makeCommandList() { return false; }
  // copyPackage fills `copy` with the first copy.size() bytes of the package array.
  virtual ArrayCopy copyPackage(std::span<uint8_t> /*copy*/) {
    return {ArrayCopy::State::kUnavailable};
  }
  // copyCplc fills `copy` with the first kCplcSize bytes of the CPLC array; asked only when
  // cplcLength is 1 or more.
  virtual ArrayCopy copyCplc(std::span<uint8_t, kCplcSize> /*copy*/) {
    return {ArrayCopy::State::kUnavailable};
  }
  // commandsStored answers, once the walk has handed over its last text (and only if it handed
  // over any), whether every text `command` accepted is in the list: for a caller that checks its
  // stores once, after the last, instead of after each. False refuses the call as a failed store
  // of the last command.
  virtual bool commandsStored() { return true; }

 protected:
  ~PackageCall() = default;
};

// processPackage runs one handleCCM call and returns its end code: kCcmOk when the command list is
// the call's result, otherwise kResultNok (the call ended before the request core ran, or storing
// a text failed), the core's status, or kCcmBufferOverflow for a script stream the list cannot
// take (a command value over kMaxCommandValue bytes, more than kMaxCommands commands), in which
// case no command is stored at all.
//
// It logs every line of the call, from "JNI, LCCM start" (or "LCCM allocation failed") to
// "JNI, LCCM end: %d", has the package copied into a buffer of its own (wiped and released
// before the last line), replaces the CPLC record when cplcLength is 1 or more, the package bytes
// are at hand and the CPLC array holds at least kCplcSize bytes (otherwise the record stays as it
// was), runs the request core (what _handleCCM logs and answers) on the copy and walks the script
// stream where it lies in the copy. Neither array is ever read outside the bytes it has. On the
// way nothing is allocated but the copy (and the core's CPLC working copy), and nothing of the
// package is copied again but the values of commands that run past the body.
//
// The whole call is reported to `trace`; a traced call is tracePackage (trace.h). Defined in
// package_pipeline_impl.h.
template <typename Trace = NoTrace>
int32_t processPackage(PackageCall& call, int32_t packageLength, int32_t cplcLength,
                       Trace trace = {});
extern template int32_t processPackage(PackageCall&, int32_t, int32_t, NoTrace);

}  // namespace trel

#endif  // TREL_SRC_PACKAGE_PACKAGE_PIPELINE_H_
