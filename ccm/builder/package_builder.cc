#include "builder/package_builder.h"

#include <limits>

#include "builder/package_encoder.h"
#include "package/format.h"
#include "package/length_form.h"

namespace ccm {
namespace {

// The library's limits, from its format header.
constexpr size_t kMaxCommand = trel::kMaxCommandValue;
constexpr size_t kMaxCommands = trel::kMaxCommands;
constexpr size_t kMaxAllowed = std::numeric_limits<uint8_t>::max();  // the entry count is a byte
constexpr size_t kMaxSignature = trel::kMaxSignatureLength;
// A body of kMaxBodyLength bytes, the longest the core takes, and the version byte.
constexpr size_t kMaxPackage = trel::kMaxBodyLength + trel::kVersionSize;

// The longest length one length byte holds.
constexpr size_t kOneByte = std::numeric_limits<uint8_t>::max();

// selfLength: a first length byte that the command walk takes as the length itself (neither the
// short form nor 81 to 83), as the library's length forms say.
bool selfLength(size_t length) {
  const auto first = static_cast<uint8_t>(length);
  return length <= kOneByte && !trel::isShortLength(first) && !trel::isLongLength(first);
}

// encoderForm answers how the encoder writes a command of `length` bytes in `form`, or nullopt
// and *why when the form cannot hold it.
std::optional<encode::CommandLength> encoderForm(size_t length, WrittenForm form,
                                                 std::string* why) {
  switch (form) {
    case WrittenForm::kMinimal:
      return encode::CommandLength::kMinimal;
    case WrittenForm::kShort:
      if (length <= trel::kLongestShortLength) return encode::CommandLength::kShort;
      *why = "the short form holds at most " + std::to_string(trel::kLongestShortLength) + " bytes";
      return std::nullopt;
    case WrittenForm::kLong1:
      if (length <= kOneByte) return encode::CommandLength::k81;
      *why = "the 81 form holds at most " + std::to_string(kOneByte) + " bytes";
      return std::nullopt;
    case WrittenForm::kLong2:
      return encode::CommandLength::k82;
    case WrittenForm::kLong3:
      return encode::CommandLength::k83;
    case WrittenForm::kSelf:
      if (selfLength(length)) return encode::CommandLength::kSelf;
      *why = "the self form holds exactly 128 or 132 to 255 bytes";
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<WrittenForm> parseWrittenForm(const std::string& text) {
  for (size_t i = 0; i < std::size(kWrittenFormNames); ++i) {
    if (text == kWrittenFormNames[i]) return static_cast<WrittenForm>(i);
  }
  return std::nullopt;
}

std::optional<Bytes> buildPackage(const BuildRequest& request, BuildError* error) {
  if (request.commands.empty()) {
    *error = {std::nullopt, "no commands given"};
    return std::nullopt;
  }
  if (request.commands.size() > kMaxCommands) {
    *error = {std::nullopt, std::to_string(request.commands.size()) +
                                " commands; the command list holds at most " +
                                std::to_string(kMaxCommands)};
    return std::nullopt;
  }
  Bytes stream;
  for (size_t i = 0; i < request.commands.size(); ++i) {
    const Bytes& command = request.commands[i];
    if (command.empty() || command.size() > kMaxCommand) {
      *error = {i, "the command has " + std::to_string(command.size()) +
                       " bytes; a command has 1 to " + std::to_string(kMaxCommand)};
      return std::nullopt;
    }
    std::string why;
    const std::optional<encode::CommandLength> form =
        encoderForm(command.size(), request.form, &why);
    if (!form) {
      *error = {i, "the command has " + std::to_string(command.size()) + " bytes; " + why};
      return std::nullopt;
    }
    // The self form's skipped byte is written as 00.
    encode::append(stream, encode::command(command, *form, kCommandTag, 0x00));
  }
  if (request.allowed.size() > kMaxAllowed) {
    *error = {std::nullopt, std::to_string(request.allowed.size()) +
                                " allowed CPLCs; the list holds at most " +
                                std::to_string(kMaxAllowed)};
    return std::nullopt;
  }
  if (request.signature.empty() || request.signature.size() > kMaxSignature) {
    *error = {std::nullopt, "the signature has " + std::to_string(request.signature.size()) +
                                " bytes; the library takes 1 to " + std::to_string(kMaxSignature)};
    return std::nullopt;
  }

  encode::Body body;
  body.scripts = std::move(stream);
  body.signature = request.signature;
  if (!request.allowed.empty()) body.access = encode::accessControl(request.allowed);
  if (request.scenario) {
    // The scenario number in as few bytes as it needs, most significant first.
    Bytes value;
    uint32_t number = *request.scenario;
    do {
      value.insert(value.begin(), static_cast<uint8_t>(number));
      number >>= 8;
    } while (number != 0);
    body.scenario = std::move(value);
  }
  const Bytes package = encode::encodePackage(body);
  if (package.size() > kMaxPackage) {
    *error = {std::nullopt, "the package would have " + std::to_string(package.size()) +
                                " bytes; the library takes at most " + std::to_string(kMaxPackage)};
    return std::nullopt;
  }
  return package;
}

}  // namespace ccm
