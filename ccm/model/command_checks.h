// Checks of command APDUs before they go into a package: the length layout of ISO/IEC 7816-4
// (cases 1, 2S, 3S, 4S, 2E, 3E, 4E: Lc equal to the data that follows it, at most Le after it),
// the order GlobalPlatform card management asks of a load (INSTALL [for load] first, LOAD blocks
// numbered from 0 without a gap, the last block marked and no other, the load file's declared
// length equal to what the blocks carry), and the names of GlobalPlatform commands with their P1
// and P2 read ("INSTALL [for load]", "LOAD block 3 (last)").
//
// The library passes every command on as it is written; these checks say what a card will do
// with it. They never change a command.
#ifndef CCM_MODEL_COMMAND_CHECKS_H_
#define CCM_MODEL_COMMAND_CHECKS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/zero_extended.h"

namespace ccm {

// ApduFault: the bytes of the APDU that break a rule (from its first byte) and the rule.
struct ApduFault {
  uint32_t offset;
  uint32_t length;
  std::string rule;
};

// ApduLayout: how the body after CLA INS P1 P2 reads.
struct ApduLayout {
  std::string_view isoCase;  // "1", "2S", "3S", "4S", "2E", "3E", "4E", or "" with `fault`
  bool extended = false;
  std::optional<uint32_t> lc;  // the data's length
  std::optional<uint32_t> le;  // as a count: 00 (short) is 256, 0000 (extended) is 65536
  std::optional<ApduFault> fault;
};

// readApduLayout reads the `length` bytes from `start` in `bytes`. A layout with a fault is one
// a card refuses (typically with 6700, wrong length).
ApduLayout readApduLayout(const trel::ZeroExtended& bytes, uint64_t start, uint32_t length);
ApduLayout readApduLayout(const std::vector<uint8_t>& apdu);

// gpCommandName answers the name of a GlobalPlatform card management command of the proprietary
// class (CLA 80-FE) with its P1 and P2 read, or "" for another command: "INSTALL [for load]",
// "DELETE (object and related)", "GET STATUS (applications)", "STORE DATA (last block)",
// "LOAD block 3 (last)", "SET STATUS".
std::string gpCommandName(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2);

// GpFinding: a break of GlobalPlatform's order of commands, at one command (its index in the
// list) and the bytes of it concerned (from its first byte).
struct GpFinding {
  size_t command;
  uint32_t offset;
  uint32_t length;
  std::string message;
  // The last command the finding rests on: for the load file's length, the load's last block; for
  // a load left unmarked, the command after it (or the list's end).
  size_t through = command;
  // The finding rests on the data of `through` (the bytes a LOAD carries), not only on its header.
  bool onData = false;
  // A note, not a warning: the card may well take it (an install from a load file this script
  // does not load, which the card may hold already).
  bool note = false;
  // What the card refuses because of a warning.
  const char* refused = "the load";
};

// checkGlobalPlatform checks the order of a list of commands: every load (a run of LOAD commands
// up to the one marked last) is preceded by an INSTALL [for load], its blocks are numbered 0, 1,
// 2 ... without a gap, P1 bit 8 is set on its last block and on no other, and the load file's C4
// (or D4) length equals the bytes the blocks carry after it. Loads with secure messaging (CLA bit
// 3 or 4 set) are not length-checked: their data is MACed or enciphered. An INSTALL [for install]
// names a load file that an earlier INSTALL [for load] announced (a warning when one announces it
// only later), or one that the list does not load at all (a note: the card may hold it).
std::vector<GpFinding> checkGlobalPlatform(const std::vector<std::vector<uint8_t>>& commands);

}  // namespace ccm

#endif  // CCM_MODEL_COMMAND_CHECKS_H_
