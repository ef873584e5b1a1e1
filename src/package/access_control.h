// Device access control: is the device's CPLC (the CPLC record) on the list that a package's
// device access control element carries?
#ifndef TREL_SRC_PACKAGE_ACCESS_CONTROL_H_
#define TREL_SRC_PACKAGE_ACCESS_CONTROL_H_

#include <cstdint>

#include "base/status.h"
#include "base/zero_extended.h"
#include "package/format.h"
#include "package/trace.h"

namespace trel {

inline constexpr int32_t kAccessAllowed = 0;
inline constexpr int32_t kAccessDenied = kCcmAccessDenied;    // no record, no entry, no match
inline constexpr int32_t kAccessMalformed = kCcmParseFailed;  // an entry's fixed bytes are wrong

// checkDeviceAccess looks for the CPLC record's CPLC in the list of the element whose value is
// the `length` bytes from `valueOffset` in `bytes`. Every byte is read through `bytes`: the two
// checked bytes of an entry that starts right at the element's end are the bytes that follow the
// element there, and anything past the end of `bytes` reads as 0. The record is read once, under
// its lock, into a heap working copy of kCplcSize bytes that is released on every return: its
// first nativeCPLCLen bytes (at most kCplcSize), then zeros. A record without storage or with
// nativeCPLCLen below 1 is no CPLC: "failed to get cplc". Returns kAccessAllowed, kAccessDenied or
// kAccessMalformed. The list and each entry examined are reported to `trace` (AccessListEvent,
// AccessEntryEvent with the CPLC fields that differ), and a refusal that logs here is decided
// there. Defined in access_control_impl.h.
template <typename Trace = NoTrace>
int32_t checkDeviceAccess(const ZeroExtended& bytes, uint64_t valueOffset, uint32_t length,
                          Trace trace = {});
extern template int32_t checkDeviceAccess(const ZeroExtended&, uint64_t, uint32_t, NoTrace);

}  // namespace trel

#endif  // TREL_SRC_PACKAGE_ACCESS_CONTROL_H_
