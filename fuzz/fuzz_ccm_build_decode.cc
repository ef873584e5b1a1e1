// Fuzzes `ccm build` then `ccm decode`: whatever commands, allowed CPLCs, scenario, signature and
// length form the input asks for, the builder either refuses or writes a package from which the
// library's own pipeline gives back exactly those commands, in order, as upper-case hex.
//
// Input: a flag byte (bits 0-2: the length form; bit 3: a scenario; bit 4: the device's CPLC is
// given), the number of allowed CPLCs (0 to 3) and their 42 bytes each, a signature length and its
// bytes, a scenario byte, then commands as a length byte (0 to 255; a length of 255 takes one more
// byte to reach up to 510) and that many bytes, until the input ends.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "fuzz_support.h"
#include "model/pipeline_run.h"
#include "package/cplc_record.h"
#include "trel_host/captured_log.h"

namespace {

using trel::fuzz::FuzzInput;

ccm::Bytes bytesOf(std::span<const uint8_t> span) { return {span.begin(), span.end()}; }

constexpr ccm::WrittenForm kForms[] = {ccm::WrittenForm::kMinimal, ccm::WrittenForm::kShort,
                                       ccm::WrittenForm::kLong1,   ccm::WrittenForm::kLong2,
                                       ccm::WrittenForm::kLong3,   ccm::WrittenForm::kSelf};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trel::resetCplcRecordForTesting();
  FuzzInput input(data, size);
  const uint8_t flags = input.byte();
  ccm::BuildRequest request;
  request.form = kForms[(flags & 7) % 6];
  const unsigned allowedCount = input.byte() % 4;
  for (unsigned i = 0; i < allowedCount; ++i) {
    ccm::Bytes cplc = bytesOf(input.take(42));
    cplc.resize(42);
    request.allowed.push_back(cplc);
  }
  request.signature = bytesOf(input.take(input.byte() % 80));
  if (request.signature.empty()) request.signature.assign(8, 0);
  const uint8_t scenario = input.byte();
  if ((flags & 8) != 0) request.scenario = scenario;
  while (input.remaining() > 0) {
    size_t length = input.byte();
    if (length == 255) length += input.byte();
    request.commands.push_back(bytesOf(input.take(length)));
  }

  ccm::BuildError error;
  const std::optional<ccm::Bytes> package = ccm::buildPackage(request, &error);
  if (!package) {
    TREL_FUZZ_REQUIRE(!error.message.empty());
    return 0;
  }
  TREL_FUZZ_REQUIRE(package->size() <= 92160);
  // The device is the first allowed CPLC, given to the call as the application gives it.
  std::optional<ccm::Bytes> device;
  if (!request.allowed.empty()) device = request.allowed.front();
  const ccm::PipelineRun run = ccm::runPipeline(*package, device);
  TREL_FUZZ_REQUIRE(run.endCode == 0);
  TREL_FUZZ_REQUIRE(run.commands.size() == request.commands.size());
  for (size_t i = 0; i < run.commands.size(); ++i) {
    TREL_FUZZ_REQUIRE(run.commands[i] == trel::fuzz::hexText(request.commands[i]));
  }
  trelHostLogClear();
  return 0;
}
