// The codes of the GlobalPlatform card management commands that the tool reads and checks: their
// instruction bytes, the bits of P1 they share, and the class byte that carries them.
#ifndef CCM_MODEL_GP_CODES_H_
#define CCM_MODEL_GP_CODES_H_

#include <cstdint>

namespace ccm::gp {

inline constexpr uint8_t kInsInstall = 0xE6;
inline constexpr uint8_t kInsLoad = 0xE8;
inline constexpr uint8_t kInsDelete = 0xE4;
inline constexpr uint8_t kInsGetStatus = 0xF2;
inline constexpr uint8_t kInsSetStatus = 0xF0;
inline constexpr uint8_t kInsStoreData = 0xE2;
inline constexpr uint8_t kInsGetData = 0xCA;
inline constexpr uint8_t kInsManageChannel = 0x70;

// P1 bit 8 of LOAD and STORE DATA: the last block. Of INSTALL: more INSTALL commands follow.
inline constexpr uint8_t kLastBlock = 0x80;

// INSTALL's P1, bit by bit.
inline constexpr uint8_t kForLoad = 0x02;
inline constexpr uint8_t kForInstall = 0x04;
inline constexpr uint8_t kForMakeSelectable = 0x08;
inline constexpr uint8_t kForExtradition = 0x10;
inline constexpr uint8_t kForPersonalization = 0x20;
inline constexpr uint8_t kForRegistryUpdate = 0x40;

// isProprietary answers whether a class byte is of the proprietary class the card management
// commands use (bit 8 set; FF is no class).
constexpr bool isProprietary(uint8_t cla) { return (cla & 0x80) != 0 && cla != 0xFF; }

}  // namespace ccm::gp

#endif  // CCM_MODEL_GP_CODES_H_
