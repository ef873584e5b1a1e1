// The header of a command APDU as ISO 7816-4 lays it out (CLA INS P1 P2, then Lc, data and Le in
// the short or extended form), and the instruction's name in its class.
#ifndef CCM_MODEL_APDU_H_
#define CCM_MODEL_APDU_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/zero_extended.h"
#include "model/command_checks.h"
#include "model/gp_data.h"

namespace ccm {

enum class ApduClass {
  kInterindustry,  // CLA 00-1F and 40-7F: instructions as ISO 7816-4 names them
  kReserved,       // CLA 20-3F
  kProprietary,    // CLA 80-FE: GlobalPlatform's instructions on a secure element
  kInvalid,        // CLA FF
};

struct ApduHeader {
  uint32_t length = 0;    // the whole APDU
  bool complete = false;  // at least the four header bytes
  uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  ApduClass apduClass = ApduClass::kInvalid;
  int channel = 0;
  bool secureMessaging = false;
  bool chaining = false;
  std::string instruction;  // "" when the class has no name for INS
  // The ISO case ("1", "2S", "3S", "4S", "2E", "3E", "4E"), or "" when the length fits none.
  // Always one of these literals.
  std::string_view isoCase;
  bool extended = false;
  std::optional<uint32_t> lc;
  std::optional<uint32_t> le;  // as a count: 00 (short) is 256, 0000 (extended) is 65536
  // The bytes that the header, the Lc field and the Lc data bytes take, whenever an Lc was read
  // (also when the length fits no case); an Le field would add 1 (short) or 2 (extended).
  std::optional<uint32_t> lcLength;
  std::string note;  // why the length fits no case
  // The bytes (from the APDU's first) that break ISO/IEC 7816-4's length rules, and the rule.
  std::optional<ApduFault> fault;
  // A GlobalPlatform command's P1, P2 and data read field by field (model/gp_data.h).
  std::optional<GpData> gp;
};

// readApduHeader reads the header of the `length` bytes from `start` in `bytes`.
ApduHeader readApduHeader(const trel::ZeroExtended& bytes, uint64_t start, uint32_t length);

const char* className(ApduClass apduClass);

}  // namespace ccm

#endif  // CCM_MODEL_APDU_H_
