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

void fail(CCMResponse* response, int32_t status) {
  response->status = status;
  logError("handleCCMDataPart1 [ error END]");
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

}  // namespace

void processRequest(const CCMRequest* request, uint32_t requestSize, CCMResponse* response) {
  uint8_t signature[kMaxSignatureLength] = {};
  const WipeOnExit signatureWiped(signature, sizeof signature);
  uint32_t signatureLength = kMaxSignatureLength;

  // Summed in 64 bits: a length near 2^32 must not wrap to a small request.
  if (request == nullptr || response == nullptr ||
      uint64_t{request->length} + kRequestHeaderSize > requestSize) {
    logError("Input data incorrect.");
    return;
  }
  if (requestSize >= kRequestSizeLimit) {
    logError("Buffer overflow");
    response->status = kCcmBufferOverflow;
    return;
  }
  response->length = 0;
  if (request->version != kLccmVersion31) {
    logError("Wrong CCM version");
    return fail(response, kCcmWrongVersion);
  }

  // Every element is read from the data area; what lies past the area reads as zero.
  const ZeroExtended area(request->data, kRequestDataSize);
  CCMMetaStruct meta{};
  const int32_t parsed =
      parseMetadata(kLccmVersion31, area, request->length, &meta, &signatureLength, signature);
  if (parsed != kParseOk || signatureLength == 0) {
    logError("card metadata parsing failed %d, %u", parsed, signatureLength);
    return fail(response, kCcmParseFailed);
  }

  const BERTLVParseResult& access = meta.entry[CCM_META_ACCESS];
  if (access.length != 0) {
    if (readCplcRecord().length < 1) {
      logError("CPLC Error");
      return fail(response, kCcmAccessDenied);
    }
    if (checkDeviceAccess(area, access.valueOffset, access.length) != kAccessAllowed) {
      logError("access denied");
      return fail(response, kCcmAccessDenied);
    }
  }

  const BERTLVParseResult& scenario = meta.entry[CCM_META_SCENARIO];
  if (scenario.length != 0) logScenario(area, scenario);

  logInfo("handleCCMDataPart1 generating scripts");
  const BERTLVParseResult& scripts = meta.entry[CCM_META_SCRIPTS];
  if (scripts.length > kResponseDataSize) {
    logError("Buffer overflow could be happen");
    response->status = kCcmBufferOverflow;
    return;
  }
  area.copyOut(scripts.valueOffset, std::span<uint8_t>(response->data, scripts.length));
  response->length = scripts.length;
  logInfo("handleCCMDataPart1 [success]");
  response->status = kCcmOk;
}

int32_t handleCcm(uint32_t version, uint8_t* body, int32_t* length) {
  CCMRequest request;
  CCMResponse response;
  const WipeOnExit requestWiped(&request, sizeof request);
  const WipeOnExit responseWiped(&response, sizeof response);
  std::memset(&response, 0, sizeof response);
  response.status = kCcmUndecided;
  std::memset(&request, 0, sizeof request);

  if (body == nullptr || length == nullptr || *length < 1) {
    logError("Invalid input parameters");
    return kCcmInvalidInput;
  }
  const auto bodyLength = static_cast<uint32_t>(*length);
  request.version = version;
  request.length = bodyLength;
  // A body longer than the data area is never copied whole: its request size is above the limit,
  // so the processing step refuses it as it refuses a body that fills the area exactly.
  std::memcpy(request.data, body, std::min(bodyLength, kRequestDataSize));

  logInfo("_handleCCM clear buffer");
  std::memset(body, 0, bodyLength);
  *length = 0;

  processRequest(&request, bodyLength + kRequestHeaderSize, &response);
  if (response.status != kCcmOk) {
    logError(" CMD_HANDLE_CCM_DATA_P1 failed! [%d]", response.status);
    return response.status;
  }
  if (response.length > bodyLength) {
    logError("handleCCMData() data overflow %d, %d", static_cast<int>(response.length),
             static_cast<int>(bodyLength));
    return kCcmDataOverflow;
  }
  logInfo("_handleCCM SWP");
  *length = static_cast<int32_t>(response.length);
  std::memcpy(body, response.data, response.length);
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
