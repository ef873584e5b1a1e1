// The script package pipeline behind handleCCM, in plain C++: package bytes in, log lines and
// command texts out. The JNI entry only supplies the Java side of a call (PackageCall); the `ccm`
// command-line tool supplies its own and sees exactly the lines and commands the phone produces.
#ifndef TREL_SRC_CCM_PACKAGE_PIPELINE_H_
#define TREL_SRC_CCM_PACKAGE_PIPELINE_H_

#include <cstdint>
#include <span>

#include "ccm/command_walk.h"

namespace trel {

// Entries of the command list, each "" until a command text is stored in it.
inline constexpr int32_t kCommandListSize = 1000;
// The longest package handleCCM accepts: version byte and body.
inline constexpr int32_t kMaxPackageLength = 92160;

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
// `index` of the list; false when the text cannot be stored).
class PackageCall : public CommandVisitor {
 public:
  // makeCommandList creates the list of kCommandListSize entries, all "". False: no list.
  virtual bool makeCommandList() = 0;
  // copyPackage fills `copy` with the first copy.size() bytes of the package array, and writes
  // nothing into it unless it answers kCopied. The default takes them from packageBytes(); a
  // caller that can read its array straight into the copy overrides it.
  virtual PackageCopied copyPackage(std::span<uint8_t> copy);
  // packageBytes answers the package array (for the default copyPackage). The bytes must stay
  // valid until the call ends.
  virtual ByteArgument packageBytes() { return {ByteArgument::State::kUnavailable}; }
  // cplcBytes answers the CPLC array; asked only when cplcLength is 1 or more. The bytes must
  // stay valid until the call ends.
  virtual ByteArgument cplcBytes() = 0;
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

}  // namespace trel

#endif  // TREL_SRC_CCM_PACKAGE_PIPELINE_H_
