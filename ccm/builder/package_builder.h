// Builds a script package that the library accepts: version 1F and the body
// 37 { 3F50 { 3F31, 3F36 commands, [3F40 allowed CPLCs], [3F51 scenario] } } 38 signature.
#ifndef CCM_BUILDER_PACKAGE_BUILDER_H_
#define CCM_BUILDER_PACKAGE_BUILDER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input/hex.h"

namespace ccm {

// How each command's length is written in the script stream.
enum class WrittenForm {
  kMinimal,  // 00-7F up to 127 bytes, 81 up to 255, 82 above
  kShort,    // 00-7F only
  kLong1,    // 81 xx
  kLong2,    // 82 xx xx
  kLong3,    // 83 xx xx xx
  kSelf,     // the length byte itself (80 for 128, 84-FF for 132 to 255) and one skipped byte 00
};

// The names of the forms, in the order of WrittenForm.
inline constexpr const char* kWrittenFormNames[] = {"minimal", "short", "81", "82", "83", "self"};

// parseWrittenForm reads one of kWrittenFormNames.
std::optional<WrittenForm> parseWrittenForm(const std::string& text);

struct BuildRequest {
  std::vector<Bytes> commands;
  std::vector<Bytes> allowed;  // trel::kCplcSize-byte CPLCs; no access control element when empty
  std::optional<uint32_t> scenario;
  Bytes signature;
  WrittenForm form = WrittenForm::kMinimal;
};

// The tag byte written before each command (the library never reads it).
inline constexpr uint8_t kCommandTag = 0x01;
// The signature written when none is given: the library only requires 1 to
// trel::kMaxSignatureLength bytes.
inline constexpr size_t kDefaultSignatureLength = 8;

struct BuildError {
  std::optional<size_t> command;  // the command it concerns, when one does
  std::string message;
};

// buildPackage encodes the request, or answers nullopt and *error when the library would refuse
// the result: no command, a command of 0 or more than trel::kMaxCommandValue bytes or one that
// does not fit the form asked for, more than trel::kMaxCommands commands, more allowed CPLCs than
// the entry count's byte holds, a signature of 0 or more than trel::kMaxSignatureLength bytes, or
// a package longer than the version byte and a body of trel::kMaxBodyLength bytes.
std::optional<Bytes> buildPackage(const BuildRequest& request, BuildError* error);

}  // namespace ccm

#endif  // CCM_BUILDER_PACKAGE_BUILDER_H_
