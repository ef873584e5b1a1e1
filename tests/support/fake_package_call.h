// FakePackageCall: the caller's side of a handleCCM call without a JVM, for the pipeline tests.
// The command list is a vector of 1000 strings; the arrays are byte vectors of exactly their
// size (so a read past them shows under AddressSanitizer); each step can be made to fail.
#ifndef TREL_TESTS_SUPPORT_FAKE_PACKAGE_CALL_H_
#define TREL_TESTS_SUPPORT_FAKE_PACKAGE_CALL_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "package/package_pipeline.h"

namespace trel::testing {

class FakePackageCall final : public trel::PackageCall {
 public:
  // A package array (nullopt: a null array) and a CPLC array (nullopt: a null array).
  explicit FakePackageCall(std::optional<std::vector<uint8_t>> package,
                           std::optional<std::vector<uint8_t>> cplc = std::nullopt)
      : package_(std::move(package)), cplc_(std::move(cplc)) {}

  // Failures to simulate.
  bool listFails = false;           // the command list cannot be made
  bool packageUnavailable = false;  // the package array's bytes cannot be obtained
  bool cplcUnavailable = false;     // the CPLC array's bytes cannot be obtained
  int storeFailsAt = -1;            // storing this command's text fails
  bool storesLost = false;          // commandsStored finds, after the last text, a store failed

  // What the pipeline did.
  std::optional<std::vector<std::string>> list;  // the command list, once made
  int packageAsked = 0;
  int cplcAsked = 0;
  int storedAsked = 0;  // commandsStored

  bool makeCommandList() override {
    if (listFails) return false;
    list.emplace(trel::kCommandListSize, "");
    return true;
  }

  trel::ArrayCopy copyPackage(std::span<uint8_t> copy) override {
    ++packageAsked;
    return copyArray(package_, packageUnavailable, copy);
  }

  trel::ArrayCopy copyCplc(std::span<uint8_t, trel::kCplcSize> copy) override {
    ++cplcAsked;
    return copyArray(cplc_, cplcUnavailable, copy);
  }

  bool command(uint32_t index, const char* text, size_t /*length*/) override {
    if (static_cast<int>(index) == storeFailsAt) return false;
    list->at(index) = text;
    return true;
  }

  bool commandsStored() override {
    ++storedAsked;
    return !storesLost;
  }

 private:
  static trel::ArrayCopy copyArray(const std::optional<std::vector<uint8_t>>& array,
                                   bool unavailable, std::span<uint8_t> copy) {
    if (!array.has_value()) return {trel::ArrayCopy::State::kNull};
    if (unavailable) return {trel::ArrayCopy::State::kUnavailable};
    return trel::copyFromBytes(*array, copy);
  }

  std::optional<std::vector<uint8_t>> package_;
  std::optional<std::vector<uint8_t>> cplc_;
};

}  // namespace trel::testing

#endif  // TREL_TESTS_SUPPORT_FAKE_PACKAGE_CALL_H_
