#include "input/status_word.h"

#include "input/hex.h"

namespace ccm {
namespace {

// Pairs a full status word with a string literal, so the table owns no memory and can be
// constexpr.
struct Meaning {
  uint16_t sw;
  const char* text;
};

// Status words with a meaning of their own: ISO/IEC 7816-4, and GlobalPlatform where it gives a
// code a meaning for card management (its wording, where ISO's is wider, follows a semicolon).
constexpr Meaning kMeanings[] = {
    {0x9000, "normal processing"},
    {0x6200, "warning: no information given, memory unchanged"},
    {0x6281, "warning: part of the returned data may be corrupted"},
    {0x6282, "warning: end of file or record reached before Le bytes were read"},
    {0x6283, "warning: selected file deactivated; the application or card is locked"},
    {0x6284, "warning: file control information not formatted"},
    {0x6285, "warning: selected file in termination state"},
    {0x6286, "warning: no input data available from a sensor"},
    {0x6300, "warning: no information given, memory changed; authentication failed"},
    {0x6310, "warning: more data available (GET STATUS: ask for the next occurrence)"},
    {0x6381, "warning: file filled up by the last write"},
    {0x6400, "execution error, memory unchanged"},
    {0x6401, "execution error: immediate response required by the card"},
    {0x6500, "execution error, memory changed"},
    {0x6581, "memory failure"},
    {0x6600, "security-related issue"},
    {0x6700, "wrong length"},
    {0x6800, "function in CLA not supported"},
    {0x6881, "logical channel not supported"},
    {0x6882, "secure messaging not supported"},
    {0x6883, "last command of the chain expected"},
    {0x6884, "command chaining not supported"},
    {0x6900, "command not allowed"},
    {0x6981, "command incompatible with file structure"},
    {0x6982, "security status not satisfied"},
    {0x6983, "authentication method blocked"},
    {0x6984, "reference data not usable"},
    {0x6985, "conditions of use not satisfied"},
    {0x6986, "command not allowed: no current EF"},
    {0x6987, "expected secure messaging data objects missing"},
    {0x6988, "incorrect secure messaging data objects"},
    {0x6999, "applet selection failed"},
    {0x6A00, "wrong parameters P1-P2"},
    {0x6A80, "incorrect parameters in the command data field"},
    {0x6A81, "function not supported"},
    {0x6A82, "file or application not found"},
    {0x6A83, "record not found"},
    {0x6A84, "not enough memory space"},
    {0x6A85, "Nc inconsistent with TLV structure"},
    {0x6A86, "incorrect parameters P1-P2"},
    {0x6A87, "Nc inconsistent with parameters P1-P2"},
    {0x6A88, "referenced data not found"},
    {0x6A89, "file already exists"},
    {0x6A8A, "DF name already exists"},
    {0x6B00, "wrong parameters P1-P2"},
    {0x6D00, "instruction code not supported or invalid"},
    {0x6E00, "class not supported"},
    {0x6F00, "no precise diagnosis"},
    {0x9484, "algorithm not supported"},
    {0x9485, "invalid key check value"},
};

// What a code of a group means when the code itself has no meaning of its own.
const char* groupMeaning(uint8_t sw1) {
  // 61 and 6C have no case because statusMeaning answers them before it gets here. A null result
  // means that SW1 belongs to no group.
  switch (sw1) {
    case 0x62:
      return "warning, memory unchanged";
    case 0x63:
      return "warning, memory changed";
    case 0x64:
      return "execution error, memory unchanged";
    case 0x65:
      return "execution error, memory changed";
    case 0x66:
      return "security-related issue";
    case 0x67:
      return "wrong length";
    case 0x68:
      return "function in CLA not supported";
    case 0x69:
      return "command not allowed";
    case 0x6A:
    case 0x6B:
      return "wrong parameters P1-P2";
    case 0x6D:
      return "instruction code not supported or invalid";
    case 0x6E:
      return "class not supported";
    case 0x6F:
      return "no precise diagnosis";
    default:
      return nullptr;
  }
}

}  // namespace

// Tests run from narrow to wide: 9000 has to come before the 9x test, and 6C before the range 64
// to 6F that contains it. 6A88 falls through to kError, and 60xx reaches kInvalid.
StatusKind statusKind(uint16_t sw) {
  const uint8_t sw1 = static_cast<uint8_t>(sw >> 8);
  if (sw == 0x9000) return StatusKind::kNormal;
  if (sw1 == 0x61) return StatusKind::kMoreData;
  if (sw1 == 0x62 || sw1 == 0x63) return StatusKind::kWarning;
  if (sw1 == 0x6C) return StatusKind::kWrongLength;
  if (sw1 >= 0x64 && sw1 <= 0x6F) return StatusKind::kError;
  if ((sw1 & 0xF0) == 0x90) return StatusKind::kProprietary;
  return StatusKind::kInvalid;
}

std::string statusMeaning(uint16_t sw) {
  const uint8_t sw1 = static_cast<uint8_t>(sw >> 8);
  const uint8_t sw2 = static_cast<uint8_t>(sw);
  for (const Meaning& meaning : kMeanings) {
    if (meaning.sw == sw) return meaning.text;
  }
  // SW2 counts something in these groups; 00 stands for 256.
  const unsigned count = sw2 == 0 ? 256 : sw2;
  if (sw1 == 0x61) {
    // 00: the card has 256 bytes or more for GET RESPONSE, as many as Le 00 asks for.
    return (sw2 == 0 ? "at least " : "") + std::to_string(count) +
           (count == 1 ? " more byte" : " more bytes") + " available (GET RESPONSE with Le " +
           hexByte(sw2) + ")";
  }
  if (sw1 == 0x6C) {
    return "wrong Le: " + std::to_string(count) + (count == 1 ? " byte" : " bytes") +
           " available (send it again with Le " + hexByte(sw2) + ")";
  }
  if (sw1 == 0x63 && (sw2 & 0xF0) == 0xC0) {
    const unsigned tries = sw2 & 0x0F;
    return "warning: verification failed, " + std::to_string(tries) +
           (tries == 1 ? " try left" : " tries left");
  }
  if (sw1 == 0x62 && sw2 >= 0x02 && sw2 <= 0x80) {
    return "warning: triggering by the card (" + std::to_string(sw2) + " bytes to query)";
  }
  if (sw1 == 0x64 && sw2 >= 0x02 && sw2 <= 0x80) {
    return "execution error: triggering by the card (" + std::to_string(sw2) + " bytes to query)";
  }
  if (const char* group = groupMeaning(sw1)) return std::string(group) + " (" + hexByte(sw2) + ")";
  if ((sw1 & 0xF0) == 0x90) return "the application's own status";
  return "no status word: SW1 is " + hexByte(sw1) + ", not 61 to 6F or 9x";
}

// Each half is written as two digits, so leading zeros are kept and the result always has four
// characters.
std::string statusWordText(uint16_t sw) {
  return hexByte(static_cast<uint8_t>(sw >> 8)) + hexByte(static_cast<uint8_t>(sw));
}

}  // namespace ccm
