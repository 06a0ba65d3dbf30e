// The terminal guard: a draw on a pseudo-terminal, in a child process, whose writes are made to
// return, fail or be interrupted wherever a test plans; what the terminal shows at the end.
#include "output/guard.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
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

#include "flags/draw.hpp"
#include "output/tracker.hpp"
#include "output/writer.hpp"
#include "picture.hpp"
#include "run_program.hpp"
#include "terminal_view.hpp"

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
  slow,         // ... for half a second, and then they go through
};

// What comes from outside just as the program sends itself its own stop, held back.
enum class AtOwnStop { nothing, continueComes, continueAndStopCome };

// What the program inherits for SIGCONT, which continues it whatever its action or mask.
enum class Continue { byDefault, ignored, blocked };

struct Plan {
  std::vector<Event> events;
  Continue inherited = Continue::byDefault;
  Afterwards afterwards = Afterwards::pass;
  std::size_t room = SIZE_MAX;  // the bytes that go through before one write fails with...
  int roomError = 0;            // ... this, and later ones go through again
  int terminateAfterMs = 0;     // SIGTERM comes from outside then, to end a draw that waits
  AtOwnStop atOwnStop = AtOwnStop::nothing;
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

AtOwnStop atOwnStop = AtOwnStop::nothing;
Plan plan;
Counts* counts = nullptr;
int calls = 0;
bool happened = false;
std::chrono::steady_clock::time_point happenedAt;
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
  const bool slowStill =
      std::chrono::steady_clock::now() - happenedAt < std::chrono::milliseconds(500);
  if (happened && plan.afterwards != Afterwards::pass &&
      (plan.afterwards != Afterwards::slow || slowStill)) {
    ++counts->callsAfterwards;
    if (plan.afterwards == Afterwards::takeNothing) return 0;
    errno = EAGAIN;
    return -1;
  }
  for (const Event& event : plan.events) {
    if (event.call != call) continue;
    happened = true;
    happenedAt = std::chrono::steady_clock::now();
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
  void* shared =
      mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) std::abort();
  counts = new (shared) Counts{};
  Launch launch{.continueStops = true, .hangSeconds = 30};
  if (childPlan.terminateAfterMs != 0) {
    launch.signalAfterMs = childPlan.terminateAfterMs;
    launch.signals = {SIGTERM};
  }
  const Outcome got = runInChild(launch, [&] {
    if (childPlan.inherited == Continue::ignored) std::signal(SIGCONT, SIG_IGN);
    if (childPlan.inherited == Continue::blocked) {
      sigset_t cont;
      sigemptyset(&cont);
      sigaddset(&cont, SIGCONT);
      sigprocmask(SIG_BLOCK, &cont, nullptr);
    }
    plan = childPlan;
    atOwnStop = childPlan.atOwnStop;
    writeCall = plannedWrite;
    flagWidth = drawing.width;
    flagHeight = drawing.height;
    flagChar = drawing.fill;
    guardTerminal(1);
    clearWriteError();
    const Flag& flag = *findFlag(drawing.name);
    drawFlag(flag.stripes, flag.stripeCount, stdout, stderr);
    counts->writeError = writeError();
    endGuard();
    _exit(0);
  });
  ChildOutcome outcome{got.out, got.exitStatus, got.signal, got.stops, *counts};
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
  const std::string whole = drawing.whole();
  std::vector<std::string> wrong;
  std::size_t before = 0;  // the bytes of the writes before this one
  for (int call = 0; call < static_cast<int>(sizes.size());
       before += sizes[static_cast<std::size_t>(call)], ++call) {
    for (const std::size_t offset : offsetsInto(sizes[static_cast<std::size_t>(call)])) {
      const std::string where = "write " + std::to_string(call) + " + " + std::to_string(offset);
      const ChildOutcome stopped = drawInChild(drawing, {.events = {{call, offset, {SIGTSTP}}}});
      if (stopped.exitStatus != 0 || stopped.stops != 1 || viewOf(stopped.bytes) != expected)
        wrong.push_back("stop at " + where + ": " + ::testing::PrintToString(stopped.bytes));
      // Exactly what went out before the signal, and the clean-up wherever that left colour:
      // a signal that comes as a write returns is acted on before the next one.
      const ChildOutcome ended = drawInChild(drawing, {.events = {{call, offset, {SIGINT}}}});
      const std::string sent = whole.substr(0, before + offset);
      TerminalState left;
      follow(left, sent);
      if (ended.signal != SIGINT || ended.bytes != sent + (left.clean() ? "" : cleanUp))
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
  // SIGTTOU, as a background job that writes gets when tostop is set, stops it the same way.
  for (const int signal : {SIGTSTP, SIGTTOU}) {
    for (const auto& c : cases) {
      const ChildOutcome got = drawInChild(longBi, {.events = {eventAt(longBi, c.cut, {signal})}});
      const std::string colour = c.stripe < 0 ? "" : "\033[48;2;" + bi[std::size_t(c.stripe)] + "m";
      EXPECT_TRUE(got.bytes == whole.substr(0, c.cut) + cleanUp + colour + whole.substr(c.goOn))
          << c.cut << " " << signal;
      EXPECT_EQ(got.stops, 1);
    }
    // A stop just after the reset that ends a stripe: nothing to put right, nothing to set
    // again.
    const std::size_t stripeEnd = whole.find("\033[0m\n") + 5;
    const ChildOutcome got =
        drawInChild(longBi, {.events = {eventAt(longBi, stripeEnd, {signal})}});
    EXPECT_TRUE(got.bytes == whole);
    EXPECT_EQ(got.stops, 1);
  }
}

TEST(FailedWrite, StopsTheDrawAndPutsTheColoursRight) {
  const struct {
    std::int32_t width;
    int error;
    std::string after;  // what the terminal gets once the write has failed
  } cases[] = {
      {200, ENOSPC, cleanUp},
      {1000000, ENOSPC, cleanUp},  // rows wider than a block
      // As a background job of an orphaned process group is refused where tostop is set: the
      // clean-up holds SIGTTOU back, which lets it through.
      {200, EIO, cleanUp},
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

// The longest colour sequences, 19 bytes (trans pink and white): a stop in such a stripe's fill
// puts the colours right, and that stripe's colour comes first once continued.
TEST(Stop, InTheFillOfAStripeOfTheLongestColour) {
  const Drawing longTrans{"trans", trans, 4, 5 * 2000};
  const std::string whole = longTrans.whole();
  for (const std::size_t stripe : {1u, 2u}) {
    const std::string colour = "\033[48;2;" + trans[stripe] + "m";
    ASSERT_EQ(colour.size(), 19u);
    const std::size_t cut = whole.find(colour) + colour.size() + 2;
    const ChildOutcome got =
        drawInChild(longTrans, {.events = {eventAt(longTrans, cut, {SIGTSTP})}});
    EXPECT_TRUE(got.bytes == whole.substr(0, cut) + cleanUp + colour + whole.substr(cut)) << stripe;
    EXPECT_EQ(got.stops, 1);
  }
}

// A second stop 3 bytes into what the first one sends again (the colour, then the head of the
// sequence its write cut short): those 3 bytes are put right too, and all of it sent again.
TEST(Stop, InsideWhatTheLastStopSendsAgain) {
  const std::string whole = longBi.whole();
  const std::size_t cut = 32768;  // the first write ends 8 bytes into a row's sequence
  const std::string owed = "\033[48;2;" + bi[0] + "m" + whole.substr(cut - 8, 8);
  // Write 1 is the clean-up, write 2 what the stop owes.
  const ChildOutcome got =
      drawInChild(longBi, {.events = {eventAt(longBi, cut, {SIGTSTP}), {2, 3, {SIGTSTP}}}});
  EXPECT_TRUE(got.bytes == whole.substr(0, cut) + cleanUp + owed.substr(0, 3) + cleanUp + owed +
                               whole.substr(cut))
      << ::testing::PrintToString(got.bytes.substr(cut, 80));
  EXPECT_EQ(got.stops, 2);
}

// A row wider than a write: its sequence goes out in two writes (the first takes 10 bytes),
// then a stop comes in the row's fill.
TEST(Stop, InAWideRowWhoseSequenceWentOutInTwoWrites) {
  const Drawing wide{"bi", bi, 40000, 3};
  const std::string whole = wide.whole();
  const std::string colour = "\033[48;2;" + bi[0] + "m";
  const ChildOutcome got = drawInChild(wide, {.events = {{0, 10, {}}, {2, 100, {SIGTSTP}}}});
  const std::size_t cut = colour.size() + 100;
  EXPECT_TRUE(got.bytes == whole.substr(0, cut) + cleanUp + colour + whole.substr(cut));
  EXPECT_EQ(got.stops, 1);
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

// A continue that comes after the stop was delivered but before the program stops (kill -TSTP
// then kill -CONT, or fg while the clean-up waits) has answered it: the program does not stop,
// which would leave it stopped for good, and the picture comes out whole.
TEST(Stop, AContinueRightBehindTheStopIsNeverLost) {
  const Drawing drawing{"bi", bi, 40, 6};
  const TerminalView expected = viewOf(drawing.whole());
  for (const Continue inherited : {Continue::byDefault, Continue::ignored, Continue::blocked}) {
    const Plan together{.events = {{1, 10, {SIGTSTP, SIGCONT}}}, .inherited = inherited};
    // Write 2 is the clean-up, after which the stop would be raised.
    const Plan duringCleanUp{.events = {{1, 10, {SIGTSTP}}, {2, SIZE_MAX, {SIGCONT}}},
                             .inherited = inherited};
    for (const Plan& p : {together, duringCleanUp}) {
      const ChildOutcome got = drawInChild(drawing, p);
      EXPECT_EQ(got.stops, 0) << static_cast<int>(inherited);
      EXPECT_EQ(got.exitStatus, 0);
      EXPECT_EQ(viewOf(got.bytes), expected) << ::testing::PrintToString(got.bytes);
    }
  }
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

// After SIGINT, a terminal that takes nothing for half a second and then everything still gets
// its colours back: the clean-up waits for it about a second.
TEST(Signal, TheCleanUpWaitsForATerminalThatIsSlowToTakeIt) {
  const Drawing drawing{"bi", bi, 40, 6};
  const std::string whole = drawing.whole();
  const std::size_t first = writeSizes(drawing)[0];
  const ChildOutcome got =
      drawInChild(drawing, {.events = {{1, 10, {SIGINT}}}, .afterwards = Afterwards::slow});
  EXPECT_EQ(got.signal, SIGINT);
  EXPECT_TRUE(got.bytes == whole.substr(0, first + 10) + cleanUp)
      << ::testing::PrintToString(got.bytes);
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
  // The same in the middle of the draw: a terminal that keeps saying it has room and answers
  // EAGAIN is tried again a write a 10 ms wait, until a signal ends the run.
  const ChildOutcome waited = drawInChild(
      drawing, {.events = {{1, 10, {}}}, .afterwards = Afterwards::full, .terminateAfterMs = 500});
  EXPECT_EQ(waited.signal, SIGTERM);
  EXPECT_GT(waited.counts.callsAfterwards, 0);
  EXPECT_LT(waited.counts.callsAfterwards, 250);  // 500 ms of the draw, a second of clean-up
  const ChildOutcome failed =
      drawInChild(drawing, {.events = {{1, 10, {}}}, .afterwards = Afterwards::takeNothing});
  EXPECT_EQ(failed.exitStatus, 0);
  EXPECT_EQ(failed.counts.writeError, ENOSPC);
  EXPECT_LT(failed.counts.callsAfterwards, 150);
}

// The test program's calls of sigaction, the guard's among them, go through here (the linker's
// --wrap), so that a test can see every action that was ever set, however briefly.
extern "C" int __real_sigaction(int signal, const struct sigaction* action,
                                struct sigaction* previous);

namespace {
bool hangupCaught = false;
}  // namespace

extern "C" int __wrap_sigaction(int signal, const struct sigaction* action,
                                struct sigaction* previous) {
  if (signal == SIGHUP && action != nullptr && action->sa_handler != SIG_IGN &&
      action->sa_handler != SIG_DFL)
    hangupCaught = true;
  return __real_sigaction(signal, action, previous);
}

// The program sends itself its own stop through here (--wrap=tgkill), so that a test can send
// signals at the very moment it does, with the stop held back.
extern "C" int __real_tgkill(pid_t process, pid_t thread, int signal);

extern "C" int __wrap_tgkill(pid_t process, pid_t thread, int signal) {
  if (atOwnStop != AtOwnStop::nothing && signal == SIGTSTP) {
    const bool stopToo = atOwnStop == AtOwnStop::continueAndStopCome;
    atOwnStop = AtOwnStop::nothing;
    kill(getpid(), SIGCONT);               // answers the stop the program is acting on...
    if (stopToo) kill(getpid(), SIGTSTP);  // ... and another comes after it
  }
  return __real_tgkill(process, thread, signal);
}

// A continue that comes just as the program sends itself its own stop has answered it: the
// program does not stop, which would leave it stopped for good. And a stop that comes after
// that continue stands: the program stops once.
TEST(Stop, AtTheProgramsOwnStopAContinueAnswersItAndALaterStopStands) {
  const Drawing drawing{"bi", bi, 40, 6};
  const TerminalView expected = viewOf(drawing.whole());
  const struct {
    AtOwnStop atOwnStop;
    int stops;
  } cases[] = {{AtOwnStop::continueComes, 0}, {AtOwnStop::continueAndStopCome, 1}};
  for (const auto& c : cases) {
    const ChildOutcome got =
        drawInChild(drawing, {.events = {{1, 10, {SIGTSTP}}}, .atOwnStop = c.atOwnStop});
    EXPECT_EQ(got.stops, c.stops) << static_cast<int>(c.atOwnStop);
    EXPECT_EQ(got.exitStatus, 0);
    EXPECT_EQ(viewOf(got.bytes), expected) << ::testing::PrintToString(got.bytes);
  }
}

// A signal ignored at start is never caught, not even for a moment: there is no instant in which
// a hang-up could end the program that ignored it.
TEST(Signal, AnIgnoredSignalIsNeverCaughtNotEvenForAMoment) {
  const Outcome got = runInChild({}, [] {
    std::signal(SIGHUP, SIG_IGN);
    hangupCaught = false;
    guardTerminal(1);
    const Flag& flag = *findFlag("bi");
    drawFlag(flag.stripes, flag.stripeCount, stdout, stderr);
    endGuard();
    _exit(hangupCaught ? 1 : 0);
  });
  EXPECT_EQ(got.exitStatus, 0);
  // And one that is not ignored is caught: the check above sees the guard's handlers.
  const Outcome caught = runInChild({}, [] {
    hangupCaught = false;
    guardTerminal(1);
    endGuard();
    _exit(hangupCaught ? 1 : 0);
  });
  EXPECT_EQ(caught.exitStatus, 1);
}
