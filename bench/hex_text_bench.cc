// Command texts: the table lookup against a formatted print per byte, on the longest command
// value (505 bytes) and on a short APDU header. The table must be the faster of the two.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "ccm/hex_text.h"

namespace {

std::vector<uint8_t> valueOf(size_t size) {
  std::vector<uint8_t> value(size);
  for (size_t i = 0; i < size; ++i) value[i] = static_cast<uint8_t>(i * 37 + 11);
  return value;
}

void tableLookup(benchmark::State& state) {
  const std::vector<uint8_t> value = valueOf(static_cast<size_t>(state.range(0)));
  std::vector<char> text(trel::hexTextSize(value.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(trel::writeHexText(value, text.data()));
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

BENCHMARK(tableLookup)->Arg(5)->Arg(505);
BENCHMARK(formattedPrint)->Arg(5)->Arg(505);

}  // namespace
