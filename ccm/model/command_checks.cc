#include "model/command_checks.h"

#include "input/hex.h"
#include "input/words.h"
#include "model/gp_codes.h"
#include "model/gp_data.h"

namespace ccm {
namespace {

using gp::isProprietary;
using gp::kForLoad;
using gp::kInsDelete;
using gp::kInsGetStatus;
using gp::kInsInstall;
using gp::kInsLoad;
using gp::kInsSetStatus;
using gp::kInsStoreData;
using gp::kLastBlock;

// High byte first: 260 is written as the byte 01, then 04.
std::string hex16(uint32_t value) {
  return hexByte(static_cast<uint8_t>(value >> 8)) + hexByte(static_cast<uint8_t>(value));
}

// Offsets count from the APDU's first byte, so the first length byte stands at 4.
ApduFault fault(uint32_t offset, uint32_t length, std::string rule) {
  return {offset, length, std::move(rule)};
}

const char* installKind(uint8_t p1) {
  switch (p1 & 0x7F) {
    case 0x02:
      return "for load";
    case 0x04:
      return "for install";
    case 0x08:
      return "for make selectable";
    case 0x0C:
      return "for install and make selectable";
    case 0x0E:  // GlobalPlatform 2.2's combined command
      return "for load, install and make selectable";
    case 0x10:
      return "for extradition";
    case 0x20:
      return "for personalization";
    case 0x40:
      return "for registry update";
    default:
      return nullptr;
  }
}

// nullptr for any other P1 makes gpCommandName fall back to the bare command name.
const char* statusSubset(uint8_t p1) {
  switch (p1) {
    case 0x80:
      return "issuer security domain";
    case 0x40:
      return "applications";
    case 0x20:
      return "load files";
    case 0x10:
      return "load files and modules";
    default:
      return nullptr;
  }
}

const char* setStatusTarget(uint8_t p1) {
  switch (p1) {
    case 0x80:
      return "issuer security domain";
    case 0x40:
      return "application";
    case 0x60:
      return "security domain and its applications";
    default:
      return nullptr;
  }
}

// The data field of a LOAD: after Lc, as long as Lc says; for a malformed one all that follows
// the first length byte.
std::vector<uint8_t> loadData(const std::vector<uint8_t>& apdu, uint32_t* dataOffset) {
  const ApduLayout layout = readApduLayout(apdu);
  if (layout.lc && !layout.fault) {
    *dataOffset = layout.extended ? 7 : 5;
  } else {
    *dataOffset = 5;
  }
  // Returning here also keeps the subtraction below from wrapping when the APDU ends at or before
  // the data offset.
  if (apdu.size() <= *dataOffset) return {};
  // Counting by Lc leaves a trailing Le out of the load: 80 E8 80 00 02 C4 00 00 yields the two
  // bytes C4 00.
  const size_t count = layout.lc && !layout.fault ? *layout.lc : apdu.size() - *dataOffset;
  return {apdu.begin() + *dataOffset, apdu.begin() + *dataOffset + static_cast<long>(count)};
}

// One load under way: its LOAD commands and the bytes they carry.
struct Load {
  // first and lastSeen are indexes into the command list. nextBlock is an int so that block 255 is
  // followed by 256 instead of wrapping to 0.
  size_t first = 0;  // the first LOAD command
  uint32_t firstDataOffset = 5;
  size_t lastSeen = 0;
  int nextBlock = 0;
  bool secured = false;
  std::vector<uint8_t> data;
};

// A BER-TLV header at `at` of `data`: its length and the header's size; false when it runs out.
bool readTlvHeader(const std::vector<uint8_t>& data, size_t at, uint64_t* length,
                   size_t* headerSize) {
  // At least the tag and the first length byte must be present. The outputs are set only when the
  // result is true.
  if (at + 1 >= data.size()) return false;
  const uint8_t first = data[at + 1];
  if (first < 0x80) {
    *length = first;
    *headerSize = 2;
    return true;
  }
  // Long form: the low seven bits count the length bytes that follow. C4 82 01 00 has two of them,
  // giving length 256 and a header of 4 bytes. A count of 0 or above 3 is refused, as are length
  // bytes that run past the data. The value itself may exceed the data, so callers must compare
  // it.
  const size_t count = first & 0x7F;
  if (count == 0 || count > 3 || at + 2 + count > data.size()) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) value = (value << 8) | data[at + 2 + i];
  *length = value;
  *headerSize = 2 + count;
  return true;
}

void checkLoadLength(const Load& load, std::vector<GpFinding>& out) {
  if (load.secured || load.data.empty()) return;
  const std::vector<uint8_t>& data = load.data;
  size_t at = 0;
  uint64_t length = 0;
  size_t header = 0;
  // DAP blocks (E2) may come before the load file data block.
  while (at < data.size() && data[at] == 0xE2) {
    if (!readTlvHeader(data, at, &length, &header)) break;
    at += header + length;
  }
  const uint32_t offset = load.firstDataOffset + static_cast<uint32_t>(at);
  if (at >= data.size() || (data[at] != 0xC4 && data[at] != 0xD4)) {
    out.push_back({load.first, load.firstDataOffset, 1,
                   "the load's data does not begin with the load file data block C4 (after any "
                   "E2 DAP blocks)"});
    return;
  }
  const std::string tag = hexByte(data[at]);
  if (!readTlvHeader(data, at, &length, &header)) {
    out.push_back({load.first, offset, 1, "the length of the load file's " + tag + " is cut off"});
    return;
  }
  const uint64_t carried = data.size() - at - header;
  if (length != carried) {
    out.push_back({load.first, offset, static_cast<uint32_t>(header),
                   "the load file's " + tag + " declares " + counted(length, "byte", "bytes") +
                       "; the LOAD blocks carry " + counted(carried, "byte", "bytes") +
                       " after its header",
                   load.lastSeen, true});
  }
}

// Each INSTALL [for install] names its load file: one an INSTALL [for load] of the list announced
// before it, or one the list does not load (the card may hold it).
void checkInstalledLoadFiles(const std::vector<std::vector<uint8_t>>& commands,
                             std::vector<GpFinding>& out) {
  std::vector<std::pair<std::vector<uint8_t>, size_t>> announced;
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::optional<InstallLoadFile> file = installLoadFile(commands[i]);
    if (file && file->announces) announced.emplace_back(file->aid, i);
  }
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::optional<InstallLoadFile> file = installLoadFile(commands[i]);
    if (!file || file->announces || !file->installs || file->aid.empty()) continue;
    std::optional<size_t> later;
    bool before = false;
    for (const auto& [aid, at] : announced) {
      if (aid != file->aid) continue;
      if (at < i) before = true;
      if (at > i && !later) later = at;
    }
    if (before) continue;
    const std::vector<uint8_t>& apdu = commands[i];
    const std::string name = gpCommandName(apdu[0], apdu[1], apdu[2], apdu[3]) +
                             " installs from load file " + toHex(file->aid);
    // The AID's bytes: after the data's first length byte.
    const uint32_t at = (readApduLayout(apdu).extended ? 7 : 5) + 1;
    const auto length = static_cast<uint32_t>(file->aid.size());
    if (later) {
      out.push_back({i, at, length,
                     name + ", which an INSTALL [for load] announces only after it: the card "
                            "does not hold it yet",
                     *later, false, false, "the install"});
    } else {
      GpFinding finding{i, at, length,
                        name +
                            ", which no INSTALL [for load] of the commands announces: the card "
                            "must hold it already"};
      finding.note = true;
      out.push_back(std::move(finding));
    }
  }
}

}  // namespace

ApduLayout readApduLayout(const trel::ZeroExtended& bytes, uint64_t start, uint32_t length) {
  ApduLayout layout;
  if (length < 4) {
    layout.fault = fault(0, length,
                         "an APDU has at least the four header bytes CLA INS P1 P2; this one has " +
                             counted(length, "byte", "bytes"));
    return layout;
  }
  const uint32_t body = length - 4;
  const auto at = [&](uint32_t i) { return bytes.at(start + 4 + i); };
  if (body == 0) {
    layout.isoCase = "1";
    return layout;
  }
  if (body == 1) {
    layout.isoCase = "2S";
    layout.le = at(0) == 0 ? 256 : at(0);
    return layout;
  }
  if (at(0) != 0) {
    const uint32_t lc = at(0);
    const uint32_t follow = body - 1;
    layout.lc = lc;
    if (follow == lc) {
      layout.isoCase = "3S";
    } else if (follow == lc + 1) {
      layout.isoCase = "4S";
      layout.le = at(body - 1) == 0 ? 256 : at(body - 1);
    } else if (follow < lc) {
      layout.fault = fault(4, body,
                           "Lc declares " + counted(lc, "byte", "bytes") + " of data (byte " +
                               hexByte(static_cast<uint8_t>(lc)) + "); " +
                               counted(follow, "byte follows", "bytes follow"));
    } else {
      layout.fault = fault(5 + lc, follow - lc,
                           "Lc declares " + counted(lc, "byte", "bytes") + " of data (byte " +
                               hexByte(static_cast<uint8_t>(lc)) + "), and " +
                               counted(follow - lc, "byte follows", "bytes follow") +
                               " it; only Le (one byte) may");
    }
    return layout;
  }
  layout.extended = true;
  if (body == 2) {
    layout.fault = fault(4, 2,
                         "00 and one byte after the header are neither Le (one byte) nor an "
                         "extended length (00 and two bytes)");
    return layout;
  }
  const uint32_t lc = (uint32_t{at(1)} << 8) | at(2);
  if (body == 3) {
    layout.isoCase = "2E";
    layout.le = lc == 0 ? 65536 : lc;
    return layout;
  }
  if (lc == 0) {
    layout.fault = fault(4, 3,
                         "extended Lc declares no data (bytes 0000), yet " +
                             counted(body - 3, "byte follows", "bytes follow") +
                             "; data has 1 to 65535 bytes");
    return layout;
  }
  layout.lc = lc;
  const uint32_t follow = body - 3;
  if (follow == lc) {
    layout.isoCase = "3E";
  } else if (follow == lc + 2) {
    layout.isoCase = "4E";
    const uint32_t le = (uint32_t{at(body - 2)} << 8) | at(body - 1);
    layout.le = le == 0 ? 65536 : le;
  } else if (follow < lc) {
    layout.fault =
        fault(4, body,
              "extended Lc declares " + counted(lc, "byte", "bytes") + " of data (bytes " +
                  hex16(lc) + "); " + counted(follow, "byte follows", "bytes follow"));
  } else {
    layout.fault =
        fault(7 + lc, follow - lc,
              "extended Lc declares " + counted(lc, "byte", "bytes") + " of data (bytes " +
                  hex16(lc) + "), and " + counted(follow - lc, "byte follows", "bytes follow") +
                  " it; only Le (two bytes) may");
  }
  return layout;
}

ApduLayout readApduLayout(const std::vector<uint8_t>& apdu) {
  return readApduLayout(trel::ZeroExtended(apdu.data(), apdu.size()), 0,
                        static_cast<uint32_t>(apdu.size()));
}

// The empty result, for another class or an INS not listed, tells readClass to look the name up in
// its own tables. CLA 80, INS E6, P1 82 gives "INSTALL [for load] (more INSTALL commands follow)".
std::string gpCommandName(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2) {
  if (!isProprietary(cla)) return "";
  switch (ins) {
    case kInsInstall: {
      const char* kind = installKind(p1);
      std::string name =
          kind ? std::string("INSTALL [") + kind + "]" : "INSTALL [P1 " + hexByte(p1 & 0x7F) + "]";
      if ((p1 & 0x80) != 0) name += " (more INSTALL commands follow)";
      return name;
    }
    case kInsLoad:
      return "LOAD block " + std::to_string(p2) + ((p1 & kLastBlock) != 0 ? " (last)" : "");
    case kInsDelete:
      return std::string("DELETE ") + ((p2 & 0x80) != 0 ? "(object and related)" : "(object)");
    case kInsGetStatus: {
      const char* subset = statusSubset(p1);
      return subset ? std::string("GET STATUS (") + subset + ")" : "GET STATUS";
    }
    case kInsSetStatus: {
      const char* target = setStatusTarget(p1);
      return target ? std::string("SET STATUS (") + target + ")" : "SET STATUS";
    }
    case kInsStoreData:
      return std::string("STORE DATA ") +
             ((p1 & kLastBlock) != 0 ? "(last block)" : "(more blocks)");
    default:
      return "";
  }
}

std::vector<GpFinding> checkGlobalPlatform(const std::vector<std::vector<uint8_t>>& commands) {
  std::vector<GpFinding> out;
  bool installedForLoad = false;  // an INSTALL [for load] since the last load ended
  std::optional<Load> load;       // a load under way
  std::optional<Load> ended;      // a load just marked last; the next command may go on with it

  const auto finish = [&](Load& done) {
    checkLoadLength(done, out);
    installedForLoad = false;
  };
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::vector<uint8_t>& apdu = commands[i];
    if (apdu.size() < 4 || !isProprietary(apdu[0])) continue;
    const uint8_t ins = apdu[1];
    const uint8_t p1 = apdu[2];
    const uint8_t p2 = apdu[3];
    if (ins != kInsLoad) {
      if (ended) {
        finish(*ended);
        ended.reset();
      }
      if (load && (ins == kInsInstall || ins == kInsDelete)) {
        out.push_back({load->lastSeen, 2, 1,
                       "LOAD block " + std::to_string(load->nextBlock - 1) + " ends its load (" +
                           gpCommandName(apdu[0], ins, p1, p2) +
                           " follows), but P1 bit 8 does not mark it as the last block",
                       i});
        finish(*load);
        load.reset();
      }
      if (ins == kInsInstall && (p1 & 0x7F & kForLoad) != 0) installedForLoad = true;
      continue;
    }
    if (ended && p2 == ended->nextBlock && p2 != 0) {
      // The block marked last was not the last: this one goes on with the same load.
      out.push_back({ended->lastSeen, 2, 1,
                     "LOAD block " + std::to_string(p2 - 1) + " is marked as the last block (P1 " +
                         hexByte(commands[ended->lastSeen][2]) + "), yet block " +
                         std::to_string(p2) + " follows",
                     i});
      load = std::move(ended);
      ended.reset();
    } else if (ended) {
      finish(*ended);
      ended.reset();
    }
    if (!load) {
      load.emplace();
      load->first = i;
      if (!installedForLoad) {
        out.push_back({i, 0, 4,
                       "LOAD with no INSTALL [for load] before it: the card takes a load only "
                       "after INSTALL [for load]"});
      }
    }
    if (p2 != load->nextBlock) {
      out.push_back({i, 3, 1,
                     "LOAD block " + std::to_string(p2) + " where block " +
                         std::to_string(load->nextBlock) +
                         " comes next: blocks are numbered from 0 without a gap"});
    }
    load->nextBlock = p2 + 1;
    load->lastSeen = i;
    if ((apdu[0] & 0x0C) != 0 || ((apdu[0] & 0x40) != 0 && (apdu[0] & 0x20) != 0)) {
      load->secured = true;
    }
    uint32_t dataOffset = 5;
    const std::vector<uint8_t> data = loadData(apdu, &dataOffset);
    if (load->data.empty()) load->firstDataOffset = dataOffset;
    load->data.insert(load->data.end(), data.begin(), data.end());
    if ((p1 & kLastBlock) != 0) {
      ended = std::move(load);
      load.reset();
    }
  }
  checkInstalledLoadFiles(commands, out);
  if (ended) finish(*ended);
  if (load) {
    out.push_back({load->lastSeen, 2, 1,
                   "LOAD block " + std::to_string(load->nextBlock - 1) +
                       " is the last command of its load, but P1 bit 8 does not mark it as the "
                       "last block",
                   commands.size() - 1});
    finish(*load);
  }
  return out;
}

}  // namespace ccm
