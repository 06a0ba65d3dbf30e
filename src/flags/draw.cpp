#include "flags/draw.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "output/output.hpp"

std::int32_t flagWidth = 80;
std::int32_t flagHeight = 24;
char flagChar = ' ';

namespace {

// Whole rows are composed here once per stripe and written many at a time; the room past a
// block takes the reset that ends a stripe, so that it goes out with the stripe's last rows.
// Its pages are only touched as far as a draw needs them, so a small flag costs no more memory
// than the program.
constexpr std::string_view reset = "\033[0m\n";
constexpr std::size_t blockCapacity = 32 * 1024;
char block[blockCapacity + reset.size()];

// Into a pipe, writes of a couple of pages let the reader copy each one out while it is still in
// the cache; into a file or /dev/null, fewer and bigger writes win. Both sizes were measured.
constexpr std::size_t pipeBlockSize = 8 * 1024;

// The descriptor that prepareOutput found to be a pipe, so that a draw need not ask again.
int pipeOutput = -1;

bool pipeLike(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

// Room for the longest colour sequence, "\033[48;2;255;255;255m", with some to spare.
using SequenceBuffer = char[32];

std::string_view colourSequence(SequenceBuffer& buf, Colour colour, bool background) {
  constexpr std::string_view backgroundStart = "\033[48;2;";
  constexpr std::string_view foregroundStart = "\033[38;2;";
  const std::string_view start = background ? backgroundStart : foregroundStart;
  char* p = std::copy(start.begin(), start.end(), buf);
  for (const std::uint8_t channel : {colour.red, colour.green, colour.blue}) {
    p = std::to_chars(p, p + 3, channel).ptr;
    *p++ = ';';
  }
  p[-1] = 'm';
  return {buf, static_cast<std::size_t>(p - buf)};
}

// Writes one stripe: `rows` rows, each the colour sequence followed by `width` fill bytes, with
// no line breaks (the terminal wraps each full-width row onto the next line itself), then the
// reset and a line feed, which keep whatever follows uncoloured.
bool drawStripe(int fd, std::size_t blockSize, std::string_view sequence, std::size_t width,
                std::uint32_t rows) {
  const std::size_t rowSize = sequence.size() + width;
  if (rowSize <= blockSize) {
    const std::size_t rowsPerBlock = std::min<std::size_t>(rows, blockSize / rowSize);
    char* p = std::copy(sequence.begin(), sequence.end(), block);
    std::memset(p, flagChar, width);
    for (std::size_t row = 1; row < rowsPerBlock; ++row)
      std::memcpy(block + row * rowSize, block, rowSize);
    const std::size_t fullBlocks = (rows - 1) / rowsPerBlock;
    for (std::size_t left = fullBlocks; left > 0; --left)
      if (!writeAll(fd, block, rowsPerBlock * rowSize)) return false;
    const std::size_t lastRows = rows - fullBlocks * rowsPerBlock;
    std::copy(reset.begin(), reset.end(), block + lastRows * rowSize);
    return writeAll(fd, block, lastRows * rowSize + reset.size());
  }
  // Rows wider than the block go out as their sequence and then the fill, a block at a time.
  std::memset(block, flagChar, blockSize);
  for (std::uint32_t row = 0; row < rows; ++row) {
    if (!writeAll(fd, sequence.data(), sequence.size())) return false;
    for (std::size_t left = width; left > 0;) {
      const std::size_t chunk = std::min(left, blockSize);
      if (!writeAll(fd, block, chunk)) return false;
      left -= chunk;
    }
  }
  return writeAll(fd, reset.data(), reset.size());
}

}  // namespace

void prepareOutput(std::FILE* out) {
  pipeOutput = pipeLike(fileno(out)) ? fileno(out) : -1;
}

void drawFlag(const Colour* stripes, std::uint8_t stripeCount, std::FILE* out, std::FILE* err) {
  if (stripeCount == 0) return;
  const std::int32_t rowsPerStripe = flagHeight / stripeCount;
  if (rowsPerStripe < 1) {
    waitUntilWritable(err);
    std::fputs("Integer too small!\n", err);
    return;
  }
  // The picture bypasses stdio, so whatever stdio holds goes first.
  waitUntilWritable(out);
  if (std::fflush(out) != 0) {
    noteWriteError(errno);
    return;
  }
  const int fd = fileno(out);
  const std::size_t blockSize = fd == pipeOutput ? pipeBlockSize : blockCapacity;
  const bool background = flagChar == ' ';
  const std::size_t width = flagWidth > 0 ? static_cast<std::size_t>(flagWidth) : 0;
  for (std::uint8_t i = 0; i < stripeCount; ++i) {
    SequenceBuffer buf;
    const std::string_view sequence = colourSequence(buf, stripes[i], background);
    colourInEffect(sequence);
    const bool drawn =
        drawStripe(fd, blockSize, sequence, width, static_cast<std::uint32_t>(rowsPerStripe));
    colourInEffect({});
    if (!drawn) return;
  }
}
