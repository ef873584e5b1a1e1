#include "ccm/access_control.h"

#include <memory>
#include <new>
#include <span>

#include "base/log.h"
#include "ccm/cplc_record.h"
#include "trelagent.h"

namespace trel {
namespace {

// Layout of the element's value: two unexamined bytes, the entry count, then the entries.
constexpr uint64_t kCountOffset = 2;
constexpr uint64_t kFirstEntryOffset = 3;
// Layout of one entry: two unexamined bytes, 00, 2A (the CPLC's length), the 42 CPLC bytes.
constexpr uint64_t kEntrySize = 46;
constexpr uint64_t kDeviceInfoOffset = 2;
constexpr uint64_t kCplcInfoOffset = 3;
constexpr uint64_t kCplcOffset = 4;
constexpr uint8_t kDeviceInfo = 0x00;
constexpr uint8_t kCplcInfo = kCplcSize;

bool sameCplc(const ZeroExtended& bytes, uint64_t position, std::span<const uint8_t> cplc) {
  for (size_t i = 0; i < cplc.size(); ++i) {
    if (bytes.at(position + i) != cplc[i]) return false;
  }
  return true;
}

}  // namespace

int32_t checkDeviceAccess(const ZeroExtended& bytes, uint64_t valueOffset, uint32_t length) {
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[kCplcSize]());
  if (copy == nullptr) {
    logError("failed to get cplc");
    return kAccessDenied;
  }
  std::span<uint8_t, kCplcSize> working(copy.get(), kCplcSize);
  // A record that states no length holds no CPLC; its zeros must not stand in for the device's.
  const CplcRecordState record = readCplcRecord(&working);
  if (!record.hasStorage || record.length < 1) {
    logError("failed to get cplc");
    return kAccessDenied;
  }

  const uint8_t count = bytes.at(valueOffset + kCountOffset);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t entry = kFirstEntryOffset + kEntrySize * i;  // relative to the value
    // The two checked bytes may lie just past the element (entry + 2 == length); they are read
    // all the same, and such an entry then always fails one of the checks below.
    if (entry + kDeviceInfoOffset > length) return kAccessDenied;
    const uint8_t deviceInfo = bytes.at(valueOffset + entry + kDeviceInfoOffset);
    if (deviceInfo != kDeviceInfo) {
      logError("Wrong device info: %d", deviceInfo);
      return kAccessMalformed;
    }
    const uint8_t cplcInfo = bytes.at(valueOffset + entry + kCplcInfoOffset);
    if (cplcInfo != kCplcInfo) {
      logError("Wrong cplc info: %d", cplcInfo);
      return kAccessMalformed;
    }
    if (entry + kEntrySize > length) {
      logError("invalid scripts. device access control error");
      return kAccessMalformed;
    }
    if (sameCplc(bytes, valueOffset + entry + kCplcOffset, working)) return kAccessAllowed;
    logError("try with nex cplc");
  }
  return kAccessDenied;
}

}  // namespace trel

extern "C" int32_t enforceDeviceAccessControl(const uint8_t* element, uint32_t length) {
  // The caller's buffer extent is unknown: bytes past `length` read as 0.
  return trel::checkDeviceAccess(trel::ZeroExtended(element, length), 0, length);
}
