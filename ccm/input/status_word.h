// The status word SW1 SW2 that ends every response APDU, read as ISO/IEC 7816-4 and
// GlobalPlatform's card standard define it: what kind of answer it is, and what it means in a
// few words ("6A88: referenced data not found").
#ifndef CCM_INPUT_STATUS_WORD_H_
#define CCM_INPUT_STATUS_WORD_H_

#include <cstdint>
#include <string>

namespace ccm {

enum class StatusKind {
  kNormal,       // 9000
  kMoreData,     // 61xx: xx more bytes wait for GET RESPONSE
  kWarning,      // 62xx (memory unchanged) and 63xx (memory changed): processed, with a warning
  kWrongLength,  // 6Cxx: Le was wrong; xx is the length the card has
  kError,        // 64xx to 6Fxx but 61 and 6C: the command was not carried out
  kProprietary,  // 9xxx other than 9000: the application's own
  kInvalid,      // SW1 outside 6x and 9x, or 60: no status word at all
};

// statusKind answers the kind of the status word `sw` (SW1 in the high byte).
StatusKind statusKind(uint16_t sw);

// statusMeaning answers what `sw` means, in lower case without a final stop, never empty:
// "normal processing", "referenced data not found", "18 more bytes available (GET RESPONSE with
// Le 12)". Codes neither standard names are described by their group.
std::string statusMeaning(uint16_t sw);

// statusWordText writes the status word as four upper-case hex digits, "6A88".
std::string statusWordText(uint16_t sw);

// statusWord reads the last two of `count` bytes as a status word; the caller checks count >= 2.
inline uint16_t statusWord(const uint8_t* bytes, size_t count) {
  return static_cast<uint16_t>((bytes[count - 2] << 8) | bytes[count - 1]);
}

}  // namespace ccm

#endif  // CCM_INPUT_STATUS_WORD_H_
