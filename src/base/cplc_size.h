// The CPLC's sizes, which the package path, the identity records and the JNI layer share: the
// Card Production Life Cycle data of the secure element is 42 bytes, stored as 84 hex characters.
#ifndef TREL_SRC_BASE_CPLC_SIZE_H_
#define TREL_SRC_BASE_CPLC_SIZE_H_

#include <cstdint>

namespace trel {

inline constexpr int32_t kCplcSize = 42;   // bytes of a CPLC
inline constexpr int32_t kUidLength = 84;  // characters of a CPLC as hex text

}  // namespace trel

#endif  // TREL_SRC_BASE_CPLC_SIZE_H_
