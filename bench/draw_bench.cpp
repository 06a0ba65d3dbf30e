// drawFlag alone, into a stream that counts its bytes and throws them away.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "flags/draw.hpp"

namespace {

ssize_t discard(void* cookie, const char*, std::size_t size) {
  *static_cast<std::size_t*>(cookie) += size;
  return static_cast<ssize_t>(size);
}

void BM_DrawPride(benchmark::State& state) {
  std::size_t bytes = 0;
  std::FILE* out = fopencookie(&bytes, "w", {nullptr, discard, nullptr, nullptr});
  flagWidth = static_cast<std::int32_t>(state.range(0));
  flagHeight = static_cast<std::int32_t>(state.range(1));
  flagChar = ' ';
  const Flag& flag = *findFlag("pride");
  for (auto _ : state) drawFlag(flag.stripes, flag.stripeCount, out, stderr);
  std::fflush(out);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  std::fclose(out);
}

}  // namespace

// A full window, a tall flag, and rows far wider than any terminal.
BENCHMARK(BM_DrawPride)->Args({200, 50})->Args({200, 60000})->Args({1000000, 6});
