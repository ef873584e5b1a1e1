// runCore's definition and the processing step it shares with handleCcm and processRequest.
// Included only by the two files that instantiate them: request_core.cc (NoTrace, the shipped
// library) and trace.cc (the traced pipeline).
#ifndef TREL_SRC_PACKAGE_REQUEST_CORE_IMPL_H_
#define TREL_SRC_PACKAGE_REQUEST_CORE_IMPL_H_

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/wipe.h"
#include "package/access_control.h"
#include "package/cplc_record.h"
#include "package/metadata_parser.h"
#include "package/request_core.h"

namespace trel {
namespace detail {

template <typename Trace>
int32_t fail(int32_t status, Trace trace) {
  logLine<LogLine::kErrorEnd>(trace);
  return status;
}

// logScenario names the scenario that the scenario element's value selects. The value is a
// big-endian unsigned number of 1 to kMaxScenarioLength bytes; any other length selects no known
// scenario. The outcome is only logged.
template <typename Trace>
void logScenario(const ZeroExtended& area, const BERTLVParseResult& scenario, Trace trace) {
  logLine<LogLine::kCheckScenario>(trace);
  std::optional<uint64_t> number;
  if (scenario.length <= kMaxScenarioLength) {
    number = area.bigEndian(scenario.valueOffset, scenario.length);
  }
  LogLine line = LogLine::kScenarioFail;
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
  trace.scenario(scenario, number, line);
}

// requestTooLarge is the processing step's size check: a request of kRequestSizeLimit bytes or
// more.
template <typename Trace = NoTrace>
bool requestTooLarge(uint64_t requestSize, Trace trace = {}) {
  if (requestSize < kRequestSizeLimit) return false;
  refuse<Check::kRequestSize, LogLine::kBufferOverflow>(trace);
  return true;
}

// locateScripts is the processing step after its size checks, over the request's data area as
// `area` shows it (the request's `length` meaningful bytes, zeros after them): version, layout,
// device access control, scenario, and the scripts element's length. On kCcmOk `*scripts` is the
// scripts element; every other status is logged as the step logs it.
template <typename Trace = NoTrace>
int32_t locateScripts(uint32_t version, const ZeroExtended& area, uint32_t length,
                      BERTLVParseResult* scripts, Trace trace = {}) {
  if (version != kLccmVersion31) {
    refuse<Check::kVersion, LogLine::kWrongVersion>(trace);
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
    refuse<Check::kSignatureEmpty, LogLine::kParseFailed>(trace, parsed, signatureLength);
    return fail(kCcmParseFailed, trace);
  }

  const BERTLVParseResult& access = meta.entry[CCM_META_ACCESS];
  if (access.length != 0) {
    if (cplcRecordState().length < 1) {
      refuse<Check::kNoCplc, LogLine::kCplcError>(trace);
      return fail(kCcmAccessDenied, trace);
    }
    if (checkDeviceAccess(area, access.valueOffset, access.length, trace) != kAccessAllowed) {
      // Access control decided what it logged itself; the rest is a CPLC not on the list.
      refuse<Check::kAccessNoMatch, LogLine::kAccessDenied>(trace);
      return fail(kCcmAccessDenied, trace);
    }
  }

  const BERTLVParseResult& scenario = meta.entry[CCM_META_SCENARIO];
  if (scenario.length != 0) logScenario(area, scenario, trace);

  logLine<LogLine::kGeneratingScripts>(trace);
  *scripts = meta.entry[CCM_META_SCRIPTS];
  if (scripts->length > kResponseDataSize) {
    refuse<Check::kScriptsTooLong, LogLine::kScriptsOverflow>(trace);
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
    refuse<Check::kNoBody, LogLine::kInvalidInput>(trace);
    return {kCcmInvalidInput};
  }
  const auto bodyLength = static_cast<uint32_t>(length);
  logLine<LogLine::kClearBuffer>(trace);

  int32_t status = kCcmBufferOverflow;
  BERTLVParseResult scripts{};
  // The request would hold the body and its header. A body that fills the request's data area, or
  // would not fit it, is refused here before a byte of it is read.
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
    refuse<Check::kScriptsPastBody, LogLine::kDataOverflow>(trace, static_cast<int>(scripts.length),
                                                            static_cast<int>(bodyLength));
    return {kCcmDataOverflow};
  }
  logLine<LogLine::kCoreSwp>(trace);
  trace.scripts(scripts);
  // The stream's bytes inside the body; a value that runs past the body goes on with zeros.
  const uint32_t held = scripts.valueOffset < bodyLength
                            ? std::min(scripts.length, bodyLength - scripts.valueOffset)
                            : 0;
  return {kCcmOk, held != 0 ? scripts.valueOffset : 0, held, static_cast<int32_t>(scripts.length)};
}

}  // namespace trel

#endif  // TREL_SRC_PACKAGE_REQUEST_CORE_IMPL_H_
