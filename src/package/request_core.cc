#include "package/request_core.h"

#include <cstring>
#include <span>

#include "package/request_core_impl.h"

namespace trel {

template CoreResult runCore(uint32_t, const uint8_t*, int32_t, NoTrace);

void processRequest(const CCMRequest* request, uint32_t requestSize, CCMResponse* response) {
  // Summed in 64 bits: a length near 2^32 must not wrap to a small request.
  if (request == nullptr || response == nullptr ||
      uint64_t{request->length} + kRequestHeaderSize > requestSize) {
    printLogLine<LogLine::kInputIncorrect>();
    return;
  }
  if (detail::requestTooLarge(requestSize)) {
    response->status = kCcmBufferOverflow;
    return;
  }
  response->length = 0;
  // Every element is read from the data area; what lies past the area reads as zero.
  const ZeroExtended area(request->data, kRequestDataSize);
  BERTLVParseResult scripts{};
  const int32_t status = detail::locateScripts(request->version, area, request->length, &scripts);
  if (status != kCcmOk) {
    response->status = status;
    return;
  }
  area.copyOut(scripts.valueOffset, std::span<uint8_t>(response->data, scripts.length));
  response->length = scripts.length;
  printLogLine<LogLine::kCoreSuccess>();
  response->status = kCcmOk;
}

int32_t handleCcm(uint32_t version, uint8_t* body, int32_t* length) {
  if (length == nullptr) {
    printLogLine<LogLine::kInvalidInput>();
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
