// A deliberately plain handleCCM pipeline, for the equivalence test: it does every step the way
// the format describes it, with no shortcut. The request and response records are cleared in full
// before use; the body is copied into the request, cleared, and the scripts copied into the
// response and back; the walk copies each value into a zeroed value buffer and writes each byte
// with "%02X"; every log line goes through a formatted print. Only the element reader and
// metadata parser, device access control and the CPLC record come from the library, as they are
// not what the optimised path changed.
#ifndef TREL_TESTS_PACKAGE_REFERENCE_PIPELINE_H_
#define TREL_TESTS_PACKAGE_REFERENCE_PIPELINE_H_

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "base/platform.h"
#include "base/zero_extended.h"
#include "package/access_control.h"
#include "package/command_walk.h"
#include "package/cplc_record.h"
#include "package/metadata_parser.h"
#include "package/package_pipeline.h"
#include "trelagent.h"

namespace trel::reference {

__attribute__((format(printf, 2, 3))) inline void log(int priority, const char* format, ...) {
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  if (std::vsnprintf(line, sizeof line, format, arguments) < 0) line[0] = '\0';
  va_end(arguments);
  __android_log_print(priority, "TRELAgent_JNI", "%s", line);
}
#define REF_INFO(...) ::trel::reference::log(4, __VA_ARGS__)
#define REF_ERROR(...) ::trel::reference::log(6, __VA_ARGS__)

// ---- the request core -----------------------------------------------------------------------

inline void processRequest(const CCMRequest* request, uint32_t requestSize, CCMResponse* response) {
  uint8_t signature[64];
  std::memset(signature, 0, sizeof signature);
  uint32_t signatureLength = 64;
  if (request == nullptr || response == nullptr || uint64_t{request->length} + 8 > requestSize) {
    REF_ERROR("Input data incorrect.");
    return;
  }
  if (requestSize >= 92160) {
    REF_ERROR("Buffer overflow");
    response->status = -25;
    return;
  }
  response->length = 0;
  auto fail = [&](int32_t status) {
    response->status = status;
    REF_ERROR("handleCCMDataPart1 [ error END]");
  };
  if (request->version != 31) {
    REF_ERROR("Wrong CCM version");
    return fail(-118);
  }
  const ZeroExtended area(request->data, sizeof request->data);
  CCMMetaStruct meta;
  std::memset(&meta, 0, sizeof meta);
  const int32_t parsed =
      parseMetadata(31, area, request->length, &meta, &signatureLength, signature);
  if (parsed != 0 || signatureLength == 0) {
    REF_ERROR("card metadata parsing failed %d, %u", parsed, signatureLength);
    return fail(-101);
  }
  const BERTLVParseResult access = meta.entry[CCM_META_ACCESS];
  if (access.length != 0) {
    if (cplcRecordState().length < 1) {
      REF_ERROR("CPLC Error");
      return fail(-119);
    }
    if (checkDeviceAccess(area, access.valueOffset, access.length) != 0) {
      REF_ERROR("access denied");
      return fail(-119);
    }
  }
  const BERTLVParseResult scenario = meta.entry[CCM_META_SCENARIO];
  if (scenario.length != 0) {
    REF_INFO("Check Scenario Data");
    uint64_t number = 0;
    bool known = scenario.length <= 4;
    for (uint32_t i = 0; known && i < scenario.length; ++i) {
      number = (number << 8) | area.at(uint64_t{scenario.valueOffset} + i);
    }
    if (known && number == 15) {
      REF_INFO("Start Scenario 1 && 3");
    } else if (known && number == 3) {
      REF_INFO("Start Scenario 3");
    } else if (known && number == 1) {
      REF_INFO("Start Scenario 1");
    } else {
      REF_ERROR("Scenario Check Fail");
    }
  }
  REF_INFO("handleCCMDataPart1 generating scripts");
  const BERTLVParseResult scripts = meta.entry[CCM_META_SCRIPTS];
  if (scripts.length > 92160) {
    REF_ERROR("Buffer overflow could be happen");
    response->status = -25;
    return;
  }
  for (uint32_t i = 0; i < scripts.length; ++i) {
    response->data[i] = area.at(uint64_t{scripts.valueOffset} + i);
  }
  response->length = scripts.length;
  REF_INFO("handleCCMDataPart1 [success]");
  response->status = 0;
}

inline int32_t handleCcm(uint32_t version, uint8_t* body, int32_t* length) {
  auto request = std::make_unique<CCMRequest>();
  auto response = std::make_unique<CCMResponse>();
  std::memset(response.get(), 0, sizeof *response);
  response->status = -1;
  std::memset(request.get(), 0, sizeof *request);
  if (body == nullptr || length == nullptr || *length < 1) {
    REF_ERROR("Invalid input parameters");
    return -116;
  }
  const auto n = static_cast<uint32_t>(*length);
  request->version = version;
  request->length = n;
  std::memcpy(request->data, body, std::min<size_t>(n, sizeof request->data));
  REF_INFO("_handleCCM clear buffer");
  std::memset(body, 0, n);
  *length = 0;
  processRequest(request.get(), n + 8, response.get());
  if (response->status != 0) {
    REF_ERROR(" CMD_HANDLE_CCM_DATA_P1 failed! [%d]", response->status);
    return response->status;
  }
  if (response->length > n) {
    REF_ERROR("handleCCMData() data overflow %d, %d", static_cast<int>(response->length),
              static_cast<int>(n));
    return -117;
  }
  REF_INFO("_handleCCM SWP");
  *length = static_cast<int32_t>(response->length);
  std::memcpy(body, response->data, response->length);
  return 0;
}

// ---- the command walk -----------------------------------------------------------------------

struct Element {
  uint64_t valueStart;
  uint32_t valueLength;
  uint64_t size;
};

// The script stream's length forms, written out from the table of the format.
inline Element decode(const ZeroExtended& stream, uint64_t offset) {
  const uint8_t first = stream.at(offset + 1);
  if (first <= 0x7F) return {offset + 2, first, uint64_t{first} + 2};
  if (first == 0x81) {
    const uint32_t length = stream.at(offset + 2);
    return {offset + 3, length, uint64_t{length} + 3};
  }
  if (first == 0x82) {
    const uint32_t length = (uint32_t{stream.at(offset + 2)} << 8) | stream.at(offset + 3);
    return {offset + 4, length, uint64_t{length} + 4};
  }
  if (first == 0x83) {
    const uint32_t length = (uint32_t{stream.at(offset + 2)} << 16) |
                            (uint32_t{stream.at(offset + 3)} << 8) | stream.at(offset + 4);
    return {offset + 5, length, uint64_t{length} + 5};
  }
  return {offset + 3, first, uint64_t{first} + 3};  // 80, 84-FF: the byte after L is skipped
}

// walk: the stream's first bytes lie in `region`; the rest of its `streamLength` bytes, and
// everything past the region, reads as zero.
inline WalkResult walk(std::span<const uint8_t> region, uint32_t streamLength,
                       CommandVisitor& visitor) {
  const ZeroExtended view(region);
  const uint64_t end = streamLength;
  uint32_t count = 0;
  for (uint64_t offset = 0; offset < end; ++count) {
    const Element element = decode(view, offset);
    if (count < 1000 && element.valueLength > 505) {
      return {
          .status = WalkStatus::kValueTooLong, .index = count, .valueLength = element.valueLength};
    }
    offset += element.size;
  }
  if (count > 1000) return {.status = WalkStatus::kTooManyCommands, .count = count};

  std::vector<uint8_t> value(506, 0);
  std::vector<char> text(1012, 0);
  uint32_t index = 0;
  for (uint64_t offset = 0; offset < end; ++index) {
    const Element element = decode(view, offset);
    for (uint32_t i = 0; i < element.valueLength; ++i) {
      value[i] = view.at(element.valueStart + i);
    }
    char* next = text.data();
    *next = '\0';
    for (uint32_t i = 0; i < element.valueLength; ++i, next += 2) {
      std::snprintf(next, 3, "%02X", value[i]);
    }
    if (!visitor.command(index, text.data(), 2 * size_t{element.valueLength})) {
      return {.status = WalkStatus::kStopped, .index = index, .count = index};
    }
    offset += element.size;
  }
  return {.status = WalkStatus::kDone, .count = index};
}

// ---- the whole call, without a CPLC given (the record is set up by the caller) ----------------

inline int32_t runPackage(PackageCall& call, int32_t packageLength) {
  if (packageLength < 1 || packageLength > 92160) {
    REF_ERROR("Not supporting CCM data length.");
    return -1;
  }
  std::vector<uint8_t> copy(static_cast<size_t>(packageLength), 0);
  const ArrayCopy package = call.copyPackage(copy);
  if (package.state == ArrayCopy::State::kNull) {
    REF_ERROR("LCCM package array is NULL");
    return -1;
  }
  if (package.state == ArrayCopy::State::kUnavailable) {
    REF_ERROR("LCCM package bytes not available");
    return -1;
  }
  if (package.state == ArrayCopy::State::kTooShort) {
    REF_ERROR("LCCM package array too short : %zu, %d", package.arrayLength, packageLength);
    return -1;
  }
  const uint32_t version = copy[0];
  REF_INFO("***** Start");
  int32_t streamLength = packageLength - 1;
  const int32_t status = handleCcm(version, copy.data() + 1, &streamLength);
  if (status != 0) {
    REF_ERROR("LCCM returned fail");
    return status;
  }
  REF_INFO("LCCM SWP");
  if (streamLength < 1 || streamLength >= packageLength) {
    REF_ERROR("LCCM returned empty or too big : %d", streamLength);
    return 0;
  }
  const WalkResult result =
      walk({copy.data() + 1, copy.size() - 1}, static_cast<uint32_t>(streamLength), call);
  switch (result.status) {
    case WalkStatus::kDone:
      return 0;
    case WalkStatus::kValueTooLong:
      REF_ERROR("LCCM command too long : index %u, length %u", result.index, result.valueLength);
      return -25;
    case WalkStatus::kTooManyCommands:
      REF_ERROR("LCCM too many commands : %u", result.count);
      return -25;
    case WalkStatus::kStopped:
      REF_ERROR("LCCM command store failed : %u", result.index);
      return -1;
  }
  return -1;
}

inline int32_t processPackage(PackageCall& call, int32_t packageLength) {
  int32_t endCode = -1;
  if (call.makeCommandList()) {
    REF_INFO("JNI, LCCM start");
    endCode = runPackage(call, packageLength);
  } else {
    REF_ERROR("LCCM allocation failed");
  }
  REF_INFO("JNI, LCCM end: %d", endCode);
  return endCode;
}

#undef REF_INFO
#undef REF_ERROR

}  // namespace trel::reference

#endif  // TREL_TESTS_PACKAGE_REFERENCE_PIPELINE_H_
