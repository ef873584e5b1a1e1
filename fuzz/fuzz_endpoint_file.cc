// Fuzzes the endpoint file's readers and writer. The input becomes the endpoint file (TREL_PATH,
// pointed at a scratch directory), or a host and port to store.
//
// Properties, reading (selectEndpoint, readEndpointData):
// - the endpoint chosen is one of the four known URLs: the one whose SHA-256 digest the file
//   holds when it is exactly 32 bytes (first match in the order WORLD_PR, WORLD_QA, ASIA_PR,
//   ASIA_QA), otherwise the region's default (ASIA_PR when the country property begins with
//   "CN");
// - the file's bytes are handed out when it holds 1 to 100, and only those bytes of the buffer
//   are written; otherwise none;
// - the log holds exactly readFile's lines ("absent file", "overflow: %d, %d") and "over %d".
// Properties, storing (saveEndpoint): an empty host, a host over 35 or a port over 10 bytes is
// refused with -6 and the file is left as it was; otherwise the answer is 0 and the file holds
// the digest of the built URL when it begins with a known URL (compared as strncmp does), its
// text otherwise; and the readers then agree with what was stored.
//
// Input: flags (country property, absent file, storing, the file before storing), then the file,
// or the host's length, the host and the port.
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "storage/endpoint.h"
#include "trel_host/host_platform.h"
#include "trelagent.h"

namespace {

using trel::fuzz::Bytes;
using trel::fuzz::errorLine;
using trel::fuzz::LogLine;

constexpr char kCountryProperty[] = "ro.qmx.countryiso_code";
constexpr int32_t kMaximum = 100;

trel::fuzz::ScratchDirectory* scratch = nullptr;
std::string* endpointFile = nullptr;

Bytes digestOf(std::string_view text) {
  Bytes digest(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest.data());
  return digest;
}

std::array<const char*, 4> knownUrls() { return {WORLD_PR, WORLD_QA, ASIA_PR, ASIA_QA}; }

// The country property for this case: absent, exactly the region, beginning with it, or other.
const char* countryFor(uint8_t selector) {
  static constexpr const char* kCountries[] = {nullptr, "CN", "CNX", "cn", "US", "C", "", "XCN"};
  return kCountries[selector % 8];
}

const char* modelDefault(const char* country) {
  const std::string_view region(ASIA_REGION);
  return country != nullptr && std::string_view(country).substr(0, region.size()) == region
             ? ASIA_PR
             : WORLD_PR;
}

const char* modelEndpoint(const std::optional<Bytes>& file, const char* country) {
  if (file && file->size() == SHA256_DIGEST_LENGTH) {
    for (const char* url : knownUrls()) {
      if (digestOf(url) == *file) return url;
    }
  }
  return modelDefault(country);
}

// readFile's lines for the endpoint file.
std::vector<LogLine> readLines(const std::optional<Bytes>& file) {
  if (!file) return {errorLine("absent file")};
  if (file->size() > kMaximum) {
    return {errorLine(
        trel::fuzz::format("overflow: %d, %d", static_cast<int>(file->size()), kMaximum))};
  }
  return {};
}

void checkReaders(const std::optional<Bytes>& file, const char* country) {
  trelHostLogClear();
  const char* chosen = trel::selectEndpoint();
  TREL_FUZZ_REQUIRE(chosen == modelEndpoint(file, country));
  TREL_FUZZ_REQUIRE(trel::fuzz::capturedLog() == readLines(file));

  trelHostLogClear();
  trel::fuzz::GuardedBuffer buffer(kMaximum);
  const int32_t count =
      trel::readEndpointData(std::span<uint8_t, kMaximum>(buffer.data(), kMaximum));
  TREL_FUZZ_REQUIRE(buffer.guardsIntact());
  std::vector<LogLine> expectedLog = readLines(file);
  if (file && !file->empty() && file->size() <= kMaximum) {
    TREL_FUZZ_REQUIRE(count == static_cast<int32_t>(file->size()));
    TREL_FUZZ_REQUIRE(std::equal(file->begin(), file->end(), buffer.data()));
    TREL_FUZZ_REQUIRE(buffer.untouchedFrom(file->size()));
  } else {
    TREL_FUZZ_REQUIRE(count == 0);
    TREL_FUZZ_REQUIRE(buffer.untouchedFrom(0));
    if (file && file->size() > kMaximum) {
      expectedLog.push_back(
          errorLine(trel::fuzz::format("over %d", static_cast<int>(file->size()))));
    }
  }
  TREL_FUZZ_REQUIRE(trel::fuzz::capturedLog() == expectedLog);
}

// What saveEndpoint must store for host and port, or nothing when it must refuse them.
std::optional<Bytes> modelContent(std::string_view host, std::string_view port) {
  if (host.empty() || host.size() > 35 || port.size() > 10) return std::nullopt;
  std::string url = "https://" + std::string(host);
  if (!port.empty()) url += ":" + std::string(port);
  url += "/IssueCard.do";
  for (const char* known : knownUrls()) {
    // strncmp over the known URL's length: a zero byte in the built URL ends the comparison.
    if (std::strncmp(url.c_str(), known, std::strlen(known)) == 0) return digestOf(url);
  }
  return Bytes(url.begin(), url.end());
}

void checkStore(trel::fuzz::FuzzInput& input, uint8_t flags, const char* country) {
  const size_t hostLength = input.byte();
  const std::span<const uint8_t> hostBytes = input.take(hostLength);
  const std::span<const uint8_t> portBytes = input.rest();
  const std::vector<char> hostCopy(hostBytes.begin(), hostBytes.end());
  const std::vector<char> portCopy(portBytes.begin(), portBytes.end());
  const std::string_view host(hostCopy.data(), hostCopy.size());
  const std::string_view port(portCopy.data(), portCopy.size());
  const std::optional<Bytes> content = modelContent(host, port);

  // The file before: absent, already the content to store, one byte, or over the maximum.
  std::optional<Bytes> before;
  switch ((flags >> 4) & 0x03) {
    case 1:
      before = content.value_or(Bytes{'x'});
      break;
    case 2:
      before = Bytes{'x'};
      break;
    case 3:
      before = Bytes(150, 'A');
      break;
  }
  if (before) {
    trel::fuzz::writeWhole(*endpointFile, *before);
  } else {
    ::unlink(endpointFile->c_str());
  }

  const int32_t result = trel::saveEndpoint(host, port);
  const std::optional<Bytes> after = trel::fuzz::readWhole(*endpointFile);
  if (!content) {
    TREL_FUZZ_REQUIRE(result == -6);
    TREL_FUZZ_REQUIRE(after == before);
    return;
  }
  TREL_FUZZ_REQUIRE(result == 0);
  TREL_FUZZ_REQUIRE(after == content);
  checkReaders(after, country);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = new trel::fuzz::ScratchDirectory();
  endpointFile = new std::string(scratch->file("trel_url"));
  TREL_PATH = endpointFile->data();
  std::atexit([] { delete scratch; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trel::fuzz::FuzzInput input(data, size);
  const uint8_t flags = input.byte();
  const char* country = countryFor(flags);
  trelHostSetProperty(kCountryProperty, country);

  if ((flags & 0x08) != 0) {
    checkStore(input, flags, country);
  } else if ((flags & 0x40) != 0) {
    ::unlink(endpointFile->c_str());
    checkReaders(std::nullopt, country);
  } else {
    const std::span<const uint8_t> file = input.rest();
    trel::fuzz::writeWhole(*endpointFile, file);
    checkReaders(Bytes(file.begin(), file.end()), country);
  }
  trelHostLogClear();
  return 0;
}
