#include "model/apdu.h"

namespace ccm {
namespace {

struct Instruction {
  uint8_t ins;
  const char* name;
};

// ISO 7816-4 (and 7816-8, -9) instructions of the interindustry class.
constexpr Instruction kInterindustry[] = {
    {0x04, "DEACTIVATE FILE"},
    {0x0C, "ERASE RECORD"},
    {0x0E, "ERASE BINARY"},
    {0x0F, "ERASE BINARY"},
    {0x20, "VERIFY"},
    {0x21, "VERIFY"},
    {0x22, "MANAGE SECURITY ENVIRONMENT"},
    {0x24, "CHANGE REFERENCE DATA"},
    {0x26, "DISABLE VERIFICATION REQUIREMENT"},
    {0x28, "ENABLE VERIFICATION REQUIREMENT"},
    {0x2A, "PERFORM SECURITY OPERATION"},
    {0x2C, "RESET RETRY COUNTER"},
    {0x44, "ACTIVATE FILE"},
    {0x46, "GENERATE ASYMMETRIC KEY PAIR"},
    {0x70, "MANAGE CHANNEL"},
    {0x82, "EXTERNAL AUTHENTICATE"},
    {0x84, "GET CHALLENGE"},
    {0x86, "GENERAL AUTHENTICATE"},
    {0x87, "GENERAL AUTHENTICATE"},
    {0x88, "INTERNAL AUTHENTICATE"},
    {0xA0, "SEARCH BINARY"},
    {0xA1, "SEARCH BINARY"},
    {0xA2, "SEARCH RECORD"},
    {0xA4, "SELECT"},
    {0xB0, "READ BINARY"},
    {0xB1, "READ BINARY"},
    {0xB2, "READ RECORD"},
    {0xB3, "READ RECORD"},
    {0xC0, "GET RESPONSE"},
    {0xC2, "ENVELOPE"},
    {0xC3, "ENVELOPE"},
    {0xCA, "GET DATA"},
    {0xCB, "GET DATA"},
    {0xD0, "WRITE BINARY"},
    {0xD1, "WRITE BINARY"},
    {0xD2, "WRITE RECORD"},
    {0xD6, "UPDATE BINARY"},
    {0xD7, "UPDATE BINARY"},
    {0xDA, "PUT DATA"},
    {0xDB, "PUT DATA"},
    {0xDC, "UPDATE RECORD"},
    {0xDD, "UPDATE RECORD"},
    {0xE0, "CREATE FILE"},
    {0xE2, "APPEND RECORD"},
    {0xE4, "DELETE FILE"},
    {0xE6, "TERMINATE DF"},
    {0xE8, "TERMINATE EF"},
    {0xFE, "TERMINATE CARD USAGE"},
};

// GlobalPlatform commands of the proprietary class, as a secure element takes them.
constexpr Instruction kGlobalPlatform[] = {
    {0x2A, "PERFORM SECURITY OPERATION"},
    {0x50, "INITIALIZE UPDATE"},
    {0x78, "END R-MAC SESSION"},
    {0x7A, "BEGIN R-MAC SESSION"},
    {0x82, "EXTERNAL AUTHENTICATE"},
    {0xCA, "GET DATA"},
    {0xCB, "GET DATA"},
    {0xD8, "PUT KEY"},
    {0xE2, "STORE DATA"},
    {0xE4, "DELETE"},
    {0xE6, "INSTALL"},
    {0xE8, "LOAD"},
    {0xF0, "SET STATUS"},
    {0xF2, "GET STATUS"},
};

constexpr uint8_t kInsGetData = 0xCA;
constexpr uint8_t kInsManageChannel = 0x70;

// The longest command whose data is read field by field: the longest the library carries.
constexpr uint32_t kMaxReadCommand = 505;

template <size_t N>
std::string lookUp(const Instruction (&table)[N], uint8_t ins) {
  for (const Instruction& entry : table) {
    if (entry.ins == ins) return entry.name;
  }
  return "";
}

// The class byte's coding: bits 1-2 the channel, 3-4 secure messaging and bit 5 chaining in the
// first interindustry coding (also used by GlobalPlatform's 80-BF); bits 1-4 channel 4 to 19,
// bit 6 secure messaging and bit 5 chaining in the further coding (40-7F, GlobalPlatform's C0-FE).
void readClass(ApduHeader& header) {
  const uint8_t cla = header.cla;
  if (cla == 0xFF) {
    header.apduClass = ApduClass::kInvalid;
    return;
  }
  if (cla >= 0x20 && cla <= 0x3F) {
    header.apduClass = ApduClass::kReserved;
    return;
  }
  header.apduClass = cla >= 0x80 ? ApduClass::kProprietary : ApduClass::kInterindustry;
  if ((cla & 0x40) == 0) {
    header.channel = cla & 0x03;
    header.secureMessaging = (cla & 0x0C) != 0;
  } else {
    header.channel = 4 + (cla & 0x0F);
    header.secureMessaging = (cla & 0x20) != 0;
  }
  header.chaining = (cla & 0x10) != 0;
  // GlobalPlatform's card management commands are named with their P1 and P2 read.
  const std::string named = gpCommandName(cla, header.ins, header.p1, header.p2);
  header.instruction = !named.empty() ? named
                       : header.apduClass == ApduClass::kProprietary
                           ? lookUp(kGlobalPlatform, header.ins)
                           : lookUp(kInterindustry, header.ins);
  // GET DATA with the object it asks for, MANAGE CHANNEL with what it does to which channel.
  if (header.ins == kInsGetData) {
    const std::string tag = getDataTagName(static_cast<uint16_t>(header.p1 << 8 | header.p2));
    if (!tag.empty()) header.instruction += " (" + tag + ")";
  } else if (header.ins == kInsManageChannel && header.apduClass == ApduClass::kInterindustry) {
    if (header.p1 == 0x00) {
      header.instruction +=
          header.p2 == 0 ? " (open)" : " (open channel " + std::to_string(header.p2) + ")";
    } else if (header.p1 == 0x80) {
      header.instruction += " (close channel " + std::to_string(header.p2) + ")";
    }
  }
}

// The body after the four header bytes decides the case, as the command checks read it: nothing
// (1), Le alone (2), Lc and data (3), Lc, data and Le (4); extended lengths begin with a 00 byte.
void readLengths(ApduHeader& header, const trel::ZeroExtended& bytes, uint64_t start) {
  const ApduLayout layout = readApduLayout(bytes, start, header.length);
  header.isoCase = layout.isoCase;
  header.extended = layout.extended;
  header.lc = layout.lc;
  header.le = layout.le;
  if (layout.lc) header.lcLength = 4 + (layout.extended ? 3 : 1) + *layout.lc;
  if (layout.fault) {
    header.note = layout.fault->rule;
    header.fault = layout.fault;
  }
}

}  // namespace

ApduHeader readApduHeader(const trel::ZeroExtended& bytes, uint64_t start, uint32_t length) {
  ApduHeader header;
  header.length = length;
  if (length < 4) {
    header.fault = readApduLayout(bytes, start, length).fault;
    header.note = length == 0 ? "empty" : header.fault->rule;
    return header;
  }
  header.complete = true;
  header.cla = bytes.at(start);
  header.ins = bytes.at(start + 1);
  header.p1 = bytes.at(start + 2);
  header.p2 = bytes.at(start + 3);
  readClass(header);
  readLengths(header, bytes, start);
  if (length <= kMaxReadCommand) {
    std::vector<uint8_t> apdu(length);
    bytes.copyOut(start, apdu);
    header.gp = readGpData(apdu);
  }
  return header;
}

const char* className(ApduClass apduClass) {
  switch (apduClass) {
    case ApduClass::kInterindustry:
      return "interindustry";
    case ApduClass::kReserved:
      return "reserved";
    case ApduClass::kProprietary:
      return "proprietary";
    case ApduClass::kInvalid:
      return "invalid";
  }
  return "";
}

}  // namespace ccm
