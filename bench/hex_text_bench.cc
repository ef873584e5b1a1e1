// Command texts in bytes per second on values of 16, 255 and 505 bytes (an APDU header with a
// little data, the longest short-form command, the longest command the walk takes): the SIMD
// form the library uses, the digit-pair table it falls back to, and a formatted print per byte
// for scale.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "package/hex_text.h"

namespace {

std::vector<uint8_t> valueOf(size_t size) {
  std::vector<uint8_t> value(size);
  for (size_t i = 0; i < size; ++i) value[i] = static_cast<uint8_t>(i * 37 + 11);
  return value;
}

template <size_t (*render)(std::span<const uint8_t>, char*)>
void hexText(benchmark::State& state) {
  const std::vector<uint8_t> value = valueOf(static_cast<size_t>(state.range(0)));
  std::vector<char> text(trel::hexTextSize(value.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(render(value, text.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * value.size()));
}

void formattedPrint(benchmark::State& state) {
  const std::vector<uint8_t> value = valueOf(static_cast<size_t>(state.range(0)));
  std::vector<char> text(trel::hexTextSize(value.size()));
  for (auto _ : state) {
    for (size_t i = 0; i < value.size(); ++i) std::snprintf(&text[2 * i], 3, "%02X", value[i]);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * value.size()));
}

BENCHMARK(hexText<trel::writeHexText>)->Name("hexSimd")->Arg(16)->Arg(255)->Arg(505);
BENCHMARK(hexText<trel::writeHexTextTable>)->Name("hexTable")->Arg(16)->Arg(255)->Arg(505);
BENCHMARK(formattedPrint)->Arg(16)->Arg(255)->Arg(505);

}  // namespace
