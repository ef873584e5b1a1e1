/*
 * Turns a list of commands into one complete binary package, or reports why it can't. Each command
 * is first framed as tag, length and value in the requested length form and joined to a stream.
 * That stream is then wrapped from the inside out, since an outer length can only be written once
 * its content is finished. Limits are checked along the way and the first violation ends the
 * build, so no partial package is returned. The signature is copied as supplied, not computed
 * here.
 */
#include "build/package_builder.h"

namespace ccm {
namespace {

constexpr size_t kMaxCommand = 505;
constexpr size_t kMaxCommands = 1000;
constexpr size_t kMaxAllowed = 255;
constexpr size_t kMaxSignature = 64;
constexpr size_t kMaxPackage = 92152;  // a body of 92151 bytes, the longest the core takes

void append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// The shortest BER length: one byte up to 127, then 81, 82, 83.
Bytes berLength(size_t length) {
  // Picks the eight bits starting at shift; the cast drops the rest. A length of 300 (0x012C)
  // becomes 82 01 2C.
  const auto byte = [length](int shift) { return static_cast<uint8_t>(length >> shift); };
  if (length <= 0x7F) return {byte(0)};
  if (length <= 0xFF) return {0x81, byte(0)};
  if (length <= 0xFFFF) return {0x82, byte(8), byte(0)};
  return {0x83, byte(16), byte(8), byte(0)};
}

// Tags above FF take two bytes, high byte first. Tag 3F36 with a 300-byte value gives 3F 36 82 01
// 2C and then the value, 305 bytes in all.
Bytes element(uint32_t tag, const Bytes& value) {
  Bytes out;
  if (tag > 0xFF) out.push_back(static_cast<uint8_t>(tag >> 8));
  out.push_back(static_cast<uint8_t>(tag));
  append(out, berLength(value.size()));
  append(out, value);
  return out;
}

// Writes the same length in the form asked for: 200 is 81 C8 as minimal or 81, 82 00 C8, 83 00 00
// C8, or C8 00 as self. Relies on the caller having capped length at 505, so two length bytes
// suffice for minimal and 82. Sets *why only when the form can't hold the length.
std::optional<Bytes> commandLength(size_t length, WrittenForm form, std::string* why) {
  const auto byte = [length](int shift) { return static_cast<uint8_t>(length >> shift); };
  switch (form) {
    case WrittenForm::kMinimal:
      if (length <= 0x7F) return Bytes{byte(0)};
      if (length <= 0xFF) return Bytes{0x81, byte(0)};
      return Bytes{0x82, byte(8), byte(0)};
    case WrittenForm::kShort:
      if (length <= 0x7F) return Bytes{byte(0)};
      *why = "the short form holds at most 127 bytes";
      return std::nullopt;
    case WrittenForm::kLong1:
      if (length <= 0xFF) return Bytes{0x81, byte(0)};
      *why = "the 81 form holds at most 255 bytes";
      return std::nullopt;
    case WrittenForm::kLong2:
      return Bytes{0x82, byte(8), byte(0)};
    case WrittenForm::kLong3:
      return Bytes{0x83, byte(16), byte(8), byte(0)};
    case WrittenForm::kSelf:
      // 129 to 131 are refused because their byte would be 81, 82 or 83, which announces a long
      // form instead of a length.
      if (length == 0x80 || (length >= 0x84 && length <= 0xFF)) return Bytes{byte(0), 0x00};
      *why = "the self form holds exactly 128 or 132 to 255 bytes";
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<WrittenForm> parseWrittenForm(const std::string& text) {
  if (text == "minimal") return WrittenForm::kMinimal;
  if (text == "short") return WrittenForm::kShort;
  if (text == "81") return WrittenForm::kLong1;
  if (text == "82") return WrittenForm::kLong2;
  if (text == "83") return WrittenForm::kLong3;
  if (text == "self") return WrittenForm::kSelf;
  return std::nullopt;
}

// *error is written only on failure; its first member is the command's index, or nullopt when the
// fault concerns the whole request.
std::optional<Bytes> buildPackage(const BuildRequest& request, BuildError* error) {
  if (request.commands.empty()) {
    *error = {std::nullopt, "no commands given"};
    return std::nullopt;
  }
  if (request.commands.size() > kMaxCommands) {
    *error = {std::nullopt, std::to_string(request.commands.size()) +
                                " commands; the command list holds at most 1000"};
    return std::nullopt;
  }
  Bytes stream;
  for (size_t i = 0; i < request.commands.size(); ++i) {
    const Bytes& command = request.commands[i];
    if (command.empty() || command.size() > kMaxCommand) {
      *error = {i, "the command has " + std::to_string(command.size()) +
                       " bytes; a command has 1 to 505"};
      return std::nullopt;
    }
    std::string why;
    const std::optional<Bytes> length = commandLength(command.size(), request.form, &why);
    if (!length) {
      *error = {i, "the command has " + std::to_string(command.size()) + " bytes; " + why};
      return std::nullopt;
    }
    stream.push_back(kCommandTag);
    append(stream, *length);
    append(stream, command);
  }
  // The count is stored in one byte below, so 256 entries would be written as 00.
  if (request.allowed.size() > kMaxAllowed) {
    *error = {std::nullopt, std::to_string(request.allowed.size()) +
                                " allowed CPLCs; the list holds at most 255"};
    return std::nullopt;
  }
  if (request.signature.empty() || request.signature.size() > kMaxSignature) {
    *error = {std::nullopt, "the signature has " + std::to_string(request.signature.size()) +
                                " bytes; the library takes 1 to 64"};
    return std::nullopt;
  }

  Bytes inner = element(0x3F31, {});
  append(inner, element(0x3F36, stream));
  // With no allowed CPLCs the 3F40 element is left out entirely, not written with a count of zero.
  if (!request.allowed.empty()) {
    // Two bytes the library does not examine, the count, then per CPLC two unexamined bytes,
    // 00, 2A (its length) and the 42 bytes.
    Bytes list = {0x00, 0x00, static_cast<uint8_t>(request.allowed.size())};
    for (const Bytes& cplc : request.allowed) {
      append(list, {0x00, 0x00, 0x00, 0x2A});
      append(list, cplc);
    }
    append(inner, element(0x3F40, list));
  }
  if (request.scenario) {
    Bytes value;
    uint32_t number = *request.scenario;
    // Low bytes are peeled off and put in front, so 0x1234 becomes 12 34. Testing after the body
    // makes scenario 0 a single 00 byte instead of an empty value.
    do {
      value.insert(value.begin(), static_cast<uint8_t>(number));
      number >>= 8;
    } while (number != 0);
    append(inner, element(0x3F51, value));
  }
  Bytes package = {0x1F};
  append(package, element(0x37, element(0x3F50, inner)));
  append(package, element(0x38, request.signature));
  // Needed despite the earlier limits: 1000 commands of 505 bytes pass them, yet in minimal form
  // make a stream of 509000 bytes.
  if (package.size() > kMaxPackage) {
    *error = {std::nullopt, "the package would have " + std::to_string(package.size()) +
                                " bytes; the library takes at most 92152"};
    return std::nullopt;
  }
  return package;
}

}  // namespace ccm
