#include "package/access_control.h"

#include "package/access_control_impl.h"
#include "trelagent.h"

namespace trel {

template int32_t checkDeviceAccess(const ZeroExtended&, uint64_t, uint32_t, NoTrace);

}  // namespace trel

extern "C" int32_t enforceDeviceAccessControl(const uint8_t* element, uint32_t length) {
  // The caller's buffer extent is unknown: bytes past `length` read as 0.
  return trel::checkDeviceAccess(trel::ZeroExtended(element, length), 0, length);
}
