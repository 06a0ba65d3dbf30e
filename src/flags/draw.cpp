#include "flags/draw.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

std::int32_t flagWidth = 80;
std::int32_t flagHeight = 24;
char flagChar = ' ';

namespace {

// Whole rows are composed here once per stripe and written many at a time. Its pages are only
// touched as far as a draw needs them, so a small flag costs no more memory than the program.
constexpr std::size_t blockCapacity = 32 * 1024;
char block[blockCapacity];

// Into a pipe, writes of a couple of pages let the reader copy each one out while it is still in
// the cache; into a file or /dev/null, fewer and bigger writes win. Both sizes were measured.
constexpr std::size_t pipeBlockSize = 8 * 1024;

// The stream that prepareOutput found to be a pipe, so that a draw need not ask the kernel again.
std::FILE* pipeOutput = nullptr;

bool pipeLike(std::FILE* out) {
  struct stat status {};
  return fstat(fileno(out), &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

std::size_t blockSizeFor(std::FILE* out) {
  return out == pipeOutput ? pipeBlockSize : blockCapacity;
}

// The error flag is checked as well as the count: after a failed flush some streams still
// report the whole block as taken.
bool put(std::FILE* out, const char* data, std::size_t size) {
  return std::fwrite(data, 1, size, out) == size && !std::ferror(out);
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

// Writes `rows` rows, each the colour sequence followed by `width` fill bytes, with no line
// breaks: the terminal wraps each full-width row onto the next line itself.
bool drawRows(std::FILE* out, std::size_t blockSize, std::string_view sequence, std::size_t width,
              std::uint32_t rows) {
  const std::size_t rowSize = sequence.size() + width;
  if (rowSize <= blockSize) {
    const std::size_t rowsPerBlock = std::min<std::size_t>(rows, blockSize / rowSize);
    char* p = std::copy(sequence.begin(), sequence.end(), block);
    std::memset(p, flagChar, width);
    for (std::size_t row = 1; row < rowsPerBlock; ++row)
      std::memcpy(block + row * rowSize, block, rowSize);
    for (std::size_t left = rows / rowsPerBlock; left > 0; --left)
      if (!put(out, block, rowsPerBlock * rowSize)) return false;
    return put(out, block, rows % rowsPerBlock * rowSize);
  }
  // Rows wider than the block go out as their sequence and then the fill, a block at a time.
  std::memset(block, flagChar, blockSize);
  for (std::uint32_t row = 0; row < rows; ++row) {
    if (!put(out, sequence.data(), sequence.size())) return false;
    for (std::size_t left = width; left > 0;) {
      const std::size_t chunk = std::min(left, blockSize);
      if (!put(out, block, chunk)) return false;
      left -= chunk;
    }
  }
  return true;
}

}  // namespace

void prepareOutput(std::FILE* out) {
  // stdio's own buffer for a pipe is a single page, and it splits every block it is handed into
  // a page through the buffer and the rest written directly. A buffer of one block makes every
  // write exactly one block.
  static char pipeBuffer[pipeBlockSize];
  pipeOutput = pipeLike(out) ? out : nullptr;
  if (pipeOutput != nullptr) std::setvbuf(out, pipeBuffer, _IOFBF, sizeof pipeBuffer);
}

void drawFlag(const Colour* stripes, std::uint8_t stripeCount, std::FILE* out, std::FILE* err) {
  if (stripeCount == 0) return;
  const std::int32_t rowsPerStripe = flagHeight / stripeCount;
  if (rowsPerStripe < 1) {
    std::fputs("Integer too small!\n", err);
    return;
  }
  const std::size_t blockSize = blockSizeFor(out);
  const bool background = flagChar == ' ';
  const std::size_t width = flagWidth > 0 ? static_cast<std::size_t>(flagWidth) : 0;
  for (std::uint8_t i = 0; i < stripeCount; ++i) {
    SequenceBuffer buf;
    const std::string_view sequence = colourSequence(buf, stripes[i], background);
    // The reset before the line feed keeps the line feed and whatever follows uncoloured.
    if (!drawRows(out, blockSize, sequence, width, static_cast<std::uint32_t>(rowsPerStripe)) ||
        !put(out, "\033[0m\n", 5))
      return;
  }
}
