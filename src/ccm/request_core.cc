#include "ccm/request_core.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

#include "base/log.h"
#include "base/status.h"
#include "base/wipe.h"
#include "base/zero_extended.h"
#include "ccm/access_control.h"
#include "ccm/cplc_record.h"
#include "ccm/metadata_parser.h"

namespace trel {
namespace {

// Scenario numbers that start a known scenario.
constexpr uint64_t kScenario1 = 1;
constexpr uint64_t kScenario3 = 3;
constexpr uint64_t kScenario1And3 = 15;
// The longest scenario value read as a number.
constexpr uint32_t kMaxScenarioLength = 4;

int32_t fail(int32_t status) {
  logError("handleCCMDataPart1 [ error END]");
  return status;
}

// logScenario names the scenario that the scenario element's value selects. The value is a
// big-endian unsigned number of 1 to 4 bytes; any other length selects no known scenario. The
// outcome is only logged.
void logScenario(const ZeroExtended& area, const BERTLVParseResult& scenario) {
  logInfo("Check Scenario Data");
  std::optional<uint64_t> number;
  if (scenario.length <= kMaxScenarioLength) {
    number = area.bigEndian(scenario.valueOffset, scenario.length);
  }
  if (number == kScenario1And3) {
    logInfo("Start Scenario 1 && 3");
  } else if (number == kScenario3) {
    logInfo("Start Scenario 3");
  } else if (number == kScenario1) {
    logInfo("Start Scenario 1");
  } else {
    logError("Scenario Check Fail");
  }
}

// requestTooLarge is the processing step's size check: a request of 92160 bytes or more.
bool requestTooLarge(uint64_t requestSize) {
  if (requestSize < kRequestSizeLimit) return false;
  logError("Buffer overflow");
  return true;
}

// locateScripts is the processing step after its size checks, over the request's data area as
// `area` shows it (the request's `length` meaningful bytes, zeros after them): version, layout,
// device access control, scenario, and the scripts element's length. On kCcmOk `*scripts` is the
// scripts element; every other status is logged as the step logs it.
int32_t locateScripts(uint32_t version, const ZeroExtended& area, uint32_t length,
                      BERTLVParseResult* scripts) {
  if (version != kLccmVersion31) {
    logError("Wrong CCM version");
    return fail(kCcmWrongVersion);
  }

  uint8_t signature[kMaxSignatureLength] = {};
  const WipeOnExit signatureWiped(signature, sizeof signature);
  uint32_t signatureLength = kMaxSignatureLength;
  CCMMetaStruct meta{};
  const int32_t parsed =
      parseMetadata(kLccmVersion31, area, length, &meta, &signatureLength, signature);
  if (parsed != kParseOk || signatureLength == 0) {
    logError("card metadata parsing failed %d, %u", parsed, signatureLength);
    return fail(kCcmParseFailed);
  }

  const BERTLVParseResult& access = meta.entry[CCM_META_ACCESS];
  if (access.length != 0) {
    if (readCplcRecord().length < 1) {
      logError("CPLC Error");
      return fail(kCcmAccessDenied);
    }
    if (checkDeviceAccess(area, access.valueOffset, access.length) != kAccessAllowed) {
      logError("access denied");
      return fail(kCcmAccessDenied);
    }
  }

  const BERTLVParseResult& scenario = meta.entry[CCM_META_SCENARIO];
  if (scenario.length != 0) logScenario(area, scenario);

  logInfo("handleCCMDataPart1 generating scripts");
  *scripts = meta.entry[CCM_META_SCRIPTS];
  if (scripts->length > kResponseDataSize) {
    logError("Buffer overflow could be happen");
    return kCcmBufferOverflow;
  }
  return kCcmOk;
}

}  // namespace

void processRequest(const CCMRequest* request, uint32_t requestSize, CCMResponse* response) {
  // Summed in 64 bits: a length near 2^32 must not wrap to a small request.
  if (request == nullptr || response == nullptr ||
      uint64_t{request->length} + kRequestHeaderSize > requestSize) {
    logError("Input data incorrect.");
    return;
  }
  if (requestTooLarge(requestSize)) {
    response->status = kCcmBufferOverflow;
    return;
  }
  response->length = 0;
  // Every element is read from the data area; what lies past the area reads as zero.
  const ZeroExtended area(request->data, kRequestDataSize);
  BERTLVParseResult scripts{};
  const int32_t status = locateScripts(request->version, area, request->length, &scripts);
  if (status != kCcmOk) {
    response->status = status;
    return;
  }
  area.copyOut(scripts.valueOffset, std::span<uint8_t>(response->data, scripts.length));
  response->length = scripts.length;
  logInfo("handleCCMDataPart1 [success]");
  response->status = kCcmOk;
}

// A body is processed where it lies. The view of its n bytes reads exactly as a request's data
// area holding it would: the body, then zeros to the area's end and beyond. So neither a request
// nor a response record is needed, and nothing is copied but the stream itself (by handleCcm).
CoreResult runCore(uint32_t version, const uint8_t* body, int32_t length) {
  if (body == nullptr || length < 1) {
    logError("Invalid input parameters");
    return {kCcmInvalidInput};
  }
  const auto bodyLength = static_cast<uint32_t>(length);
  logInfo("_handleCCM clear buffer");

  int32_t status = kCcmBufferOverflow;
  BERTLVParseResult scripts{};
  // The request would hold the body and its 8-byte header. A body that fills the 92152-byte data
  // area, or would not fit it, is refused here before a byte of it is read.
  if (!requestTooLarge(uint64_t{bodyLength} + kRequestHeaderSize)) {
    status = locateScripts(version, ZeroExtended(body, bodyLength), bodyLength, &scripts);
    if (status == kCcmOk) logInfo("handleCCMDataPart1 [success]");
  }
  if (status != kCcmOk) {
    logError(" CMD_HANDLE_CCM_DATA_P1 failed! [%d]", status);
    return {status};
  }
  if (scripts.length > bodyLength) {
    logError("handleCCMData() data overflow %d, %d", static_cast<int>(scripts.length),
             static_cast<int>(bodyLength));
    return {kCcmDataOverflow};
  }
  logInfo("_handleCCM SWP");
  // The stream's bytes inside the body; a value that runs past the body goes on with zeros.
  const uint32_t held = scripts.valueOffset < bodyLength
                            ? std::min(scripts.length, bodyLength - scripts.valueOffset)
                            : 0;
  return {kCcmOk, held != 0 ? scripts.valueOffset : 0, held, static_cast<int32_t>(scripts.length)};
}

int32_t handleCcm(uint32_t version, uint8_t* body, int32_t* length) {
  if (length == nullptr) {
    logError("Invalid input parameters");
    return kCcmInvalidInput;
  }
  const int32_t bodyLength = *length;
  const CoreResult core = runCore(version, body, bodyLength);
  if (core.status == kCcmInvalidInput) return core.status;
  const auto size = static_cast<size_t>(bodyLength);
  if (core.status != kCcmOk) {
    std::memset(body, 0, size);
    *length = 0;
    return core.status;
  }
  // The stream goes to the start of the body (it may overlap where it was); the rest is zeroed,
  // including the part of the stream that lay past the body.
  if (core.held != 0) std::memmove(body, body + core.streamOffset, core.held);
  std::memset(body + core.held, 0, size - core.held);
  *length = core.streamLength;
  return kCcmOk;
}

}  // namespace trel

extern "C" {

int32_t _handleCCM(uint32_t version, uint8_t* body, int32_t* length) {
  return trel::handleCcm(version, body, length);
}

void handleCCMDataPart1(const CCMRequest* request, uint32_t requestSize, CCMResponse* response) {
  trel::processRequest(request, requestSize, response);
}

}  // extern "C"
