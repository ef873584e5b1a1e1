// The data of GlobalPlatform card management commands, read field by field as GlobalPlatform's card
// standard lays it out: INSTALL (load file, module and instance AIDs, privileges by
// name, the install parameters C9 and EF with their tags, the token), DELETE's AID, GET STATUS's
// search criteria, GET DATA's tag, STORE DATA's P1, and MANAGE CHANNEL's open or close with its
// channel.
//
// What a card does with the values is the card's: these readings only name the bytes. They never
// change a command.
#ifndef CCM_MODEL_GP_DATA_H_
#define CCM_MODEL_GP_DATA_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ccm {

// GpField: one field of a command, where it stands (from the APDU's first byte) and what it says.
struct GpField {
  std::string name;  // "load file AID", "privileges", "C9", "P1"
  uint32_t offset;   // from the APDU's first byte
  uint32_t length;   // of the field's value (its length byte, when it has one, stands before)
  std::string hex;   // the value's bytes
  std::string text;  // the value read: names ("security domain, card lock"), or "" for hex alone
  std::vector<GpField> fields;  // inside it: the TLVs of install parameters, search criteria
};

// GpData: the fields of one command, and why its data does not read as the command lays it out
// ("" when it does: the fields then cover the data whole).
struct GpData {
  std::vector<GpField> fields;
  std::string problem;
};

// readGpData reads the P1, P2 and data of `apdu` when it is one of the commands above (INSTALL,
// DELETE, GET STATUS, STORE DATA of the proprietary class; GET DATA and MANAGE CHANNEL of either
// class), or answers nullopt for any other command.
std::optional<GpData> readGpData(const std::vector<uint8_t>& apdu);

// installLoadFile answers the load file AID that an INSTALL names: the one INSTALL [for load]
// announces (its first field), or the one INSTALL [for install] installs from; nullopt for any
// other command or when the data does not read that far.
struct InstallLoadFile {
  bool announces;  // INSTALL [for load] (also [for load, install and make selectable])
  bool installs;   // INSTALL [for install] (with or without make selectable)
  std::vector<uint8_t> aid;
};
std::optional<InstallLoadFile> installLoadFile(const std::vector<uint8_t>& apdu);

// privilegeNames names the privileges set in `bytes` (1 byte as GlobalPlatform 2.1.1 has them, or
// 3 as 2.2 and later have them): "security domain, card lock"; "none" when none is set.
std::string privilegeNames(const std::vector<uint8_t>& bytes);

// getDataTagName names a GET DATA tag (P1 P2) of GlobalPlatform's: "CPLC", "card data", "key
// information template"; "" for another.
std::string getDataTagName(uint16_t tag);

}  // namespace ccm

#endif  // CCM_MODEL_GP_DATA_H_
