#include "storage/endpoint.h"

#include <array>
#include <cstring>

#include "base/log.h"
#include "base/platform.h"
#include "base/sha256.h"
#include "base/status.h"
#include "storage/protected_file.h"
#include "storage/replace_file.h"
#include "trelagent.h"

namespace trel {
namespace {

constexpr size_t kPropertyBufferSize = 1000;
constexpr size_t kUrlBufferSize = 70;  // the longest URL built is 67 bytes
constexpr char kScheme[] = "https://";
constexpr char kPath[] = "/IssueCard.do";

using Digest = std::array<uint8_t, kSha256Size>;
using FileBuffer = std::array<uint8_t, kEndpointFileMaximum>;

// The bytes of a known URL as they are hashed: at most the 100 bytes of the hashing buffer.
std::span<const uint8_t> urlBytes(const char* url) {
  return {reinterpret_cast<const uint8_t*>(url), ::strnlen(url, kEndpointFileMaximum)};
}

const char* defaultEndpoint() {
  char country[kPropertyBufferSize] = {};
  __system_property_get(kCountryIsoProperty, country);
  const char* region = ASIA_REGION;
  return std::strncmp(country, region, std::strlen(region)) == 0 ? ASIA_PR : WORLD_PR;
}

// True when `url` begins with one of the known URLs, each compared over its length constant.
bool isKnownUrl(const char* url) {
  return std::strncmp(url, WORLD_PR, WORLD_PR_LENGTH) == 0 ||
         std::strncmp(url, WORLD_QA, WORLD_QA_LENGTH) == 0 ||
         std::strncmp(url, ASIA_PR, ASIA_PR_LENGTH) == 0 ||
         std::strncmp(url, ASIA_QA, ASIA_QA_LENGTH) == 0;
}

// Appends `text` at `*length` in `url`; the caller has checked that it fits.
void append(char* url, size_t* length, std::string_view text) {
  std::memcpy(url + *length, text.data(), text.size());
  *length += text.size();
}

}  // namespace

const char* selectEndpoint() {
  const char* fallback = defaultEndpoint();
  FileBuffer stored{};
  const FileRead read = readProtectedFile(TREL_PATH, stored);
  if (read.kind == FileRead::Kind::kUnreadable) {
    logError("failed to read url file");
    return fallback;
  }
  // Only a 32-byte file can hold a digest; anything else selects nothing.
  if (read.kind != FileRead::Kind::kRead || read.count != static_cast<int32_t>(kSha256Size)) {
    return fallback;
  }

  const std::array<const char*, 4> known = {WORLD_PR, WORLD_QA, ASIA_PR, ASIA_QA};
  std::array<Digest, 4> digests{};
  for (size_t i = 0; i < known.size(); ++i) {
    if (!sha256(urlBytes(known[i]), digests[i])) return fallback;
  }
  for (size_t i = 0; i < known.size(); ++i) {
    if (std::memcmp(stored.data(), digests[i].data(), kSha256Size) == 0) return known[i];
  }
  return fallback;
}

int32_t saveEndpoint(std::string_view host, std::string_view port) {
  if (host.empty() || host.size() > kEndpointHostMaximum || port.size() > kEndpointPortMaximum) {
    return kNullOrTooLongLength;
  }
  char url[kUrlBufferSize] = {};
  size_t urlLength = 0;
  append(url, &urlLength, kScheme);
  append(url, &urlLength, host);
  if (!port.empty()) {
    append(url, &urlLength, ":");
    append(url, &urlLength, port);
  }
  append(url, &urlLength, kPath);
  const std::span<const uint8_t> urlText(reinterpret_cast<const uint8_t*>(url), urlLength);

  FileBuffer content{};
  size_t contentLength = urlLength;
  if (isKnownUrl(url)) {
    // The digest covers the whole built URL, even one that only begins with a known URL.
    if (!sha256(urlText, std::span<uint8_t, kSha256Size>(content.data(), kSha256Size))) {
      logError("URL writing failed");
      return kResultNok;
    }
    contentLength = kSha256Size;
  } else {
    std::memcpy(content.data(), url, urlLength);
  }

  // Storing what is already stored leaves the file alone. Only a 32-byte content can equal a
  // 32-byte file: a shorter text must not pass for stored because the file ends in zeros.
  FileBuffer stored{};
  const FileRead read = readProtectedFile(TREL_PATH, stored);
  if (read.kind == FileRead::Kind::kRead && read.count == static_cast<int32_t>(kSha256Size) &&
      contentLength == kSha256Size &&
      std::memcmp(stored.data(), content.data(), kSha256Size) == 0) {
    return kResultOk;
  }
  if (!succeeded(replaceFile(TREL_PATH, {content.data(), contentLength}))) {
    logError("URL writing failed");
    return kResultNok;
  }
  return kResultOk;
}

int32_t readEndpointData(std::span<uint8_t, kEndpointFileMaximum> data) {
  const FileRead read = readProtectedFile(TREL_PATH, data);
  switch (read.kind) {
    case FileRead::Kind::kAbsent:
    case FileRead::Kind::kEmpty:
    case FileRead::Kind::kUnopenable:
      return 0;
    case FileRead::Kind::kUnreadable:
      logError("empty or error %d", read.code());
      return 0;
    case FileRead::Kind::kTooLarge:
      logError("over %d", read.count);
      return 0;
    case FileRead::Kind::kRead:
      return read.count;
  }
  return 0;
}

}  // namespace trel
