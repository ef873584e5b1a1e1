// Fuzzes the hex reader behind every hex argument of ccm (APDUs, --cplc, --allow, --signature,
// `ccm cplc`): any text is read exactly as the model of pasted hex reads it: the same bytes, or
// an error at the same column and of the same kind.
//
// Input: the text.
#include <cstdint>
#include <string_view>

#include "ccm_text_models.h"
#include "fuzz_support.h"
#include "input/hex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const trel::fuzz::HexModel model = trel::fuzz::modelHex(text);
  ccm::HexError error{0, ""};
  const std::optional<ccm::Bytes> bytes = ccm::parseHex(text, &error);
  TREL_FUZZ_REQUIRE(bytes.has_value() == model.ok);
  if (bytes) {
    TREL_FUZZ_REQUIRE(*bytes == model.bytes);
    // What the tool prints of them reads back the same.
    const std::string printed = ccm::toHex(*bytes);
    TREL_FUZZ_REQUIRE(printed == trel::fuzz::hexText(*bytes));
    return 0;
  }
  TREL_FUZZ_REQUIRE(error.column == model.column);
  const bool lonely = error.message.find("without a partner") != std::string::npos;
  const bool notDigit = error.message.find("is not a hex digit") != std::string::npos;
  TREL_FUZZ_REQUIRE(lonely == model.lonely && notDigit == !model.lonely);
  return 0;
}
