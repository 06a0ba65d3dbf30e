#include "flags/draw.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "output/output.hpp"
#include "picture.hpp"
#include "terminal_view.hpp"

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

// Writes that fail in a given way, counted.
int failingCalls = 0;
int failingError = 0;  // 0: the write returns 0, having taken nothing

ssize_t failingWrite(int, const void*, std::size_t) {
  // A writer that keeps trying fails the test instead of hanging it.
  if (++failingCalls > 1000) {
    errno = EIO;
    return -1;
  }
  if (failingError == 0) return 0;
  errno = failingError;
  return -1;
}

class Failing : public ::testing::Test {
 protected:
  void SetUp() override {
    failingCalls = 0;
    clearWriteError();
    writeCall = failingWrite;
  }
  void TearDown() override {
    writeCall = ::write;
    clearWriteError();
  }
};

}  // namespace

TEST_F(Failing, AWriteThatTakesNothingIsAFullDisk) {
  failingError = 0;
  EXPECT_FALSE(writeAll(1, "bytes"));
  EXPECT_EQ(failingCalls, 1);
  EXPECT_EQ(writeError(), ENOSPC);
}

TEST_F(Failing, TheFirstFailureIsTheOneKept) {
  failingError = EPIPE;
  EXPECT_FALSE(writeAll(1, "one"));
  failingError = EIO;
  EXPECT_FALSE(writeAll(1, "two"));
  noteWriteError(EBADF);
  EXPECT_EQ(writeError(), EPIPE);
}

namespace {

const std::string cleanUp = "\030\033\\\033[0m";

struct Drawing {
  const char* name;
  const Stripes& stripes;
  std::int32_t width, height;
  char fill = ' ';

  std::string whole() const {
    return picture(stripes, height / static_cast<long>(stripes.size()), width, fill);
  }
};

// Something that happens at one write of the draw, counted from its first write, clean-ups and
// what a stop sends again included.
struct Event {
  int call;
  std::size_t offset = SIZE_MAX;  // the bytes that write passes on first; the rest stay
  std::vector<int> signals;       // raised then, as if they had arrived at that moment
  int error = 0;                  // the write fails with this instead, passing nothing on
  bool together = false;          // the signals are let in at one moment, all pending at once
};

enum class Afterwards {
  pass,         // every later write goes through
  takeNothing,  // every later write returns 0
  full,         // every later write meets EAGAIN, though the terminal has room
};

struct Plan {
  std::vector<Event> events;
  Afterwards afterwards = Afterwards::pass;
  std::size_t room = SIZE_MAX;  // the bytes that go through before one write fails with...
  int roomError = 0;            // ... this, and later ones go through again
};

// What the child shares with the test: counts that outlive its death by a signal.
struct Counts {
  int callsAfterwards;
  int writeError;
  int failures;  // writes failed for want of room
};

// All of it, as a blocking write would: the terminal the writer uses does not block, and the
// writes of a planned draw must be the same as those of a draw that takes everything.
ssize_t writeWhole(int fd, const void* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t written = ::write(fd, static_cast<const char*>(data) + done, size - done);
    if (written < 0 && errno == EAGAIN) {
      pollfd ready{fd, POLLOUT, 0};
      poll(&ready, 1, -1);
    } else if (written <= 0) {
      return done > 0 ? static_cast<ssize_t>(done) : written;
    } else {
      done += static_cast<std::size_t>(written);
    }
  }
  return static_cast<ssize_t>(done);
}

Plan plan;
Counts* counts = nullptr;
int calls = 0;
bool happened = false;
std::size_t passed = 0;

ssize_t plannedWrite(int fd, const void* data, std::size_t size) {
  const int call = calls++;
  if (passed == plan.room) {
    plan.room = SIZE_MAX;
    ++counts->failures;
    errno = plan.roomError;
    return -1;
  }
  if (plan.room != SIZE_MAX) {
    const ssize_t written = writeWhole(fd, data, std::min(size, plan.room - passed));
    if (written > 0) passed += static_cast<std::size_t>(written);
    return written;
  }
  if (happened && plan.afterwards != Afterwards::pass) {
    ++counts->callsAfterwards;
    if (plan.afterwards == Afterwards::takeNothing) return 0;
    errno = EAGAIN;
    return -1;
  }
  for (const Event& event : plan.events) {
    if (event.call != call) continue;
    happened = true;
    const std::size_t part = event.error != 0 ? 0 : std::min(size, event.offset);
    const ssize_t written = part == 0 ? 0 : writeWhole(fd, data, part);
    sigset_t held;
    sigset_t previous;
    sigemptyset(&held);
    for (const int signal : event.signals) sigaddset(&held, signal);
    if (event.together) sigprocmask(SIG_BLOCK, &held, &previous);
    for (const int signal : event.signals) raise(signal);
    if (event.together) sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (event.error != 0) {
      errno = event.error;
      return -1;
    }
    if (written == 0) errno = EINTR;  // the signal came before a byte went out
    return written == 0 ? -1 : written;
  }
  return writeWhole(fd, data, size);
}

struct ChildOutcome {
  std::string bytes;
  int exitStatus = -1;
  int signal = 0;
  int stops = 0;
  Counts counts{};
};

// Draws in a child process on a pseudo-terminal, with the guard on and its writes going by the
// plan. Each time the child stops, it is continued; a child that hangs is killed.
ChildOutcome drawInChild(const Drawing& drawing, const Plan& childPlan) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) std::abort();
  termios mode{};
  tcgetattr(slave, &mode);
  cfmakeraw(&mode);
  tcsetattr(slave, TCSANOW, &mode);
  void* shared =
      mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) std::abort();
  counts = new (shared) Counts{};
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    setpgid(0, 0);  // a group of its own, which a stop really stops, orphaned or not
    // The actions a user's shell gives: a test run in the background may inherit SIGINT ignored.
    for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP})
      std::signal(signal, SIG_DFL);
    close(master);
    plan = childPlan;
    writeCall = plannedWrite;
    flagWidth = drawing.width;
    flagHeight = drawing.height;
    flagChar = drawing.fill;
    std::FILE* out = fdopen(slave, "w");
    guardTerminal(slave);
    clearWriteError();
    const Flag& flag = *findFlag(drawing.name);
    drawFlag(flag.stripes, flag.stripeCount, out, stderr);
    counts->writeError = writeError();
    endGuard();
    _exit(0);
  }
  close(slave);
  ChildOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  bool exited = false;
  while (true) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 5) > 0) {
      char buffer[65536];
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) {
        outcome.bytes.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (exited) break;  // EIO once the last writer is gone, after all it wrote
    } else if (exited) {
      break;
    }
    if (!exited) {
      const bool late = std::chrono::steady_clock::now() > deadline;
      if (late) kill(pid, SIGKILL);
      if (waitpid(pid, &status, late ? WUNTRACED : WNOHANG | WUNTRACED) == pid) {
        if (WIFSTOPPED(status)) {
          ++outcome.stops;
          kill(pid, SIGCONT);
        } else {
          exited = true;
        }
      }
    }
  }
  close(master);
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  outcome.counts = *counts;
  munmap(shared, sizeof(Counts));
  return outcome;
}

// The sizes of the writes a draw makes, from drawing it once into a write that takes everything.
std::vector<std::size_t> writeSizes(const Drawing& drawing) {
  static std::vector<std::size_t> sizes;
  sizes.clear();
  writeCall = [](int, const void*, std::size_t size) {
    sizes.push_back(size);
    return static_cast<ssize_t>(size);
  };
  flagWidth = drawing.width;
  flagHeight = drawing.height;
  flagChar = drawing.fill;
  std::FILE* out = std::tmpfile();
  const Flag& flag = *findFlag(drawing.name);
  drawFlag(flag.stripes, flag.stripeCount, out, stderr);
  std::fclose(out);
  writeCall = ::write;
  flagChar = ' ';
  return sizes;
}

// Every byte offset of a short write; the first and last stretch of a long one, where the
// sequences and the resets are.
std::vector<std::size_t> offsetsInto(std::size_t size) {
  std::vector<std::size_t> offsets;
  for (std::size_t offset = 0; offset <= size; ++offset) {
    if (offset > 24 && offset + 24 < size) offset = size - 24;
    offsets.push_back(offset);
  }
  return offsets;
}

class Interrupted : public ::testing::TestWithParam<Drawing> {};

void PrintTo(const Drawing& drawing, std::ostream* os) {
  *os << drawing.name << " " << drawing.width << "x" << drawing.height << " '" << drawing.fill
      << "'";
}

}  // namespace

// A stop, then a continue, at every write boundary and inside every write: the terminal shows the
// picture exactly, and default colours at the end. A fatal signal at each of those points: it
// shows a beginning of the picture, and default colours, and the program dies of the signal.
TEST_P(Interrupted, AnywhereTheTerminalShowsThePictureAndEndsInItsOwnColours) {
  const Drawing& drawing = GetParam();
  const TerminalView expected = viewOf(drawing.whole());
  ASSERT_EQ(expected.colourAtEnd, "|");
  const std::vector<std::size_t> sizes = writeSizes(drawing);
  std::vector<std::string> wrong;
  for (int call = 0; call < static_cast<int>(sizes.size()); ++call) {
    for (const std::size_t offset : offsetsInto(sizes[static_cast<std::size_t>(call)])) {
      const std::string where = "write " + std::to_string(call) + " + " + std::to_string(offset);
      const ChildOutcome stopped = drawInChild(drawing, {.events = {{call, offset, {SIGTSTP}}}});
      if (stopped.exitStatus != 0 || stopped.stops != 1 || viewOf(stopped.bytes) != expected)
        wrong.push_back("stop at " + where + ": " + ::testing::PrintToString(stopped.bytes));
      const ChildOutcome ended = drawInChild(drawing, {.events = {{call, offset, {SIGINT}}}});
      const TerminalView seen = viewOf(ended.bytes);
      if (ended.signal != SIGINT || !expected.cells.starts_with(seen.cells) ||
          seen.colourAtEnd != "|")
        wrong.push_back("SIGINT at " + where + ": " + ::testing::PrintToString(ended.bytes));
    }
  }
  EXPECT_TRUE(wrong.empty()) << wrong.size()
                             << " wrong, the first: " << wrong.front().substr(0, 600);
}

// Short rows, glyphs, rows wider than a write, and writes that end inside a sequence.
const Drawing interruptedDraws[] = {
    {"bi", bi, 40, 6}, {"bi", bi, 40, 6, '#'}, {"bi", bi, 40000, 3}, {"bi", bi, 4, 6000}};

std::string drawName(const ::testing::TestParamInfo<Drawing>& info) {
  static const char* const names[] = {"Narrow", "NarrowGlyphs", "Wide", "Long"};
  return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Draws, Interrupted, ::testing::ValuesIn(interruptedDraws), drawName);

namespace {

// The write and the offset into it at which byte `at` of the picture goes out.
Event eventAt(const Drawing& drawing, std::size_t at, std::vector<int> signals) {
  int call = 0;
  for (const std::size_t size : writeSizes(drawing)) {
    if (at <= size) return {call, at, std::move(signals)};
    at -= size;
    ++call;
  }
  std::abort();
}

const Drawing longBi{"bi", bi, 4, 6000};

}  // namespace

TEST(Stop, PutsTheColoursRightAndOnContinueSetsThemAgainAndSendsACutSequenceWhole) {
  // 2000 rows of 20 to 22 bytes a stripe: its writes start at any offset into a row.
  const std::string whole = longBi.whole();
  const struct {
    std::size_t cut;   // where the stop falls
    std::size_t goOn;  // where the picture goes on once continued
    int stripe;        // whose colour is set again first, if any
  } cases[] = {
      {1, 0, -1},                                    // no colour has been set yet
      {7, 0, -1},         {16, 0, -1}, {17, 17, 0},  // a whole sequence: nothing to send again
      {19, 19, 0},                                   // in the fill
      {32768, 32760, 0},   // between two writes, the first of which ended inside a sequence
      {32770, 32760, 0},   // in a write that began inside a sequence, 8 bytes into a row
      {86008, 86005, 1},   // in the reset that ends the second stripe
      {86013, 86010, -1},  // in the third stripe's first sequence, after that reset
  };
  for (const auto& c : cases) {
    const ChildOutcome got = drawInChild(longBi, {.events = {eventAt(longBi, c.cut, {SIGTSTP})}});
    const std::string colour = c.stripe < 0 ? "" : "\033[48;2;" + bi[std::size_t(c.stripe)] + "m";
    EXPECT_TRUE(got.bytes == whole.substr(0, c.cut) + cleanUp + colour + whole.substr(c.goOn))
        << c.cut;
    EXPECT_EQ(got.stops, 1);
  }
  // A stop just after the reset that ends a stripe: nothing to put right, nothing to set again.
  const std::size_t stripeEnd = whole.find("\033[0m\n") + 5;
  const ChildOutcome got = drawInChild(longBi, {.events = {eventAt(longBi, stripeEnd, {SIGTSTP})}});
  EXPECT_TRUE(got.bytes == whole);
  EXPECT_EQ(got.stops, 1);
}

TEST(FailedWrite, StopsTheDrawAndPutsTheColoursRight) {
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
    const Drawing drawing{"pride", pride, c.width, 6 * 2000};  // far more than it can take
    const ChildOutcome got = drawInChild(drawing, {.room = 1000, .roomError = c.error});
    EXPECT_EQ(got.counts.failures, 1) << c.width;
    EXPECT_EQ(got.counts.writeError, c.error);
    const std::string start = picture({pride[0]}, 1000 / c.width + 1, c.width).substr(0, 1000);
    EXPECT_TRUE(got.bytes == start + c.after) << c.width << " " << c.error;
  }
}

TEST(Stop, AfterAFailedWriteTheColoursStayTheTerminalsOwn) {
  const Drawing drawing{"bi", bi, 40, 6};
  const std::string whole = drawing.whole();
  const std::size_t first = writeSizes(drawing)[0];
  // Ten bytes into the second stripe, the next write fails, and a stop comes with it.
  const ChildOutcome got =
      drawInChild(drawing, {.events = {{1, 10, {}}, {2, 0, {SIGTSTP}, ENOSPC}}});
  EXPECT_TRUE(got.bytes == whole.substr(0, first + 10) + cleanUp)
      << ::testing::PrintToString(got.bytes);
  EXPECT_EQ(got.stops, 1);
  EXPECT_EQ(got.counts.writeError, ENOSPC);
  EXPECT_EQ(got.exitStatus, 0);
}

TEST(Stop, TwoInARow) {
  const Drawing drawing{"bi", bi, 40, 6, '#'};
  const TerminalView expected = viewOf(drawing.whole());
  // The second stop falls 3 bytes into what the first one sends again (write 3, after the
  // clean-up at write 2), then another in a later stripe.
  const ChildOutcome twice =
      drawInChild(drawing, {.events = {{1, 10, {SIGTSTP}}, {3, 3, {SIGTSTP}}}});
  EXPECT_EQ(viewOf(twice.bytes), expected) << ::testing::PrintToString(twice.bytes);
  EXPECT_EQ(twice.stops, 2);
  const ChildOutcome apart =
      drawInChild(drawing, {.events = {{0, 30, {SIGTSTP}}, {5, 20, {SIGTSTP}}}});
  EXPECT_EQ(viewOf(apart.bytes), expected) << ::testing::PrintToString(apart.bytes);
  EXPECT_EQ(apart.stops, 2);
}

// Whether signals pending together are delivered as Linux delivers them: the lowest first, and
// the others held back by its handler's sa_mask until that handler returns. qemu-user 7.2 on
// riscv64 does not hold the mask: it delivers the second signal on top of the first before the
// first handler's code has run, so the second's handler runs first.
namespace {
sig_atomic_t volatile deliveredFirst = 0;
bool deliversTheLowestFirstAndHoldsTheMask() {
  deliveredFirst = 0;
  struct sigaction action {
  }, oldInt{}, oldTerm{};
  action.sa_handler = [](int signal) {
    if (deliveredFirst == 0) deliveredFirst = signal;
  };
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigset_t both, old;
  sigemptyset(&both);
  sigaddset(&both, SIGINT);
  sigaddset(&both, SIGTERM);
  sigprocmask(SIG_BLOCK, &both, &old);
  sigaction(SIGINT, &action, &oldInt);
  sigaction(SIGTERM, &action, &oldTerm);
  kill(getpid(), SIGTERM);
  kill(getpid(), SIGINT);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  return deliveredFirst == SIGINT;
}
}  // namespace

TEST(Signal, TheFirstOfTwoIsTheOneTheProgramDiesOf) {
  const Drawing drawing{"bi", bi, 40, 6};
  const struct {
    std::vector<int> signals;
    bool together;
    int killedBy;
  } cases[] = {
      {{SIGINT, SIGTERM}, false, SIGINT},
      {{SIGTERM, SIGINT}, false, SIGTERM},
      {{SIGTSTP, SIGHUP}, false, SIGHUP},
      // Both pending at once: one handler runs at a time, so the one the kernel hands over
      // first, the lower, is the one recorded.
      {{SIGINT, SIGTERM}, true, SIGINT},
  };
  const bool kernelDelivery = deliversTheLowestFirstAndHoldsTheMask();
  for (const auto& c : cases) {
    if (c.together && !kernelDelivery) {
      // Not the program's fault: what it records is what the kernel's order makes first.
      std::printf(
          "Two signals pending together not checked: this system (qemu-user on riscv64, "
          "say) does not deliver the lowest first with the others held by its sa_mask\n");
      continue;
    }
    const ChildOutcome got = drawInChild(drawing, {.events = {{1, 10, c.signals, 0, c.together}}});
    EXPECT_EQ(got.signal, c.killedBy) << c.signals[0] << " " << c.together;
    EXPECT_EQ(got.stops, 0);
    EXPECT_EQ(viewOf(got.bytes).colourAtEnd, "|");
  }
}

// A terminal that says it has room and then takes nothing, or keeps meeting EAGAIN: the clean-up
// gives up after about a second, without spinning, and the signal still ends the program; a
// failed draw still returns.
TEST(Signal, ACleanUpTheTerminalWillNotTakeEnds) {
  const Drawing drawing{"bi", bi, 40, 6};
  for (const Afterwards afterwards : {Afterwards::takeNothing, Afterwards::full}) {
    const ChildOutcome ended =
        drawInChild(drawing, {.events = {{1, 10, {SIGINT}}}, .afterwards = afterwards});
    EXPECT_EQ(ended.signal, SIGINT);
    EXPECT_GT(ended.counts.callsAfterwards, 0);
    EXPECT_LT(ended.counts.callsAfterwards, 150);  // one a wait of 10 ms, not thousands
  }
  const ChildOutcome failed =
      drawInChild(drawing, {.events = {{1, 10, {}}}, .afterwards = Afterwards::takeNothing});
  EXPECT_EQ(failed.exitStatus, 0);
  EXPECT_EQ(failed.counts.writeError, ENOSPC);
  EXPECT_LT(failed.counts.callsAfterwards, 150);
}
