// The request processing core: turns the body of a script package into its scripts. handleCcm
// (exported as _handleCCM) processes the caller's body where it lies and leaves the scripts at its
// start; runCore is the same for the package pipeline, which reads the scripts where they lie;
// processRequest (exported as handleCCMDataPart1) works from a caller's request record to a
// caller's response record. All three share one processing step: it checks the request, has the
// metadata parser locate the elements, enforces device access control and finds the scripts.
#ifndef TREL_SRC_PACKAGE_REQUEST_CORE_H_
#define TREL_SRC_PACKAGE_REQUEST_CORE_H_

#include <cstdint>

#include "base/status.h"
#include "base/zero_extended.h"
#include "package/format.h"
#include "package/trace.h"
#include "trelagent.h"

namespace trel {

static_assert(kRequestDataSize == sizeof(CCMRequest::data));
static_assert(kResponseDataSize == sizeof(CCMResponse::data));

// handleCcm processes `*length` body bytes in place. On kCcmOk the body starts with the scripts
// value, *length is its length and the rest of the body, up to the length passed in, is zero. On
// kCcmInvalidInput (no body, no length, or a length below 1) nothing is touched; on every other
// code the body is zero up to the length passed in and *length is 0. The body must hold *length
// bytes; a body that does not fit the request's data area (kRequestDataSize bytes) is refused with
// kCcmBufferOverflow. The body is read where it lies, as a request's data area would hold it
// (zeros after it); no copy of it is made. Results: kCcmOk, kCcmBufferOverflow, kCcmParseFailed,
// kCcmInvalidInput, kCcmDataOverflow, kCcmWrongVersion, kCcmAccessDenied.
int32_t handleCcm(uint32_t version, uint8_t* body, int32_t* length);

// CoreResult: the outcome of handleCcm without its last step. On kCcmOk the script stream is
// `streamLength` bytes whose first `held` bytes lie at body + streamOffset; the rest of the
// stream (a scripts element that runs past the body) reads as zero.
struct CoreResult {
  int32_t status;
  uint32_t streamOffset = 0;
  uint32_t held = 0;
  int32_t streamLength = 0;
};

// runCore is handleCcm for a caller that reads the stream where it lies instead of having it
// moved to the start of the body: it logs exactly the lines handleCcm logs, in order, and
// returns what handleCcm would return, but it neither moves nor clears the body (the caller owns
// it and wipes it). `body` holds `length` bytes. The run is reported to `trace`: the elements, the
// access list, the scenario, the zeros read past the body, the stream's place and the deciding
// refusal. Defined in request_core_impl.h.
template <typename Trace = NoTrace>
CoreResult runCore(uint32_t version, const uint8_t* body, int32_t length, Trace trace = {});
extern template CoreResult runCore(uint32_t, const uint8_t*, int32_t, NoTrace);

// processRequest runs the processing step from `request` (only read) to `response`, whose status
// the caller has set to kResultNok. It reads the request's whole data area as it stands, bytes past
// it as 0, and never past the response's data. Its outcome is the response's status and, on
// success, its data and length; nothing else of the response is written. A null record, or a
// request size that does not cover the request's length, is answered with "Input data incorrect."
// and leaves the response as it was.
void processRequest(const CCMRequest* request, uint32_t requestSize, CCMResponse* response);

}  // namespace trel

#endif  // TREL_SRC_PACKAGE_REQUEST_CORE_H_
