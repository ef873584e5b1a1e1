// checkDeviceAccess's definition. Included only by the two files that instantiate it:
// access_control.cc (NoTrace, the shipped library) and trace.cc (the traced pipeline).
#ifndef TREL_SRC_PACKAGE_ACCESS_CONTROL_IMPL_H_
#define TREL_SRC_PACKAGE_ACCESS_CONTROL_IMPL_H_

#include <cstdint>
#include <span>

#include "base/heap.h"
#include "package/access_control.h"
#include "package/cplc_record.h"

namespace trel {
namespace detail {

// differingCplcFields answers a bit per field of kCplcFields whose bytes at `position` differ
// from the device's CPLC.
inline uint32_t differingCplcFields(const ZeroExtended& bytes, uint64_t position,
                                    std::span<const uint8_t> cplc) {
  uint32_t differing = 0;
  for (size_t field = 0; field < kCplcFieldCount; ++field) {
    const CplcField& f = kCplcFields[field];
    for (uint32_t i = f.offset; i < f.offset + f.length; ++i) {
      if (bytes.at(position + i) != cplc[i]) {
        differing |= uint32_t{1} << field;
        break;
      }
    }
  }
  return differing;
}

}  // namespace detail

template <typename Trace>
int32_t checkDeviceAccess(const ZeroExtended& bytes, uint64_t valueOffset, uint32_t length,
                          Trace trace) {
  // Left uninitialised: a record with storage fills all of it, and one without is refused unread.
  const HeapBytes copy = allocateBytes(kCplcSize);
  if (copy == nullptr) {
    refuse<Check::kNoCplc, LogLine::kNoCplc>(trace);
    return kAccessDenied;
  }
  std::span<uint8_t, kCplcSize> working(copy.get(), kCplcSize);
  // A record that states no length holds no CPLC; its zeros must not stand in for the device's.
  const CplcRecordState record = copyCplcRecord(working);
  if (!record.hasStorage || record.length < 1) {
    refuse<Check::kNoCplc, LogLine::kNoCplc>(trace);
    return kAccessDenied;
  }

  const uint8_t count = bytes.at(valueOffset + kAccessCountOffset);
  trace.accessList(valueOffset, length, count);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t entry = kAccessFirstEntryOffset + kAccessEntrySize * i;  // relative to the value
    const uint32_t firstLine = trace.lineCount();
    // report tells the trace how the entry's examination ended, its first `read` bytes read.
    const auto report = [&](AccessEntryOutcome outcome, uint64_t read, uint32_t differing = 0) {
      trace.accessEntry(i, valueOffset, entry, outcome, read, differing, firstLine);
    };
    // The two checked bytes may lie just past the element (entry + 2 == length); they are read
    // all the same, and such an entry then always fails one of the checks below.
    if (entry + kAccessDeviceInfoOffset > length) {
      report(AccessEntryOutcome::kPastElement, 0);
      return kAccessDenied;
    }
    const uint8_t deviceInfo = bytes.at(valueOffset + entry + kAccessDeviceInfoOffset);
    if (deviceInfo != kAccessDeviceInfo) {
      refuse<Check::kAccessMalformed, LogLine::kWrongDeviceInfo>(trace, deviceInfo);
      report(AccessEntryOutcome::kWrongDeviceInfo, kAccessDeviceInfoOffset + 1);
      return kAccessMalformed;
    }
    const uint8_t cplcInfo = bytes.at(valueOffset + entry + kAccessCplcInfoOffset);
    if (cplcInfo != kAccessCplcInfo) {
      refuse<Check::kAccessMalformed, LogLine::kWrongCplcInfo>(trace, cplcInfo);
      report(AccessEntryOutcome::kWrongCplcInfo, kAccessCplcInfoOffset + 1);
      return kAccessMalformed;
    }
    if (entry + kAccessEntrySize > length) {
      refuse<Check::kAccessMalformed, LogLine::kEntryTruncated>(trace);
      report(AccessEntryOutcome::kTruncated, kAccessCplcInfoOffset + 1);
      return kAccessMalformed;
    }
    const uint64_t cplcAt = valueOffset + entry + kAccessCplcOffset;
    if (bytes.equals(cplcAt, working)) {
      report(AccessEntryOutcome::kMatched, kAccessEntrySize);
      return kAccessAllowed;
    }
    logLine<LogLine::kNextCplc>(trace);
    uint32_t differing = 0;
    if constexpr (Trace::kEnabled) differing = detail::differingCplcFields(bytes, cplcAt, working);
    report(AccessEntryOutcome::kDiffers, kAccessEntrySize, differing);
  }
  return kAccessDenied;
}

}  // namespace trel

#endif  // TREL_SRC_PACKAGE_ACCESS_CONTROL_IMPL_H_
