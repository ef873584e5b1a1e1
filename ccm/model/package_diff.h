// `ccm diff A B`: what differs between two packages in every byte the library reads, place by
// place as the library reads them: the version byte; each element's header; the access list's
// count and each entry (by CPLC: the same device in another place is no change); the scenario;
// each command's header (its length field) and data, the commands aligned by content as diff
// aligns lines; the signature. The bytes the library never reads (3F31's value, what stands inside
// 37 after its elements or after the signature, the first two bytes of the list and of each entry,
// each command's tag byte, the byte a command skips) are one section of their own. First comes
// what each package's run decided, so a change of verdict is said before anything else.
//
// Each side is read by inspectPackage from the library's traced run. Only the first 1000 commands
// of each walk are aligned (the library reads no more); the rest are one finding. Memory stays
// linear in the packages' sizes: the alignment keeps two rows, never a table.
#ifndef CCM_MODEL_PACKAGE_DIFF_H_
#define CCM_MODEL_PACKAGE_DIFF_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/inspect_model.h"

namespace ccm {

// kMoved: an access entry, the same on both lists, at another place on the list (the library
// compares the entries in order).
enum class Change { kAdded, kRemoved, kChanged, kMoved };
const char* changeName(Change change);

// The commands of a walk that diff aligns: as many as the library reads.
inline constexpr size_t kDiffedCommands = trel::kMaxCommands;

// What one package's run decided.
struct DiffVerdict {
  int32_t endCode = 0;
  std::string sentence;  // the verdict's sentence (model/inspect_model.h)
  // The check that refused it came before the body's layout (version, size): the library reads
  // nothing of the body, so nothing of it is compared.
  bool bodyUnread = false;
};

// ElementSide: an element's header as one package has it.
struct ElementSide {
  uint64_t offset;
  std::string header;  // its tag and length bytes, hex
  uint32_t valueLength;
  std::string form;  // "short", "81", ...
};

struct ElementChange {
  Change change;
  uint32_t tag;
  std::string name;
  std::optional<ElementSide> a, b;
};

// A byte the library reads, as one side has it: the version byte, the access list's count.
struct ByteSide {
  uint64_t offset;
  uint8_t value;
};

struct ByteChange {
  std::optional<ByteSide> a, b;
};

// AccessChange: an entry whose CPLC is on one list only (added, removed), on both with other
// bytes 2 and 3 (device info 00, CPLC length 2A; changed), or the same at another index (moved).
struct AccessChange {
  Change change;
  std::string cplc;              // hex
  std::optional<uint32_t> a, b;  // the entry's index on each list
  std::optional<uint64_t> offsetA, offsetB;
  std::string infoA, infoB;  // bytes 2 and 3, hex
};

// ValueChange: the scenario's or the signature's value, as the library reads it.
struct ValueChange {
  std::string a, b;  // hex, "" where absent
  std::optional<uint64_t> offsetA, offsetB;
};

// CommandSide: a command as one package has it.
struct CommandSide {
  uint32_t index;
  std::optional<uint64_t> offset;  // none past the end of the file
  std::string header;              // the length field the walk reads, hex
  std::string hex;                 // the APDU (its first 505 bytes for a longer one)
  uint32_t length;
  std::string name;  // the instruction, with P1/P2 read where GlobalPlatform names them
};

struct CommandChange {
  Change change;
  std::optional<CommandSide> a, b;
  bool headerChanged = false;        // changed: the length fields differ
  std::optional<uint32_t> dataFrom;  // changed: the first APDU byte that differs
};

// UnreadChange: bytes the library never reads that differ, named by what they are, with where
// they begin to differ on each side (absent on a side that has no such bytes).
struct UnreadChange {
  std::string what;
  std::optional<uint64_t> a, b;
};

struct PackageDiff {
  std::string a, b;  // the sources as given
  uint64_t sizeA = 0, sizeB = 0;
  bool identical = false;  // byte for byte: nothing else is compared
  DiffVerdict verdictA, verdictB;
  std::optional<ByteChange> version;
  std::vector<ElementChange> elements;
  std::optional<ByteChange> accessCount;
  std::vector<AccessChange> access;
  std::optional<ValueChange> scenario;
  std::vector<CommandChange> commands;
  size_t commandsA = 0, commandsB = 0;  // the commands of each walk that are aligned
  // The commands past the 1000 the library reads, on each side, when those parts of the streams
  // differ; nothing of them is aligned.
  std::optional<std::pair<uint64_t, uint64_t>> moreCommands;
  std::optional<ValueChange> signature;
  std::vector<UnreadChange> unread;

  bool same() const { return identical; }
  bool verdictChanged() const { return verdictA.endCode != verdictB.endCode; }
};

// diffPackages compares two packages read by inspectPackage (with InspectLimits{kDiffedCommands}
// or more), and their bytes.
PackageDiff diffPackages(const InspectResult& a, const Bytes& bytesA, const InspectResult& b,
                         const Bytes& bytesB);

// alignByContent answers the longest common subsequence of `a` and `b` as pairs of indices, in
// order, by Hirschberg's method: time O(n m), memory O(n + m).
std::vector<std::pair<size_t, size_t>> alignByContent(const std::vector<uint64_t>& a,
                                                      const std::vector<uint64_t>& b);

}  // namespace ccm

#endif  // CCM_MODEL_PACKAGE_DIFF_H_
