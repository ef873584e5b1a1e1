// Endpoint selection: which of the four known endpoints to use, and the endpoint file at
// TREL_PATH that stores the selection (empty or absent: none; 32 bytes: the SHA-256 digest of a
// known URL; otherwise the text of another URL).
#ifndef TREL_SRC_STORAGE_ENDPOINT_H_
#define TREL_SRC_STORAGE_ENDPOINT_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace trel {

inline constexpr char kCountryIsoProperty[] = "ro.qmx.countryiso_code";
inline constexpr int32_t kEndpointFileMaximum = 100;
inline constexpr size_t kEndpointHostMaximum = 35;  // bytes of modified UTF-8
inline constexpr size_t kEndpointPortMaximum = 10;

// selectEndpoint answers the URL to use: the known URL whose digest the endpoint file holds,
// else the region's default (ASIA_PR when the country property begins with ASIA_REGION,
// WORLD_PR otherwise). Never fails; logs "failed to read url file" on a read error. The answer
// is the current value of one of the four endpoint globals.
const char* selectEndpoint();

// saveEndpoint stores the URL "https://" host [":" port] "/IssueCard.do": its digest when it
// begins with a known URL, its text otherwise. Answers 0 when stored or already stored, -6 for
// an empty host, a host above 35 or a port above 10 bytes (no message, file untouched), and -1
// with "URL writing failed" when the file could not be replaced (the old content is kept).
int32_t saveEndpoint(std::string_view host, std::string_view port);

// readEndpointData reads the endpoint file's bytes into `data` and answers their count, 1 to
// 100, or 0 when there are none to hand out ("empty or error %d" and "over %d" are logged for a
// read error and a file above 100 bytes).
int32_t readEndpointData(std::span<uint8_t, kEndpointFileMaximum> data);

}  // namespace trel

#endif  // TREL_SRC_STORAGE_ENDPOINT_H_
