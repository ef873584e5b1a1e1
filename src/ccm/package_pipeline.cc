/*
 * Compiles the pipeline once for untraced calls and supplies the default package copy, built on
 * packageBytes(), for callers that do not override it.
 */
#include "ccm/package_pipeline.h"

#include <cstring>

namespace trel {

template int32_t processPackage(PackageCall&, int32_t, int32_t, NoTrace);

int32_t processPackage(PackageCall& call, int32_t packageLength, int32_t cplcLength) {
  NoTrace none;
  return processPackage(call, packageLength, cplcLength, none);
}

PackageCopied PackageCall::copyPackage(std::span<uint8_t> copy) {
  const ByteArgument package = packageBytes();
  switch (package.state) {
    case ByteArgument::State::kNull:
      return {PackageCopied::State::kNull};
    case ByteArgument::State::kUnavailable:
      return {PackageCopied::State::kUnavailable};
    case ByteArgument::State::kPresent:
      break;
  }
  // A longer array passes and only its first copy.size() bytes are taken; a shorter one stops
  // here, since memcpy would read past its end.
  if (package.bytes.size() < copy.size()) {
    return {PackageCopied::State::kTooShort, package.bytes.size()};
  }
  std::memcpy(copy.data(), package.bytes.data(), copy.size());
  return {PackageCopied::State::kCopied};
}

}  // namespace trel
