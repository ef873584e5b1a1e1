// The library's result and status codes, by name. The negative values are part of the ABI: the
// exported constants (constants.cc) and every subsystem's results are defined from these.
#ifndef TREL_SRC_BASE_STATUS_H_
#define TREL_SRC_BASE_STATUS_H_

#include <cstdint>

namespace trel {

// Storing methods and general failures.
inline constexpr int32_t kResultOk = 0;
inline constexpr int32_t kResultNok = -1;
inline constexpr int32_t kNoSuchFileError = -5;
inline constexpr int32_t kNullOrTooLongLength = -6;

// Capability query.
inline constexpr int32_t kLccmType = 1;
inline constexpr int32_t kSupportType = 2;
inline constexpr int32_t kBeanType = 3;
inline constexpr int32_t kTypeError = -3;
inline constexpr int32_t kLccmV2Bean = 2;
inline constexpr int32_t kLccmV1Bean = 1;
inline constexpr int32_t kLccmV0Bean = 0;
inline constexpr int32_t kEseSupportBean = 1;
inline constexpr int32_t kEseNotSupportBean = -1;
inline constexpr int32_t kDebugBean = -1;
inline constexpr int32_t kNotDebugBean = 1;
inline constexpr int32_t kBeanCheckError = -2;

// Script package processing (request core status, access control results).
inline constexpr int32_t kCcmOk = 0;
inline constexpr int32_t kCcmBufferOverflow = -25;
inline constexpr int32_t kCcmParseFailed = -101;
inline constexpr int32_t kCcmInvalidInput = -116;
inline constexpr int32_t kCcmDataOverflow = -117;
inline constexpr int32_t kCcmWrongVersion = -118;
inline constexpr int32_t kCcmAccessDenied = -119;

}  // namespace trel

#endif  // TREL_SRC_BASE_STATUS_H_
