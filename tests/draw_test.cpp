#include "flags/draw.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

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

namespace {

// A write(2) that passes `room` bytes on and then fails with `error`, counting its failures.
// `stopAt`, when set, plays a stop and a continue once that many bytes have gone out.
struct Sink {
  std::size_t room = SIZE_MAX;
  int error = 0;
  int failures = 0;
  std::size_t stopAt = 0;
  std::size_t passed = 0;
} sink;

ssize_t sinkWrite(int fd, const void* data, std::size_t size) {
  if (sink.room == 0) {
    ++sink.failures;
    errno = sink.error;
    return -1;
  }
  const bool stops = sink.stopAt > sink.passed && sink.stopAt - sink.passed <= size;
  const std::size_t part = std::min({size, sink.room, stops ? sink.stopAt - sink.passed : size});
  const ssize_t written = ::write(fd, data, part);
  if (written > 0) {
    sink.room -= static_cast<std::size_t>(written);
    sink.passed += static_cast<std::size_t>(written);
  }
  if (stops) resumeAfterStop();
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

  // Draws while another thread reads the terminal, which would otherwise fill up, until the
  // end marker that follows the draw.
  std::string draw(std::string_view name, std::int32_t width, std::int32_t height) {
    flagWidth = width;
    flagHeight = height;
    static const std::string marker = "\n[drawn]\n";
    std::string bytes;
    std::thread reader([&] {
      char buffer[65536];
      while (!bytes.ends_with(marker)) {
        const ssize_t size = read(master, buffer, sizeof buffer);
        if (size <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(size));
      }
    });
    const Flag& flag = findFlag(name)[0];
    drawFlag(flag.stripes, flag.stripeCount, out, stderr);
    EXPECT_EQ(::write(slave, marker.data(), marker.size()), static_cast<ssize_t>(marker.size()));
    reader.join();
    if (bytes.ends_with(marker)) bytes.resize(bytes.size() - marker.size());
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
    const std::string got = draw("pride", c.width, 6 * 2000);  // far more than it can take
    EXPECT_EQ(sink.failures, 1) << c.width;
    EXPECT_EQ(writeError(), c.error);
    const std::string start = picture({pride[0]}, 1000 / c.width + 1, c.width).substr(0, 1000);
    EXPECT_EQ(got, start + c.after) << c.width << " " << c.error;
  }
}

TEST_F(OnTerminal, AfterAStopTheColourIsSetAgainAndACutSequenceSkipped) {
  // 2000 rows of 20 to 22 bytes a stripe: its writes start at any offset into a row.
  const std::string whole = picture(bi, 2000, 4);
  const struct {
    std::size_t cut;     // where the stop falls
    std::size_t goOn;    // where the picture goes on after the colour is set again
    std::size_t stripe;  // whose colour that is
  } cases[] = {
      {1, 0, 0},         {7, 0, 0},
      {16, 0, 0},        {17, 17, 0},  // a whole sequence: nothing to send again
      {19, 19, 0},                     // in the fill
      {32770, 32760, 0},  // in a write that began inside a sequence, 8 bytes into a row
      {86008, 86005, 1},  // in the reset that ends the second stripe
      {86013, 86010, 2},  // in the third stripe's first sequence
  };
  for (const auto& c : cases) {
    sink = {.stopAt = c.cut};
    const std::string colour = "\033[48;2;" + bi[c.stripe] + "m";
    EXPECT_EQ(draw("bi", 4, 6000), whole.substr(0, c.cut) + colour + whole.substr(c.goOn)) << c.cut;
  }
  sink = {};
  EXPECT_EQ(draw("bi", 4, 6000), whole);
}
