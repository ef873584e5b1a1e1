// The benchmark inputs, built with the package encoder (no library code): a typical package, the
// largest body handleCCM processes and a package of 1000 small commands, each with the values of
// its commands, so a floor can render exactly the bytes the pipeline renders.
#ifndef TREL_BENCH_BENCH_INPUTS_H_
#define TREL_BENCH_BENCH_INPUTS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "builder/package_encoder.h"

namespace trel::bench {

using Bytes = std::vector<uint8_t>;

enum class Input { kTypical = 0, kLargest = 1, kSmallCommands = 2 };
inline constexpr int kInputCount = 3;

inline const char* inputName(Input input) {
  switch (input) {
    case Input::kTypical:
      return "typical";
    case Input::kLargest:
      return "largest";
    case Input::kSmallCommands:
      return "1000small";
  }
  return "?";
}

struct BenchInput {
  Bytes package;              // version byte and body
  std::vector<Bytes> values;  // the command values, in stream order
  Bytes cplc;                 // the device's CPLC; the package's access list allows it
};

namespace detail {

// Value bytes that look like APDUs: a class and instruction, then varied data.
inline Bytes commandValue(size_t length, uint32_t seed) {
  Bytes value(length);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < length; ++i) {
    x = x * 1103515245u + 12345u;
    value[i] = static_cast<uint8_t>(x >> 16);
  }
  if (length >= 2) {
    value[0] = 0x80;
    value[1] = 0xE2;
  }
  return value;
}

inline Bytes cplcBytes() {
  Bytes cplc(42);
  for (size_t i = 0; i < cplc.size(); ++i) cplc[i] = static_cast<uint8_t>(0x47 + 3 * i);
  return cplc;
}

// Access control value of `entries` well-formed entries. The device's CPLC is the last of them;
// the others differ from it in their last byte.
inline Bytes accessList(const Bytes& cplc, size_t entries) {
  std::vector<Bytes> allowed;
  for (size_t e = 0; e < entries; ++e) {
    Bytes other = cplc;
    if (e + 1 != entries) other[41] = static_cast<uint8_t>(other[41] ^ (e + 1));
    allowed.push_back(std::move(other));
  }
  return ccm::encode::accessControl(allowed);
}

// The package 1F 37{3F50{3F31 header, 3F36 scripts, 3F40 access, 3F51 scenario}} 38 signature.
inline Bytes package(const Bytes& header, const std::vector<Bytes>& values, const Bytes& access) {
  Bytes signature(64);
  for (size_t i = 0; i < signature.size(); ++i) signature[i] = static_cast<uint8_t>(0xA0 ^ i);
  return ccm::encode::encodePackage(ccm::encode::Body()
                                        .withHeader(header)
                                        .withScripts(ccm::encode::commandStream(values))
                                        .withAccess(access)
                                        .withScenario({0x0F})
                                        .withSignature(signature));
}

}  // namespace detail

// makeInput builds one of the three inputs.
//  - typical: 10 commands of 13 to 255 bytes, a two-entry access list, about 1.4 KB;
//  - largest: a body of exactly 92151 bytes (the largest processed), 181 commands of 505 bytes
//    but the last;
//  - 1000 small commands of 4 to 19 bytes.
inline BenchInput makeInput(Input input) {
  using detail::commandValue;
  BenchInput made;
  made.cplc = detail::cplcBytes();
  const Bytes header(16, 0x31);
  switch (input) {
    case Input::kTypical: {
      const size_t lengths[] = {13, 22, 150, 240, 60, 133, 90, 255, 180, 70};
      for (size_t i = 0; i < std::size(lengths); ++i) {
        made.values.push_back(commandValue(lengths[i], static_cast<uint32_t>(i)));
      }
      made.package = detail::package(header, made.values, detail::accessList(made.cplc, 2));
      break;
    }
    case Input::kLargest: {
      constexpr size_t kBody = 92151;
      const Bytes access = detail::accessList(made.cplc, 1);
      for (uint32_t i = 0; i < 181; ++i) made.values.push_back(commandValue(505, i));
      // Shorten the last value until the body is exactly kBody bytes.
      for (;;) {
        made.package = detail::package(header, made.values, access);
        const size_t body = made.package.size() - 1;
        if (body == kBody) break;
        Bytes& last = made.values.back();
        last = commandValue(last.size() - (body - kBody), 180);
      }
      break;
    }
    case Input::kSmallCommands: {
      for (uint32_t i = 0; i < 1000; ++i) made.values.push_back(commandValue(4 + i % 16, i));
      made.package = detail::package(header, made.values, detail::accessList(made.cplc, 1));
      break;
    }
  }
  return made;
}

// hexTexts gives the command texts written by a formatted print, for floors that start from
// ready texts and for checking that the pipeline's texts are right.
inline std::vector<std::string> hexTexts(const BenchInput& input) {
  std::vector<std::string> texts;
  for (const Bytes& value : input.values) {
    std::string text(2 * value.size() + 1, '\0');
    for (size_t i = 0; i < value.size(); ++i) std::snprintf(&text[2 * i], 3, "%02X", value[i]);
    text.resize(2 * value.size());
    texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace trel::bench

#endif  // TREL_BENCH_BENCH_INPUTS_H_
