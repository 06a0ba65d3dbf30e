// drawFlag alone, into /dev/null as into a redirected standard output. The bytes a second are
// those that write(2) took, counted as they go out.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "flags/draw.hpp"
#include "output/writer.hpp"

namespace {

std::int64_t bytesWritten = 0;

ssize_t countedWrite(int fd, const void* data, std::size_t size) {
  const ssize_t written = write(fd, data, size);
  if (written > 0) bytesWritten += written;
  return written;
}

void BM_DrawPride(benchmark::State& state) {
  std::FILE* out = std::fopen("/dev/null", "w");
  if (out == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  prepareOutput(out);
  clearWriteError();
  const auto realWrite = writeCall;
  writeCall = countedWrite;
  bytesWritten = 0;
  flagWidth = static_cast<std::int32_t>(state.range(0));
  flagHeight = static_cast<std::int32_t>(state.range(1));
  flagChar = ' ';
  const Flag& flag = *findFlag("pride");
  for (auto _ : state) drawFlag(flag.stripes, flag.stripeCount, out, stderr);
  writeCall = realWrite;
  state.SetBytesProcessed(bytesWritten);
  if (writeError() != 0) state.SkipWithError(std::strerror(writeError()));
  std::fclose(out);
}

}  // namespace

// A full window, a tall flag, and rows far wider than any terminal.
BENCHMARK(BM_DrawPride)->Args({200, 50})->Args({200, 60000})->Args({1000000, 6});
