#include "model/gp_data.h"

#include <string_view>

#include "input/hex.h"
#include "input/words.h"
#include "model/command_checks.h"
#include "model/gp_codes.h"

namespace ccm {
namespace {

using gp::isProprietary;
using gp::kForExtradition;
using gp::kForInstall;
using gp::kForLoad;
using gp::kForMakeSelectable;
using gp::kForPersonalization;
using gp::kForRegistryUpdate;
using gp::kInsDelete;
using gp::kInsGetData;
using gp::kInsGetStatus;
using gp::kInsInstall;
using gp::kInsManageChannel;
using gp::kInsStoreData;

// The privileges, bit by bit from the first byte's bit 8: the first byte as GlobalPlatform 2.1.1
// has it (its bit 3 was "default selected" there, "card reset" since 2.2), the second and third
// as 2.2 added them. The third byte's bits 4 to 1 are reserved.
constexpr const char* kPrivileges[24] = {
    "security domain",
    "DAP verification",
    "delegated management",
    "card lock",
    "card terminate",
    "card reset (default selected)",
    "CVM management",
    "mandated DAP verification",
    "trusted path",
    "authorized management",
    "token verification",
    "global delete",
    "global lock",
    "global registry",
    "final application",
    "global service",
    "receipt generation",
    "ciphered load file data block",
    "contactless activation",
    "contactless self-activation",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

struct TagName {
  uint32_t tag;
  const char* name;
  bool size = false;  // the value is a number of bytes (memory)
};

// The tags inside install and load parameters, and inside their EF.
constexpr TagName kParameterTags[] = {
    {0xC9, "application specific parameters"},     {0xEF, "system specific parameters"},
    {0xC6, "non-volatile code space limit", true}, {0xC7, "volatile data space limit", true},
    {0xC8, "non-volatile data space limit", true}, {0xCB, "global service parameters"},
    {0xD7, "volatile reserved memory", true},      {0xD8, "non-volatile reserved memory", true},
};

// DELETE's data and GET STATUS's search criteria.
constexpr TagName kSearchTags[] = {
    {0x4F, "AID"},
    {0x5C, "tag list"},
    {0xB6, "control reference template for the token"},
    {0x9E, "delete token"},
    {0xD0, "key identifier"},
    {0xD2, "key version number"},
};

// GET DATA's tags of GlobalPlatform (and the CPLC's, which the card production life cycle adds).
constexpr TagName kGetDataTags[] = {
    {0x9F7F, "CPLC"},
    {0x0066, "card data"},
    {0x00E0, "key information template"},
    {0x00CF, "key diversification data"},
    {0x0042, "issuer identification number"},
    {0x0045, "card image number"},
    {0x00C1, "sequence counter of the default key version"},
    {0x00C2, "confirmation counter"},
    {0xFF21, "extended card resources information"},
};

template <size_t N>
const TagName* findTag(const TagName (&table)[N], uint32_t tag) {
  for (const TagName& entry : table) {
    if (entry.tag == tag) return &entry;
  }
  return nullptr;
}

std::string hexOf(const std::vector<uint8_t>& apdu, uint32_t offset, uint32_t length) {
  return toHex(apdu.data() + offset, length);
}

uint64_t bigEndian(const std::vector<uint8_t>& apdu, uint32_t offset, uint32_t length) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < length; ++i) value = (value << 8) | apdu[offset + i];
  return value;
}

// How a field's value reads.
enum class Kind { kAid, kHex, kPrivileges, kParameters, kSearch, kDelete };

// Reader: a cursor over the command's data, [at, end) of the APDU.
struct Reader {
  const std::vector<uint8_t>& apdu;
  uint32_t at;
  uint32_t end;
  GpData out;

  bool failed() const { return !out.problem.empty(); }

  // length reads a length field: one byte, or with `ber` 1 to 3 bytes (00-7F, 81 xx, 82 xx xx).
  std::optional<uint32_t> length(const std::string& name, bool ber) {
    if (at >= end) {
      out.problem = "the data ends before the length of the " + name;
      return std::nullopt;
    }
    const uint8_t first = apdu[at];
    if (!ber || first < 0x80) {
      ++at;
      return first;
    }
    const uint32_t count = first & 0x7F;
    if (count == 0 || count > 2 || at + 1 + count > end) {
      out.problem = "the length of the " + name + " (" + hexOf(apdu, at, 1) +
                    ") is no length of 1 to 3 bytes that the data holds";
      return std::nullopt;
    }
    const auto value = static_cast<uint32_t>(bigEndian(apdu, at + 1, count));
    at += 1 + count;
    return value;
  }

  // field reads a length and the value it announces.
  void field(const std::string& name, bool ber, Kind kind) {
    if (failed()) return;
    const std::optional<uint32_t> size = length(name, ber);
    if (!size) return;
    if (at + *size > end) {
      out.problem = "the " + name + " declares " + counted(*size, "byte", "bytes") + "; " +
                    counted(end - at, "byte", "bytes") + " of the data remain";
      return;
    }
    out.fields.push_back(read(name, at, *size, kind));
    at += *size;
  }

  GpField read(const std::string& name, uint32_t offset, uint32_t size, Kind kind) {
    GpField field{name, offset, size, hexOf(apdu, offset, size), "", {}};
    switch (kind) {
      case Kind::kAid:
        if (size == 0) field.text = "none";
        break;
      case Kind::kHex:
        if (size == 0) field.text = "none";
        break;
      case Kind::kPrivileges:
        field.text = size == 0
                         ? "none given"
                         : privilegeNames({apdu.begin() + offset, apdu.begin() + offset + size});
        if (size != 0 && size != 1 && size != 3 && out.problem.empty()) {
          out.problem = "the privileges take " + counted(size, "byte", "bytes") +
                        "; GlobalPlatform has 1 (2.1.1) or 3 (2.2 and later)";
        }
        break;
      case Kind::kParameters:
      case Kind::kSearch:
      case Kind::kDelete:
        if (size == 0) field.text = "none";
        field.fields = tlvs(offset, offset + size, kind);
        break;
    }
    return field;
  }

  // tlvs reads the BER-TLV objects of [from, to), each named from its table; a constructed one
  // (EF) is read into its parts.
  std::vector<GpField> tlvs(uint32_t from, uint32_t to, Kind kind) {
    std::vector<GpField> fields;
    uint32_t p = from;
    while (p < to && out.problem.empty()) {
      uint32_t tagEnd = p + 1;
      if ((apdu[p] & 0x1F) == 0x1F) {
        while (tagEnd < to && (apdu[tagEnd] & 0x80) != 0) ++tagEnd;
        ++tagEnd;
      }
      if (tagEnd >= to) {
        out.problem = "the object at byte " + std::to_string(p) + " ends before its length";
        break;
      }
      const auto tag = static_cast<uint32_t>(bigEndian(apdu, p, tagEnd - p));
      uint32_t size = apdu[tagEnd];
      uint32_t valueAt = tagEnd + 1;
      if (size >= 0x80) {
        const uint32_t count = size & 0x7F;
        if (count == 0 || count > 3 || valueAt + count > to) {
          out.problem = "the length of " + hexOf(apdu, p, tagEnd - p) + " at byte " +
                        std::to_string(p) + " is cut off";
          break;
        }
        size = static_cast<uint32_t>(bigEndian(apdu, valueAt, count));
        valueAt += count;
      }
      if (valueAt + size > to) {
        out.problem = hexOf(apdu, p, tagEnd - p) + " at byte " + std::to_string(p) + " declares " +
                      counted(size, "byte", "bytes") + "; " +
                      counted(to - valueAt, "byte", "bytes") + " remain";
        break;
      }
      const TagName* known =
          kind == Kind::kParameters ? findTag(kParameterTags, tag) : findTag(kSearchTags, tag);
      GpField field{hexOf(apdu, p, tagEnd - p), valueAt, size, hexOf(apdu, valueAt, size), "", {}};
      if (known != nullptr) {
        field.text = known->name;
        if (known->size && size >= 1 && size <= 4) {
          field.text += ": " + counted(bigEndian(apdu, valueAt, size), "byte", "bytes");
        } else if (size == 0) {
          field.text += tag == 0x4F && kind == Kind::kSearch ? ", empty: any" : ", empty";
        }
      }
      // The parts of a constructed object (bit 6 of the tag's first byte).
      if ((apdu[p] & 0x20) != 0 && size != 0) field.fields = tlvs(valueAt, valueAt + size, kind);
      fields.push_back(std::move(field));
      p = valueAt + size;
    }
    return fields;
  }

  void rest() {
    if (!failed() && at < end) {
      out.problem = counted(end - at, "byte", "bytes") + " after the last field, at byte " +
                    std::to_string(at);
    }
  }
};

// The data field of the APDU: from after Lc, as long as Lc says; for a command whose lengths
// break ISO/IEC 7816-4, all that follows the first length byte.
std::pair<uint32_t, uint32_t> dataOf(const std::vector<uint8_t>& apdu) {
  const ApduLayout layout = readApduLayout(apdu);
  const auto size = static_cast<uint32_t>(apdu.size());
  if (layout.lc && !layout.fault) {
    const uint32_t begin = layout.extended ? 7 : 5;
    return {begin, begin + *layout.lc};
  }
  return {std::min<uint32_t>(5, size), size};
}

void readInstall(Reader& reader, uint8_t p1) {
  const uint8_t kind = p1 & 0x7F;
  if (kind == kForLoad) {
    reader.field("load file AID", false, Kind::kAid);
    reader.field("security domain AID", false, Kind::kAid);
    reader.field("load file data block hash", false, Kind::kHex);
    reader.field("load parameters", true, Kind::kParameters);
    reader.field("load token", true, Kind::kHex);
  } else if ((kind & kForInstall) != 0 || kind == kForMakeSelectable ||
             kind == kForPersonalization) {
    // [for install] (with make selectable, and GlobalPlatform 2.2's [for load, install and make
    // selectable]), [for make selectable] and [for personalization] share the layout: the last
    // two leave the load file and module empty, and personalization the rest after the instance.
    reader.field("load file AID", false, Kind::kAid);
    reader.field("module AID", false, Kind::kAid);
    reader.field("instance AID", false, Kind::kAid);
    reader.field("privileges", false, Kind::kPrivileges);
    reader.field("install parameters", true, Kind::kParameters);
    reader.field("install token", true, Kind::kHex);
  } else if (kind == kForExtradition) {
    reader.field("security domain AID", false, Kind::kAid);
    reader.field("(empty)", false, Kind::kHex);
    reader.field("instance AID", false, Kind::kAid);
    reader.field("(empty)", false, Kind::kHex);
    reader.field("extradition parameters", true, Kind::kParameters);
    reader.field("extradition token", true, Kind::kHex);
  } else if (kind == kForRegistryUpdate) {
    reader.field("security domain AID", false, Kind::kAid);
    reader.field("(empty)", false, Kind::kHex);
    reader.field("instance AID", false, Kind::kAid);
    reader.field("privileges", false, Kind::kPrivileges);
    reader.field("registry update parameters", true, Kind::kParameters);
    reader.field("registry update token", true, Kind::kHex);
  } else {
    return;
  }
  reader.rest();
}

GpField p1Field(const std::vector<uint8_t>& apdu, std::string text) {
  return {"P1", 2, 1, hexOf(apdu, 2, 1), std::move(text), {}};
}
GpField p2Field(const std::vector<uint8_t>& apdu, std::string text) {
  return {"P2", 3, 1, hexOf(apdu, 3, 1), std::move(text), {}};
}

// STORE DATA's P1: bit 8 the last block, bits 7-6 the encryption, bits 5-4 the data's structure.
std::string storeDataP1(uint8_t p1) {
  static constexpr const char* kEncryption[] = {"no encryption information",
                                                "application dependent encryption",
                                                "encryption bits 10 (reserved)", "encrypted data"};
  static constexpr const char* kStructure[] = {"no structure information", "DGI format",
                                               "BER-TLV format", "structure bits 11 (reserved)"};
  std::string text = (p1 & 0x80) != 0 ? "last block" : "more blocks";
  text += std::string(", ") + kEncryption[(p1 >> 5) & 0x03];
  text += std::string(", ") + kStructure[(p1 >> 3) & 0x03];
  if ((p1 & 0x07) != 0) text += ", bits 3-1 " + hexByte(p1 & 0x07) + " (reserved)";
  return text;
}

}  // namespace

std::string privilegeNames(const std::vector<uint8_t>& bytes) {
  std::string names;
  for (size_t byte = 0; byte < bytes.size() && byte < 3; ++byte) {
    for (int bit = 7; bit >= 0; --bit) {
      if ((bytes[byte] >> bit & 1) == 0) continue;
      const char* name = kPrivileges[byte * 8 + static_cast<size_t>(7 - bit)];
      names += (names.empty() ? "" : ", ") +
               (name != nullptr ? std::string(name)
                                : "reserved bit " + std::to_string(bit + 1) + " of byte 3");
    }
  }
  return names.empty() ? "none" : names;
}

std::string getDataTagName(uint16_t tag) {
  const TagName* known = findTag(kGetDataTags, tag);
  return known != nullptr ? known->name : "";
}

std::optional<GpData> readGpData(const std::vector<uint8_t>& apdu) {
  if (apdu.size() < 4 || apdu[0] == 0xFF) return std::nullopt;
  const uint8_t cla = apdu[0];
  const uint8_t ins = apdu[1];
  const uint8_t p1 = apdu[2];
  const uint8_t p2 = apdu[3];
  const auto [begin, end] = dataOf(apdu);
  Reader reader{apdu, begin, end, {}};
  if (ins == kInsGetData) {
    const auto tag = static_cast<uint16_t>(p1 << 8 | p2);
    const std::string name = getDataTagName(tag);
    reader.out.fields.push_back({"tag", 2, 2, hexOf(apdu, 2, 2), name, {}});
    return reader.out;
  }
  if (ins == kInsManageChannel && (cla & 0x80) == 0) {
    if (p1 == 0x00) {
      reader.out.fields.push_back(p1Field(apdu, "open a channel"));
      reader.out.fields.push_back(
          p2Field(apdu, p2 == 0 ? "the card assigns it" : "channel " + std::to_string(p2)));
    } else if (p1 == 0x80) {
      reader.out.fields.push_back(p1Field(apdu, "close a channel"));
      reader.out.fields.push_back(p2Field(apdu, "channel " + std::to_string(p2)));
    } else {
      reader.out.fields.push_back(p1Field(apdu, ""));
      reader.out.problem = "P1 " + hexByte(p1) + " is neither open (00) nor close (80)";
    }
    return reader.out;
  }
  if (!isProprietary(cla)) return std::nullopt;
  switch (ins) {
    case kInsInstall:
      readInstall(reader, p1);
      return reader.out;
    case kInsDelete: {
      GpField data = reader.read("data", begin, end - begin, Kind::kDelete);
      reader.out.fields = std::move(data.fields);
      return reader.out;
    }
    case kInsGetStatus: {
      std::string text = (p2 & 0x01) != 0 ? "next occurrences" : "first or all occurrences";
      text += (p2 & 0x02) != 0 ? ", response as TLV" : ", response in GlobalPlatform 2.1.1's form";
      reader.out.fields.push_back(p2Field(apdu, text));
      reader.out.fields.push_back(
          reader.read("search criteria", begin, end - begin, Kind::kSearch));
      return reader.out;
    }
    case kInsStoreData:
      reader.out.fields.push_back(p1Field(apdu, storeDataP1(p1)));
      reader.out.fields.push_back(p2Field(apdu, "block " + std::to_string(p2)));
      return reader.out;
    default:
      return std::nullopt;
  }
}

std::optional<InstallLoadFile> installLoadFile(const std::vector<uint8_t>& apdu) {
  if (apdu.size() < 4 || !isProprietary(apdu[0]) || apdu[1] != kInsInstall) return std::nullopt;
  const uint8_t kind = apdu[2] & 0x7F;
  InstallLoadFile file{(kind & kForLoad) != 0, (kind & kForInstall) != 0, {}};
  if (!file.announces && !file.installs) return std::nullopt;
  const auto [begin, end] = dataOf(apdu);
  if (begin >= end || begin + 1 + apdu[begin] > end) return std::nullopt;
  file.aid.assign(apdu.begin() + begin + 1, apdu.begin() + begin + 1 + apdu[begin]);
  return file;
}

}  // namespace ccm
