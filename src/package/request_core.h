// The request processing core: turns the body of a script package into its scripts. handleCcm
// (exported as _handleCCM) processes the caller's body where it lies and leaves the scripts at its
// start; runCore is the same for the package pipeline, which reads the scripts where they lie;
// processRequest (exported as handleCCMDataPart1) works from a caller's request record to a
// caller's response record. All three share one processing step: it checks the request, has the
// metadata parser locate the elements, enforces device access control and finds the scripts.
#ifndef TREL_SRC_PACKAGE_REQUEST_CORE_H_
#define TREL_SRC_PACKAGE_REQUEST_CORE_H_

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/status.h"
#include "base/wipe.h"
#include "base/zero_extended.h"
#include "package/access_control.h"
#include "package/cplc_record.h"
#include "package/format.h"
#include "package/metadata_parser.h"
#include "package/trace.h"
#include "trelagent.h"

namespace trel {

static_assert(kRequestDataSize == sizeof(CCMRequest::data));
static_assert(kResponseDataSize == sizeof(CCMResponse::data));

// handleCcm processes `*length` body bytes in place. On 0 the body starts with the scripts value,
// *length is its length and the rest of the body, up to the length passed in, is zero. On -116
// (no body, no length, or a length below 1) nothing is touched; on every other code the body is
// zero up to the length passed in and *length is 0. The body must hold *length bytes; a body that
// does not fit the request's 92152-byte data area is refused with -25. The body is read where it
// lies, as a request's data area would hold it (zeros after it); no copy of it is made. Results:
// 0, -25, -101, -116, -117, -118, -119.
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
// access list, the scenario, the zeros read past the body, the stream's start and the deciding
// refusal.
template <typename Trace>
CoreResult runCore(uint32_t version, const uint8_t* body, int32_t length, Trace trace);
extern template CoreResult runCore(uint32_t, const uint8_t*, int32_t, NoTrace);

// runCore without a trace.
CoreResult runCore(uint32_t version, const uint8_t* body, int32_t length);

// processRequest runs the processing step from `request` (only read) to `response`, whose status
// the caller has set to -1. It reads the request's whole data area as it stands, bytes past it as
// 0, and never past the response's data. Its outcome is the response's status and, on success,
// its data and length; nothing else of the response is written. A null record, or a request size
// that does not cover the request's length, is answered with "Input data incorrect." and leaves
// the response as it was.
void processRequest(const CCMRequest* request, uint32_t requestSize, CCMResponse* response);

// ---- Definition ---------------------------------------------------------------------------------

namespace detail {

template <typename Trace>
int32_t fail(int32_t status, Trace trace) {
  logLine<LogLine::kErrorEnd>(trace);
  return status;
}

// logScenario names the scenario that the scenario element's value selects. The value is a
// big-endian unsigned number of 1 to 4 bytes; any other length selects no known scenario. The
// outcome is only logged.
template <typename Trace>
void logScenario(const ZeroExtended& area, const BERTLVParseResult& scenario, Trace trace) {
  logLine<LogLine::kCheckScenario>(trace);
  std::optional<uint64_t> number;
  if (scenario.length <= kMaxScenarioLength) {
    number = area.bigEndian(scenario.valueOffset, scenario.length);
  }
  [[maybe_unused]] LogLine line = LogLine::kScenarioFail;
  if (number == kScenario1And3) {
    logLine<LogLine::kScenario1And3>(trace);
    line = LogLine::kScenario1And3;
  } else if (number == kScenario3) {
    logLine<LogLine::kScenario3>(trace);
    line = LogLine::kScenario3;
  } else if (number == kScenario1) {
    logLine<LogLine::kScenario1>(trace);
    line = LogLine::kScenario1;
  } else {
    logLine<LogLine::kScenarioFail>(trace);
  }
  if constexpr (Trace::kEnabled) {
    const uint64_t begin = scenario.valueOffset;
    const uint64_t end = begin + scenario.length;
    if (number.has_value()) trace.zerosInBody(begin, end, ZerosReason::kScenarioValue);
    trace.scenario({trace.body(begin, end), number.has_value(), number.value_or(0), line});
  }
}

// requestTooLarge is the processing step's size check: a request of 92160 bytes or more.
template <typename Trace>
bool requestTooLarge(uint64_t requestSize, Trace trace) {
  if (requestSize < kRequestSizeLimit) return false;
  if constexpr (Trace::kEnabled) trace.decide(Check::kRequestSize);
  logLine<LogLine::kBufferOverflow>(trace);
  return true;
}

// locateScripts is the processing step after its size checks, over the request's data area as
// `area` shows it (the request's `length` meaningful bytes, zeros after them): version, layout,
// device access control, scenario, and the scripts element's length. On kCcmOk `*scripts` is the
// scripts element; every other status is logged as the step logs it.
template <typename Trace>
int32_t locateScripts(uint32_t version, const ZeroExtended& area, uint32_t length,
                      BERTLVParseResult* scripts, Trace trace) {
  if (version != kLccmVersion31) {
    if constexpr (Trace::kEnabled) trace.decide(Check::kVersion);
    logLine<LogLine::kWrongVersion>(trace);
    return fail(kCcmWrongVersion, trace);
  }

  uint8_t signature[kMaxSignatureLength] = {};
  const WipeOnExit signatureWiped(signature, sizeof signature);
  uint32_t signatureLength = kMaxSignatureLength;
  CCMMetaStruct meta{};
  const int32_t parsed =
      parseMetadata(kLccmVersion31, area, length, &meta, &signatureLength, signature, trace);
  if (parsed != kParseOk || signatureLength == 0) {
    // The parser decided its own refusals; an empty signature is decided here.
    if constexpr (Trace::kEnabled) trace.decide(Check::kSignatureEmpty);
    logLine<LogLine::kParseFailed>(trace, parsed, signatureLength);
    return fail(kCcmParseFailed, trace);
  }

  const BERTLVParseResult& access = meta.entry[CCM_META_ACCESS];
  if (access.length != 0) {
    if (readCplcRecord().length < 1) {
      if constexpr (Trace::kEnabled) trace.decide(Check::kNoCplc);
      logLine<LogLine::kCplcError>(trace);
      return fail(kCcmAccessDenied, trace);
    }
    if (checkDeviceAccess(area, access.valueOffset, access.length, trace) != kAccessAllowed) {
      // Access control decided what it logged itself; the rest is a CPLC not on the list.
      if constexpr (Trace::kEnabled) trace.decide(Check::kAccessNoMatch);
      logLine<LogLine::kAccessDenied>(trace);
      return fail(kCcmAccessDenied, trace);
    }
  }

  const BERTLVParseResult& scenario = meta.entry[CCM_META_SCENARIO];
  if (scenario.length != 0) logScenario(area, scenario, trace);

  logLine<LogLine::kGeneratingScripts>(trace);
  *scripts = meta.entry[CCM_META_SCRIPTS];
  if (scripts->length > kResponseDataSize) {
    if constexpr (Trace::kEnabled) trace.decide(Check::kScriptsTooLong);
    logLine<LogLine::kScriptsOverflow>(trace);
    return kCcmBufferOverflow;
  }
  return kCcmOk;
}

}  // namespace detail

// A body is processed where it lies. The view of its n bytes reads exactly as a request's data
// area holding it would: the body, then zeros to the area's end and beyond. So neither a request
// nor a response record is needed, and nothing is copied but the stream itself (by handleCcm).
template <typename Trace>
CoreResult runCore(uint32_t version, const uint8_t* body, int32_t length, Trace trace) {
  if (body == nullptr || length < 1) {
    if constexpr (Trace::kEnabled) trace.decide(Check::kNoBody);
    logLine<LogLine::kInvalidInput>(trace);
    return {kCcmInvalidInput};
  }
  const auto bodyLength = static_cast<uint32_t>(length);
  logLine<LogLine::kClearBuffer>(trace);

  int32_t status = kCcmBufferOverflow;
  BERTLVParseResult scripts{};
  // The request would hold the body and its 8-byte header. A body that fills the 92152-byte data
  // area, or would not fit it, is refused here before a byte of it is read.
  if (!detail::requestTooLarge(uint64_t{bodyLength} + kRequestHeaderSize, trace)) {
    status =
        detail::locateScripts(version, ZeroExtended(body, bodyLength), bodyLength, &scripts, trace);
    if (status == kCcmOk) logLine<LogLine::kCoreSuccess>(trace);
  }
  if (status != kCcmOk) {
    logLine<LogLine::kCoreFailed>(trace, status);
    return {status};
  }
  if (scripts.length > bodyLength) {
    if constexpr (Trace::kEnabled) trace.decide(Check::kScriptsPastBody);
    logLine<LogLine::kDataOverflow>(trace, static_cast<int>(scripts.length),
                                    static_cast<int>(bodyLength));
    return {kCcmDataOverflow};
  }
  logLine<LogLine::kCoreSwp>(trace);
  if constexpr (Trace::kEnabled) {
    trace.setStreamStart(scripts.valueOffset);
    trace.zerosInBody(scripts.valueOffset, uint64_t{scripts.valueOffset} + scripts.length,
                      ZerosReason::kScriptsValue);
  }
  // The stream's bytes inside the body; a value that runs past the body goes on with zeros.
  const uint32_t held = scripts.valueOffset < bodyLength
                            ? std::min(scripts.length, bodyLength - scripts.valueOffset)
                            : 0;
  return {kCcmOk, held != 0 ? scripts.valueOffset : 0, held, static_cast<int32_t>(scripts.length)};
}

}  // namespace trel

#endif  // TREL_SRC_PACKAGE_REQUEST_CORE_H_
