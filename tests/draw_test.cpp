#include "flags/draw.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "output/output.hpp"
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
    char* errData = nullptr;
    std::size_t errSize = 0;
    std::FILE* outStream = std::tmpfile();
    std::FILE* errStream = open_memstream(&errData, &errSize);
    const Flag& flag = flagNamed(name);
    drawFlag(flag.stripes, flag.stripeCount, outStream, errStream);
    std::fclose(errStream);
    out = readBack(outStream);
    err.assign(errData, errSize);
    std::free(errData);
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
      {"trans", 3, 5, '\t', trans, 1},     // only the space means background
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

namespace {

// A write(2) that passes `room` bytes on and then fails with `error`, counting its failures.
// `stopAt`, when set, plays a stop and a continue after that many bytes instead of failing.
struct Sink {
  std::size_t room = 0;
  int error = 0;
  int failures = 0;
  std::size_t stopAt = 0;
} sink;

ssize_t sinkWrite(int fd, const void* data, std::size_t size) {
  if (sink.stopAt != 0) {
    const std::size_t part = std::min(size, sink.stopAt);
    sink.stopAt = 0;
    const ssize_t written = ::write(fd, data, part);
    resumeAfterStop();
    return written;
  }
  if (sink.room == 0) {
    ++sink.failures;
    errno = sink.error;
    return -1;
  }
  const ssize_t written = ::write(fd, data, std::min(size, sink.room));
  if (written > 0) sink.room -= static_cast<std::size_t>(written);
  return written;
}

// A pseudo-terminal in raw mode, read back from its master side.
class OnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios mode{};
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    out = fdopen(slave, "w");
    guardTerminal(slave);
    clearWriteError();
    sink = {};
    writeCall = sinkWrite;
    flagChar = ' ';
  }

  void TearDown() override {
    writeCall = ::write;
    guardTerminal(-1);
    clearWriteError();
    std::fclose(out);
    close(master);
  }

  void draw(std::string_view name, std::int32_t width, std::int32_t height) {
    flagWidth = width;
    flagHeight = height;
    const Flag& flag = findFlag(name)[0];
    drawFlag(flag.stripes, flag.stripeCount, out, stderr);
  }

  std::string screen() const {
    std::string bytes;
    char buffer[4096];
    pollfd ready{master, POLLIN, 0};
    while (poll(&ready, 1, 20) > 0) {
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }

  int master = -1;
  int slave = -1;
  std::FILE* out = nullptr;
};

const std::string cleanUp = "\030\033\\\033[0m";

}  // namespace

TEST_F(OnTerminal, AFailedWriteStopsTheDrawAndPutsTheColoursRight) {
  const struct {
    std::int32_t width;
    int error;
    std::string after;  // what the terminal gets once the write has failed
  } cases[] = {
      {200, ENOSPC, cleanUp},
      {1000000, ENOSPC, cleanUp},  // rows wider than a block
      {200, EIO, ""},              // the terminal has gone: nothing more to say to it
  };
  for (const auto& c : cases) {
    sink = {.room = 1000, .error = c.error};
    clearWriteError();
    draw("pride", c.width, INT32_MAX);
    EXPECT_EQ(sink.failures, 1) << c.width;
    EXPECT_EQ(writeError(), c.error);
    const std::string start = picture({pride[0]}, 1000 / c.width + 1, c.width).substr(0, 1000);
    EXPECT_EQ(screen(), start + c.after) << c.width << " " << c.error;
  }
}

TEST_F(OnTerminal, AfterAStopTheColourIsSetAgainAndACutSequenceSkipped) {
  const std::string whole = picture(bi, 2, 4);
  const std::string first = "\033[48;2;214;2;112m";
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{7}, first.size() - 1,
                                first.size(), first.size() + 2}) {
    sink = {.room = SIZE_MAX, .stopAt = cut == 0 ? 0 : cut};
    draw("bi", 4, 6);
    // The tail of a cut sequence would show as text; fill bytes after a whole one must stay.
    const std::size_t goOn = cut < first.size() ? first.size() : cut;
    const std::string want = cut == 0 ? whole : whole.substr(0, cut) + first + whole.substr(goOn);
    EXPECT_EQ(screen(), want) << cut;
  }
}
