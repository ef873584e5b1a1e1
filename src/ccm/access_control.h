// Device access control: is the device's CPLC (the CPLC record) on the list that a package's
// device access control element carries?
#ifndef TREL_SRC_CCM_ACCESS_CONTROL_H_
#define TREL_SRC_CCM_ACCESS_CONTROL_H_

#include <cstdint>
#include <span>

#include "base/heap.h"
#include "base/status.h"
#include "base/zero_extended.h"
#include "ccm/cplc_record.h"
#include "ccm/format.h"
#include "ccm/trace.h"

namespace trel {

inline constexpr int32_t kAccessAllowed = 0;
inline constexpr int32_t kAccessDenied = kCcmAccessDenied;    // no record, no entry, no match
inline constexpr int32_t kAccessMalformed = kCcmParseFailed;  // an entry's fixed bytes are wrong

// checkDeviceAccess looks for the CPLC record's CPLC in the list of the element whose value is
// the `length` bytes from `valueOffset` in `bytes`. Every byte is read through `bytes`: the two
// checked bytes of an entry that starts right at the element's end are the bytes that follow the
// element there, and anything past the end of `bytes` reads as 0. The record is read once, under
// its lock, into a 42-byte heap working copy that is released on every return: its first
// nativeCPLCLen bytes (at most 42), then zeros. A record without storage or with nativeCPLCLen
// below 1 is no CPLC: "failed to get cplc", -119. Returns 0, -119 or -101. The list and each entry
// examined are reported to `trace` (AccessListEvent, AccessEntryEvent with the CPLC fields that
// differ), and a refusal that logs here is decided there.
template <typename Trace>
int32_t checkDeviceAccess(const ZeroExtended& bytes, uint64_t valueOffset, uint32_t length,
                          Trace trace);
extern template int32_t checkDeviceAccess(const ZeroExtended&, uint64_t, uint32_t, NoTrace);

// checkDeviceAccess without a trace.
int32_t checkDeviceAccess(const ZeroExtended& bytes, uint64_t valueOffset, uint32_t length);

// ---- Definition ---------------------------------------------------------------------------------

namespace detail {

inline bool sameCplc(const ZeroExtended& bytes, uint64_t position, std::span<const uint8_t> cplc) {
  for (size_t i = 0; i < cplc.size(); ++i) {
    if (bytes.at(position + i) != cplc[i]) return false;
  }
  return true;
}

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
  const HeapBytes copy = allocateZeroedBytes(kCplcSize);
  if (copy == nullptr) {
    if constexpr (Trace::kEnabled) trace.decide(Check::kNoCplc);
    logLine<LogLine::kNoCplc>(trace);
    return kAccessDenied;
  }
  std::span<uint8_t, kCplcSize> working(copy.get(), kCplcSize);
  // A record that states no length holds no CPLC; its zeros must not stand in for the device's.
  const CplcRecordState record = readCplcRecord(&working);
  if (!record.hasStorage || record.length < 1) {
    if constexpr (Trace::kEnabled) trace.decide(Check::kNoCplc);
    logLine<LogLine::kNoCplc>(trace);
    return kAccessDenied;
  }

  const uint8_t count = bytes.at(valueOffset + kAccessCountOffset);
  if constexpr (Trace::kEnabled) {
    const uint64_t countAt = valueOffset + kAccessCountOffset;
    trace.zerosInBody(countAt, countAt + 1, ZerosReason::kAccessList);
    trace.accessList(
        {trace.body(valueOffset, valueOffset + length), countAt + kVersionSize, count});
  }
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t entry = kAccessFirstEntryOffset + kAccessEntrySize * i;  // relative to the value
    [[maybe_unused]] uint32_t firstLine = 0;
    if constexpr (Trace::kEnabled) firstLine = trace.lineCount();
    // report tells the trace how the entry's examination ended, having read its first `read`
    // bytes.
    [[maybe_unused]] const auto report = [&](AccessEntryOutcome outcome, uint64_t read,
                                             uint32_t differing) {
      if constexpr (Trace::kEnabled) {
        const uint64_t start = valueOffset + entry;
        trace.zerosInBody(start, start + read, ZerosReason::kAccessList);
        trace.accessEntry({static_cast<uint32_t>(i), trace.body(start, start + kAccessEntrySize),
                           outcome, differing, firstLine, trace.lineCount()});
      }
    };
    // The two checked bytes may lie just past the element (entry + 2 == length); they are read
    // all the same, and such an entry then always fails one of the checks below.
    if (entry + kAccessDeviceInfoOffset > length) {
      report(AccessEntryOutcome::kPastElement, 0, 0);
      return kAccessDenied;
    }
    const uint8_t deviceInfo = bytes.at(valueOffset + entry + kAccessDeviceInfoOffset);
    if (deviceInfo != kAccessDeviceInfo) {
      if constexpr (Trace::kEnabled) trace.decide(Check::kAccessMalformed);
      logLine<LogLine::kWrongDeviceInfo>(trace, deviceInfo);
      report(AccessEntryOutcome::kWrongDeviceInfo, kAccessDeviceInfoOffset + 1, 0);
      return kAccessMalformed;
    }
    const uint8_t cplcInfo = bytes.at(valueOffset + entry + kAccessCplcInfoOffset);
    if (cplcInfo != kAccessCplcInfo) {
      if constexpr (Trace::kEnabled) trace.decide(Check::kAccessMalformed);
      logLine<LogLine::kWrongCplcInfo>(trace, cplcInfo);
      report(AccessEntryOutcome::kWrongCplcInfo, kAccessCplcInfoOffset + 1, 0);
      return kAccessMalformed;
    }
    if (entry + kAccessEntrySize > length) {
      if constexpr (Trace::kEnabled) trace.decide(Check::kAccessMalformed);
      logLine<LogLine::kEntryTruncated>(trace);
      report(AccessEntryOutcome::kTruncated, kAccessCplcInfoOffset + 1, 0);
      return kAccessMalformed;
    }
    const uint64_t cplcAt = valueOffset + entry + kAccessCplcOffset;
    if (detail::sameCplc(bytes, cplcAt, working)) {
      report(AccessEntryOutcome::kMatched, kAccessEntrySize, 0);
      return kAccessAllowed;
    }
    logLine<LogLine::kNextCplc>(trace);
    if constexpr (Trace::kEnabled) {
      report(AccessEntryOutcome::kDiffers, kAccessEntrySize,
             detail::differingCplcFields(bytes, cplcAt, working));
    }
  }
  return kAccessDenied;
}

}  // namespace trel

#endif  // TREL_SRC_CCM_ACCESS_CONTROL_H_
