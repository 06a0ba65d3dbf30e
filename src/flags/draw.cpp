#include "flags/draw.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "output/writer.hpp"

std::int32_t flagWidth = 80;
std::int32_t flagHeight = 24;
char flagChar = ' ';

namespace {

// A stripe is periodic, one row after another, so a block holding whole rows and a row more
// than a write can serve every write of exactly the write size, at whatever offset into a row
// the last one ended; the room past that takes the reset that ends a stripe. Its pages are
// only touched as far as a draw needs them, so a small flag costs no more memory than the
// program.
constexpr std::string_view reset = "\033[0m\n";
constexpr std::size_t writeSize = 32 * 1024;
char block[2 * writeSize + reset.size()];

// Into a pipe, writes of a couple of pages let the reader copy each one out while it is still in
// the cache; into a file or /dev/null, fewer and bigger writes win. Both sizes were measured.
constexpr std::size_t pipeWriteSize = 8 * 1024;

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

// A stripe is `rows` rows, each the colour sequence followed by `width` fill bytes, with no line
// breaks (the terminal wraps each full-width row onto the next line itself), then the reset and
// a line feed, which keep whatever follows uncoloured. Rows of up to half a write go out from a
// block of whole rows, so that the rows a block needs fit in two writes.
bool drawBlockRows(int fd, std::size_t size, std::string_view sequence, std::size_t width,
                   std::uint32_t rows) {
  const std::size_t rowSize = sequence.size() + width;
  const std::uint64_t total = std::uint64_t{rows} * rowSize;
  const std::size_t blockRows =
      static_cast<std::size_t>(std::min<std::uint64_t>(rows, (size + rowSize - 1) / rowSize + 1));
  char* p = std::copy(sequence.begin(), sequence.end(), block);
  std::memset(p, flagChar, width);
  for (std::size_t row = 1; row < blockRows; ++row)
    std::memcpy(block + row * rowSize, block, rowSize);
  std::size_t offset = 0;  // into the first row, where the next write starts
  std::uint64_t left = total;
  for (; left > size; left -= size) {
    if (!writeAll(fd, {block + offset, size})) return false;
    offset = (offset + size) % rowSize;
  }
  const auto last = static_cast<std::size_t>(left);
  std::copy(reset.begin(), reset.end(), block + offset + last);
  return writeAll(fd, {block + offset, last + reset.size()});
}

// Wider rows go out as their sequence and then the fill, a write at a time.
bool drawWideRows(int fd, std::size_t size, std::string_view sequence, std::size_t width,
                  std::uint32_t rows) {
  std::memset(block, flagChar, size);
  for (std::uint32_t row = 0; row < rows; ++row) {
    if (!writeAll(fd, sequence)) return false;
    for (std::size_t left = width; left > 0;) {
      const std::size_t chunk = std::min(left, size);
      if (!writeAll(fd, {block, chunk})) return false;
      left -= chunk;
    }
  }
  return writeAll(fd, reset);
}

}  // namespace

void prepareOutput(std::FILE* out) {
  pipeOutput = pipeLike(fileno(out)) ? fileno(out) : -1;
}

void drawFlag(const Colour* stripes, std::uint8_t stripeCount, std::FILE* out, std::FILE* err) {
  const std::int32_t rowsPerStripe = flagHeight / stripeCount;
  if (rowsPerStripe < 1) {
    writeMessage(err, "Integer too small!\n");
    return;
  }
  // The picture bypasses stdio, so whatever stdio holds goes first.
  if (!flushOutput(out)) return;
  const int fd = fileno(out);
  const std::size_t size = fd == pipeOutput ? pipeWriteSize : writeSize;
  const bool background = flagChar == ' ';
  const std::size_t width = flagWidth > 0 ? static_cast<std::size_t>(flagWidth) : 0;
  const auto rows = static_cast<std::uint32_t>(rowsPerStripe);
  for (std::uint8_t i = 0; i < stripeCount; ++i) {
    SequenceBuffer buf;
    const std::string_view sequence = colourSequence(buf, stripes[i], background);
    const bool drawn = sequence.size() + width <= size / 2
                           ? drawBlockRows(fd, size, sequence, width, rows)
                           : drawWideRows(fd, size, sequence, width, rows);
    if (!drawn) return;
  }
}
