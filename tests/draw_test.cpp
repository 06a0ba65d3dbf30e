// The renderer alone: the bytes of a flag, drawn into a file.
#include "flags/draw.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "output/writer.hpp"
#include "picture.hpp"

namespace {

const Flag& flagNamed(std::string_view name) {
  return *findFlag(name);
}

// Draws into a file with the given settings and hands back both streams' bytes.
class Draw : public ::testing::Test {
 protected:
  void SetUp() override { flagChar = ' '; }

  void draw(std::string_view name, std::int32_t width, std::int32_t height) {
    flagWidth = width;
    flagHeight = height;
    std::FILE* outStream = std::tmpfile();
    std::FILE* errStream = std::tmpfile();
    const Flag& flag = flagNamed(name);
    drawFlag(flag.stripes, flag.stripeCount, outStream, errStream);
    out = readBack(outStream);
    err = readBack(errStream);
  }

  static std::string readBack(std::FILE* file) {
    std::string bytes;
    std::rewind(file);
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
      bytes.append(buffer, got);
    std::fclose(file);
    return bytes;
  }

  std::string out;
  std::string err;
};

}  // namespace

TEST_F(Draw, WorkedExampleBackgroundMode) {
  draw("bi", 4, 7);  // 7 / 3 = 2 rows a stripe; the seventh row is left out
  EXPECT_EQ(out,
            "\033[48;2;214;2;112m    \033[48;2;214;2;112m    \033[0m\n"
            "\033[48;2;155;79;150m    \033[48;2;155;79;150m    \033[0m\n"
            "\033[48;2;0;56;168m    \033[48;2;0;56;168m    \033[0m\n");
  EXPECT_EQ(err, "");
}

TEST_F(Draw, AnyOtherFillByteSelectsForegroundMode) {
  flagChar = '#';
  draw("bi", 4, 7);
  EXPECT_EQ(out,
            "\033[38;2;214;2;112m####\033[38;2;214;2;112m####\033[0m\n"
            "\033[38;2;155;79;150m####\033[38;2;155;79;150m####\033[0m\n"
            "\033[38;2;0;56;168m####\033[38;2;0;56;168m####\033[0m\n");
}

TEST_F(Draw, GeometryAndFill) {
  const struct {
    const char* flag;
    std::int32_t width, height;
    char fill;
    const Stripes& stripes;
    long rowsPerStripe;
  } cases[] = {
      {"pride", 10, 50, ' ', pride, 8},  // 48 of 50 rows drawn
      {"pride", 3, 6, ' ', pride, 1},
      {"trans", 5, 12, '*', trans, 2},
      {"lesbian", 1, 5, 'x', lesbian, 1},
      {"dutch", 0, 9, ' ', dutch, 3},      // empty rows: sequences only
      {"dutch", -7, 3, '#', dutch, 1},     // a negative width draws no fill either
      {"bi", 7, 3 * 5000, '=', bi, 5000},  // many rows, several blocks a stripe
      {"bi", 100003, 6, ' ', bi, 2},       // rows wider than a block
      {"bi", 40000, 3, '%', bi, 1},        // ... keep their fill character
      {"bi", 16000, 9, '=', bi, 3},        // rows near the size of a write
      {"trans", 30000, 10, '-', trans, 2},
      {"trans", 3, 5, '\t', trans, 1},  // only the space means background
      {"dutch", 2, 3, '\n', dutch, 1},
      {"pride", 1, 6 * 40000, '.', pride, 40000},  // rows past any 16-bit counter
  };
  for (const auto& c : cases) {
    flagChar = c.fill;
    draw(c.flag, c.width, c.height);
    EXPECT_TRUE(out == picture(c.stripes, c.rowsPerStripe, std::max(c.width, 0), c.fill))
        << c.flag << " " << c.width << "x" << c.height;
    EXPECT_EQ(err, "");
  }
}

TEST_F(Draw, HeightBelowStripeCountIsRefused) {
  for (const std::int32_t height : {5, 1, 0, -1, -600, INT32_MIN}) {
    draw("pride", 40, height);
    EXPECT_EQ(out, "") << height;
    EXPECT_EQ(err, "Integer too small!\n") << height;
  }
  // The refusal is per flag: a flag with fewer stripes still fits the same height.
  draw("bi", 2, 5);
  EXPECT_EQ(out, picture(bi, 1, 2));
  EXPECT_EQ(err, "");
}

TEST_F(Draw, WhatStdioHoldsGoesOutFirst) {
  flagWidth = 2;
  flagHeight = 3;
  std::FILE* outStream = std::tmpfile();
  std::fputs("held", outStream);
  const Flag& flag = flagNamed("bi");
  drawFlag(flag.stripes, flag.stripeCount, outStream, stderr);
  EXPECT_EQ(readBack(outStream), "held" + picture(bi, 1, 2));
}

namespace {

std::vector<std::size_t> sizesWritten;

ssize_t recordSize(int, const void*, std::size_t size) {
  sizesWritten.push_back(size);
  return static_cast<ssize_t>(size);
}

}  // namespace

// Into a pipe the picture goes out in writes no bigger than the pipe holds, which the reader
// copies out while they are still in the cache; into a file in bigger ones.
TEST_F(Draw, WritesSuitTheOutput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const auto pipeSize = static_cast<std::size_t>(fcntl(fds[1], F_GETPIPE_SZ));
  std::FILE* intoPipe = fdopen(fds[1], "w");
  std::FILE* intoFile = std::tmpfile();
  flagWidth = 40;
  flagHeight = 3 * 5000;
  const Flag& flag = flagNamed("bi");
  std::size_t largest[2] = {};
  for (std::FILE* stream : {intoPipe, intoFile}) {
    sizesWritten.clear();
    writeCall = recordSize;
    prepareOutput(stream);
    drawFlag(flag.stripes, flag.stripeCount, stream, stderr);
    writeCall = ::write;
    ASSERT_FALSE(sizesWritten.empty());
    largest[stream == intoFile] = *std::max_element(sizesWritten.begin(), sizesWritten.end());
  }
  EXPECT_LE(largest[0], pipeSize);
  EXPECT_GT(largest[1], largest[0]);
  std::fclose(intoPipe);
  std::fclose(intoFile);
  close(fds[0]);
}
