// `ccm diff A B`: what differs between two packages as the library reads them: the version byte,
// the elements (present, and their lengths and length forms), the commands (added, removed and
// changed, aligned by content as diff aligns lines), the access list's entries (by CPLC), the
// scenario and the signature.
#ifndef CCM_MODEL_DIFF_H_
#define CCM_MODEL_DIFF_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/inspect_model.h"

namespace ccm {

enum class Change { kAdded, kRemoved, kChanged };
const char* changeName(Change change);

// ElementSide: an element as one package has it.
struct ElementSide {
  uint64_t offset;
  uint32_t valueLength;
  std::string form;  // "short", "81", ...
};

struct ElementChange {
  Change change;
  uint32_t tag;
  std::string name;
  std::optional<ElementSide> a, b;
};

// CommandSide: a command as one package has it: its index and APDU.
struct CommandSide {
  uint32_t index;
  std::string hex;   // the APDU (its first 505 bytes for a longer one)
  std::string name;  // the instruction, with P1/P2 read where GlobalPlatform names them
};

struct CommandChange {
  Change change;
  std::optional<CommandSide> a, b;
};

struct AccessChange {
  Change change;  // added or removed: an entry's CPLC is on one list only
  std::string cplc;
  std::optional<uint32_t> a, b;  // the entry's index on each list
};

struct ValueChange {
  std::string a, b;  // hex, "" where absent
};

struct PackageDiff {
  std::string a, b;  // the sources as given
  uint64_t sizeA = 0, sizeB = 0;
  bool identical = false;  // byte for byte
  std::optional<ValueChange> version;
  std::vector<ElementChange> elements;
  std::vector<CommandChange> commands;
  size_t commandsA = 0, commandsB = 0;
  std::vector<AccessChange> access;
  std::optional<ValueChange> scenario;
  std::optional<ValueChange> signature;
  // Bytes differ although nothing above does: the first offset where they do.
  std::optional<uint64_t> otherBytes;

  bool same() const { return identical; }
};

// diffPackages compares two packages read by inspectPackage, and their bytes.
PackageDiff diffPackages(const InspectResult& a, const Bytes& bytesA, const InspectResult& b,
                         const Bytes& bytesB);

}  // namespace ccm

#endif  // CCM_MODEL_DIFF_H_
