// Fuzzes the whole script package pipeline behind handleCCM: request core, access control and the
// command walk over hostile packages and CPLC arrays of any size. Each array is exactly as large
// as the input gives it, so ASan sees any read past it; every stored text must be upper-case hex
// of even length at most 1010, at most 1000 of them, a refused stream must store nothing, and
// neither array may change.
// Input: packageLength adjustment, cplcLength selector, CPLC array size, the CPLC bytes, then the
// package bytes.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "ccm/package_pipeline.h"
#include "trel_host/host_platform.h"

namespace {

class FuzzCall : public trel::PackageCall {
 public:
  FuzzCall(std::vector<uint8_t> package, std::vector<uint8_t> cplc)
      : package_(std::move(package)), cplc_(std::move(cplc)) {}

  bool makeCommandList() override { return true; }
  trel::ByteArgument packageBytes() override {
    return {trel::ByteArgument::State::kPresent, package_};
  }
  trel::ByteArgument cplcBytes() override { return {trel::ByteArgument::State::kPresent, cplc_}; }
  bool command(uint32_t index, const char* text, size_t length) override {
    // At most 1000 texts, each of even length at most 1010 (a 505-byte value).
    if (index >= trel::kCommandListSize || index != stored_ || std::strlen(text) != length ||
        length % 2 != 0 || length > 1010) {
      __builtin_trap();
    }
    for (size_t i = 0; i < length; ++i) {
      const char c = text[i];
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) __builtin_trap();
    }
    ++stored_;
    return true;
  }
  uint32_t stored() const { return stored_; }
  bool arraysAre(const std::vector<uint8_t>& package, const std::vector<uint8_t>& cplc) const {
    return package_ == package && cplc_ == cplc;
  }

 private:
  std::vector<uint8_t> package_;
  std::vector<uint8_t> cplc_;
  uint32_t stored_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 3) return 0;
  const size_t cplcSize = input[2] % 64;
  if (size < 3 + cplcSize) return 0;
  std::vector<uint8_t> cplc(input + 3, input + 3 + cplcSize);
  std::vector<uint8_t> package(input + 3 + cplcSize, input + size);
  // packageLength: the array's length, or up to 3 more (an array shorter than claimed).
  const int32_t packageLength = static_cast<int32_t>(package.size()) + (input[0] & 3);
  // (A huge cplcLength only makes the record's storage large; it is left out to keep the pace.)
  static constexpr int32_t kCplcLengths[] = {0, 0, 42, 42, 1, 50, -1, 4096};
  const int32_t cplcLength = kCplcLengths[input[1] % 8];

  FuzzCall call(package, cplc);
  const int32_t end = trel::processPackage(call, packageLength, cplcLength);
  if (end != 0 && end != -1 && call.stored() != 0) __builtin_trap();  // no partial command list
  // The caller's arrays hold what they held.
  if (!call.arraysAre(package, cplc)) __builtin_trap();
  trelHostLogClear();
  return 0;
}
