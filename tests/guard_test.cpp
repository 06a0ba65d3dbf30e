// The terminal guard: a draw on a pseudo-terminal, in a child process, whose writes are made to
// return, fail or be interrupted wherever a test plans; what the terminal shows at the end.
#include "output/guard.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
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
#include <thread>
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

// From when the terminal refuses the program's writes, as a terminal with tostop set refuses a
// background job's, until the job is continued once more (as fg would).
enum class Refuse {
  no,
  now,            // from the end of this write: a `bg` or `stty tostop` came meanwhile
  whenContinued,  // from the next continue: Ctrl-Z, then stty tostop and bg
};

// Something that happens at one write of the draw, counted from its first write, clean-ups and
// what a stop sends again included.
struct Event {
  int call;
  std::size_t offset = SIZE_MAX;  // the bytes that write passes on first; the rest stay
  std::vector<int> signals;       // raised then, as if they had arrived at that moment
  int error = 0;                  // the write fails with this instead, passing nothing on
  bool together = false;          // the signals are unblocked at one moment, all pending at once
  Refuse refuse = Refuse::no;
};

enum class Afterwards {
  pass,         // every later write goes through
  takeNothing,  // every later write returns 0
  full,         // every later write meets EAGAIN, though the terminal has room
  slow,         // ... for half a second, and then they go through
};

// What the program inherits for SIGCONT, which continues it whatever its action or mask.
enum class Continue { byDefault, ignored, blocked };

struct Plan {
  std::vector<Event> events;
  Continue inherited = Continue::byDefault;
  Afterwards afterwards = Afterwards::pass;
  std::size_t room = SIZE_MAX;    // the bytes that go through before one write fails with...
  int roomError = 0;              // ... this, and later ones go through again
  int terminateAfterMs = 0;       // SIGTERM comes from outside then, to end a draw that waits
  std::vector<int> whileStopped;  // sent from outside while the child is stopped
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
volatile std::sig_atomic_t continues = 0;  // SIGCONTs delivered to the child
int refuseDuring = -1;                     // the writes are refused while continues is this
int calls = 0;
bool happened = false;
std::chrono::steady_clock::time_point happenedAt;
std::size_t passed = 0;

// Whether the kernel lets a background job's write through, tostop or not: its SIGTTOU is
// blocked or ignored.
bool ttouLetsThrough() {
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  struct sigaction action {};
  sigaction(SIGTTOU, nullptr, &action);
  return sigismember(&mask, SIGTTOU) == 1 || action.sa_handler == SIG_IGN;
}

// The kernel's answer to a refused write: SIGTTOU to the job, which stops it by its default
// action (and the write goes on once it is continued in the foreground) or interrupts the
// write where it is caught. True where the write goes on.
bool refusedWriteGoesOn() {
  if (refuseDuring < 0 || continues != refuseDuring || ttouLetsThrough()) return true;
  raise(SIGTTOU);
  if (continues == refuseDuring) return false;
  refuseDuring = -1;
  return true;
}

ssize_t plannedWrite(int fd, const void* data, std::size_t size) {
  const int call = calls++;
  if (!refusedWriteGoesOn()) {
    errno = EINTR;
    return -1;
  }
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
    if (event.refuse != Refuse::no)
      refuseDuring = continues + (event.refuse == Refuse::now ? 0 : 1);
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
  Launch launch{
      .continueStops = true, .hangSeconds = 30, .signalsWhileStopped = childPlan.whileStopped};
  if (childPlan.terminateAfterMs != 0) {
    launch.signalAfterMs = childPlan.terminateAfterMs;
    launch.signals = {SIGTERM};
  }
  const Outcome got = runInChild(launch, [&] {
    struct sigaction counted {};
    counted.sa_handler = [](int) { continues = continues + 1; };
    counted.sa_flags = SA_RESTART;
    sigemptyset(&counted.sa_mask);
    sigaction(SIGCONT, &counted, nullptr);
    if (childPlan.inherited == Continue::ignored) std::signal(SIGCONT, SIG_IGN);
    if (childPlan.inherited == Continue::blocked) {
      sigset_t cont;
      sigemptyset(&cont);
      sigaddset(&cont, SIGCONT);
      sigprocmask(SIG_BLOCK, &cont, nullptr);
    }
    plan = childPlan;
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

namespace {

struct StopCase {
  std::string name;
  const Drawing& drawing;
  Plan plan;
  std::string expected;  // exactly these bytes; or, where empty, what the whole picture shows
  int stops;
  int writeError = 0;
  int killedBy = 0;
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

// The picture cut at `cut` by a stop, put right, and once continued going on from `goOn` in the
// colour of `stripe` (none where it is -1).
std::string stoppedAt(const Drawing& drawing, std::size_t cut, std::size_t goOn, int stripe) {
  const std::string whole = drawing.whole();
  const std::string colour =
      stripe < 0 ? "" : "\033[48;2;" + drawing.stripes[static_cast<std::size_t>(stripe)] + "m";
  return whole.substr(0, cut) + cleanUp + colour + whole.substr(goOn);
}

const Drawing narrowBi{"bi", bi, 40, 6};
const Drawing narrowGlyphs{"bi", bi, 40, 6, '#'};
const Drawing wideBi{"bi", bi, 40000, 3};
const Drawing longTrans{"trans", trans, 4, 5 * 2000};

std::vector<StopCase> stopCases() {
  std::vector<StopCase> cases;
  // 2000 rows of 20 to 22 bytes a stripe: its writes start at any offset into a row.
  const std::string whole = longBi.whole();
  const struct {
    const char* name;
    std::size_t cut;   // where the stop falls
    std::size_t goOn;  // where the picture goes on once continued
    int stripe;        // whose colour is set again first, if any
  } cuts[] = {
      {"BeforeAnyColour", 1, 0, -1},
      {"InTheFirstSequence", 7, 0, -1},
      {"AtItsLastByte", 16, 0, -1},
      {"AfterAWholeSequence", 17, 17, 0},  // nothing to send again but the colour
      {"InTheFill", 19, 19, 0},
      {"BetweenWritesTheFirstEndingInASequence", 32768, 32760, 0},
      {"InAWriteBegunInsideASequence", 32770, 32760, 0},
      {"InTheResetEndingAStripe", 86008, 86005, 1},
      {"InTheNextStripesFirstSequence", 86013, 86010, -1},
  };
  const std::size_t stripeEnd = whole.find("\033[0m\n") + 5;
  // SIGTTOU, as a background job that writes gets when tostop is set, stops it the same way.
  for (const bool tostop : {false, true}) {
    const std::string by = tostop ? "Tostop" : "Stop";
    const auto event = [&](std::size_t at) {
      Event e = eventAt(longBi, at, tostop ? std::vector<int>{} : std::vector<int>{SIGTSTP});
      if (tostop) e.refuse = Refuse::now;
      return e;
    };
    for (const auto& c : cuts)
      cases.push_back({by + c.name,
                       longBi,
                       {.events = {event(c.cut)}},
                       stoppedAt(longBi, c.cut, c.goOn, c.stripe),
                       1});
    // Just after the reset that ends a stripe: nothing to put right, nothing to set again.
    cases.push_back({by + "JustAfterAStripe", longBi, {.events = {event(stripeEnd)}}, whole, 1});
  }
  // The longest colour sequences, 19 bytes (trans pink and white): a stop in such a stripe's
  // fill puts the colours right, and that stripe's colour comes first once continued.
  for (const std::size_t stripe : {1u, 2u}) {
    const std::string colour = "\033[48;2;" + trans[stripe] + "m";
    const std::size_t cut = longTrans.whole().find(colour) + colour.size() + 2;
    cases.push_back({"InTheFillOfTheLongestColour" + std::to_string(stripe),
                     longTrans,
                     {.events = {eventAt(longTrans, cut, {SIGTSTP})}},
                     stoppedAt(longTrans, cut, cut, static_cast<int>(stripe)),
                     1});
  }
  // A second stop 3 bytes into what the first one sends again (the colour, then the head of
  // the sequence its write cut short): those 3 bytes are put right too, and all of it resent.
  // Write 1 is the clean-up, write 2 the resend.
  const std::string resent = "\033[48;2;" + bi[0] + "m" + whole.substr(32760, 8);
  cases.push_back({"InsideWhatTheLastStopResends",
                   longBi,
                   {.events = {eventAt(longBi, 32768, {SIGTSTP}), {2, 3, {SIGTSTP}}}},
                   whole.substr(0, 32768) + cleanUp + resent.substr(0, 3) + cleanUp + resent +
                       whole.substr(32768),
                   2});
  // A row wider than a write: its sequence goes out in two writes (the first takes 10 bytes),
  // then a stop comes in the row's fill.
  const std::size_t wideCut = ("\033[48;2;" + bi[0] + "m").size() + 100;
  cases.push_back({"InAWideRowWhoseSequenceWentOutInTwoWrites",
                   wideBi,
                   {.events = {{0, 10, {}}, {2, 100, {SIGTSTP}}}},
                   stoppedAt(wideBi, wideCut, wideCut, 0),
                   1});
  // Ten bytes into the second stripe the next write fails, and a stop comes with it: the
  // colours stay the terminal's own.
  const std::size_t first = writeSizes(narrowBi)[0];
  cases.push_back({"WithAFailedWrite",
                   narrowBi,
                   {.events = {{1, 10, {}}, {2, 0, {SIGTSTP}, ENOSPC}}},
                   narrowBi.whole().substr(0, first + 10) + cleanUp,
                   1,
                   ENOSPC});
  // The second stop falls 3 bytes into what the first one resends (write 3, after the clean-up
  // at write 2), or in a later stripe.
  cases.push_back(
      {"TwoInARow", narrowGlyphs, {.events = {{1, 10, {SIGTSTP}}, {3, 3, {SIGTSTP}}}}, "", 2});
  cases.push_back(
      {"TwoApart", narrowGlyphs, {.events = {{0, 30, {SIGTSTP}}, {5, 20, {SIGTSTP}}}}, "", 2});
  // A continue that comes after the stop was sent but before it is carried out (kill -TSTP then
  // kill -CONT, or fg while the clean-up waits) has answered it: the program does not stop,
  // which would leave it stopped for good, whatever its SIGCONT action or mask. Write 2 is the
  // clean-up.
  for (const auto& [inherited, how] : {std::pair{Continue::byDefault, "ByDefault"},
                                       {Continue::ignored, "Ignored"},
                                       {Continue::blocked, "Blocked"}}) {
    cases.push_back({std::string("ContinueTogetherWithTheStop") + how,
                     narrowBi,
                     {.events = {{1, 10, {SIGTSTP, SIGCONT}}}, .inherited = inherited},
                     "",
                     0});
    cases.push_back(
        {std::string("ContinueDuringTheCleanUp") + how,
         narrowBi,
         {.events = {{1, 10, {SIGTSTP}}, {2, SIZE_MAX, {SIGCONT}}}, .inherited = inherited},
         "",
         0});
  }
  // ... and a stop after that continue stands, at once. Write 1 is the second stripe, write 2
  // the rest of it: the stop falls 15 bytes into that stripe's sequence.
  cases.push_back({"AStopAfterAContinueThatAnsweredOne",
                   narrowBi,
                   {.events = {{1, 10, {SIGTSTP, SIGCONT}}, {2, 5, {SIGTSTP}}}},
                   stoppedAt(narrowBi, first + 15, first, -1),
                   1});
  // Ctrl-Z, then stty tostop and bg: the job stops again by SIGTTOU at its first write, which
  // would resend the colour, and writes nothing more until fg.
  cases.push_back({"ThenTostopAndBackground",
                   longBi,
                   {.events = {{eventAt(longBi, 19, {SIGTSTP})}}},
                   stoppedAt(longBi, 19, 19, 0),
                   2});
  cases.back().plan.events[0].refuse = Refuse::whenContinued;
  // SIGTERM while stopped: once continued, the program dies of it without a byte more than the
  // clean-up it made before it stopped; it sets no colour again.
  cases.push_back({"ThenSigtermWhileStopped",
                   longBi,
                   {.events = {eventAt(longBi, 19, {SIGTSTP})}, .whileStopped = {SIGTERM}},
                   whole.substr(0, 19) + cleanUp,
                   1,
                   0,
                   SIGTERM});
  return cases;
}

class Stopped : public ::testing::TestWithParam<StopCase> {};

}  // namespace

TEST_P(Stopped, PutsTheColoursRightAndOnContinueSetsThemAgainAndSendsACutSequenceWhole) {
  const StopCase& c = GetParam();
  const ChildOutcome got = drawInChild(c.drawing, c.plan);
  if (c.expected.empty())
    EXPECT_EQ(viewOf(got.bytes), viewOf(c.drawing.whole())) << ::testing::PrintToString(got.bytes);
  else
    EXPECT_TRUE(got.bytes == c.expected) << ::testing::PrintToString(got.bytes.substr(0, 400));
  EXPECT_EQ(got.stops, c.stops);
  EXPECT_EQ(got.signal, c.killedBy);
  EXPECT_EQ(got.exitStatus, c.killedBy == 0 ? 0 : -1);
  EXPECT_EQ(got.counts.writeError, c.writeError);
}

std::string stopCaseName(const ::testing::TestParamInfo<StopCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Draws, Stopped, ::testing::ValuesIn(stopCases()), stopCaseName);

// Whether signals pending together are delivered as Linux delivers them: the lowest first, and
// the others blocked by its handler's sa_mask until that handler returns. qemu-user 7.2 on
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
    int killedBy;
  } cases[] = {
      {{SIGINT, SIGTERM}, SIGINT},
      {{SIGTERM, SIGINT}, SIGTERM},
      {{SIGTSTP, SIGHUP}, SIGHUP},
  };
  for (const auto& c : cases) {
    const ChildOutcome got = drawInChild(drawing, {.events = {{1, 10, c.signals}}});
    EXPECT_EQ(got.signal, c.killedBy) << c.signals[0];
    EXPECT_EQ(got.stops, 0);
    EXPECT_EQ(viewOf(got.bytes).colourAtEnd, "|");
  }
}

// Both pending at once: one handler runs at a time, so the one the kernel hands over first, the
// lower, is the one recorded.
TEST(Signal, OfTwoPendingTogetherTheLowerIsTheOneTheProgramDiesOf) {
  if (!deliversTheLowestFirstAndHoldsTheMask())
    GTEST_SKIP() << "this system (qemu-user on riscv64, say) does not deliver the lowest first "
                    "with the others blocked by its sa_mask";
  const ChildOutcome got =
      drawInChild({"bi", bi, 40, 6}, {.events = {{1, 10, {SIGINT, SIGTERM}, 0, true}}});
  EXPECT_EQ(got.signal, SIGINT);
  EXPECT_EQ(got.stops, 0);
  EXPECT_EQ(viewOf(got.bytes).colourAtEnd, "|");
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

namespace {

// Draws `drawing` in a child on the launch's terminal, with the guard on and `write` in place
// of write(2), which counts its calls in `calls`.
Outcome guardedDraw(const Launch& launch, const Drawing& drawing,
                    ssize_t (*write)(int, const void*, std::size_t)) {
  return runInChild(launch, [&] {
    calls = 0;
    writeCall = write;
    flagWidth = drawing.width;
    flagHeight = drawing.height;
    guardTerminal(1);
    const Flag& flag = *findFlag(drawing.name);
    drawFlag(flag.stripes, flag.stripeCount, stdout, stderr);
    endGuard();
    _exit(0);
  });
}

bool* nonBlockingWrite = nullptr;  // shared with the child: its writes found O_NONBLOCK set

// The second write stops the terminal's output and is held just long enough for SIGTERM to come
// after the wait for room and before the write itself.
ssize_t heldWrite(int fd, const void* data, std::size_t size) {
  if (calls++ == 1) {
    tcflow(1, TCOOFF);
    raise(SIGTERM);
  }
  *nonBlockingWrite = (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
  return ::write(fd, data, size);
}

// The second write goes out 10 bytes short, and stops the terminal's output for 400 ms (as
// Ctrl-S and Ctrl-Q would) with SIGTERM come meanwhile.
ssize_t stoppingWrite(int fd, const void* data, std::size_t size) {
  if (calls++ != 1) return ::write(fd, data, size);
  const ssize_t written = ::write(fd, data, 10);
  tcflow(1, TCOOFF);
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);  // the signals are the program's, not the thread's
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    tcflow(1, TCOON);
  }).detach();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  raise(SIGTERM);
  return written;
}

}  // namespace

// Held at its write to a terminal whose output is then stopped, the program still dies of the
// signal: /dev/tty is proven the terminal it stands for, opened once more and non-blocking, and
// where it cannot be (another session's), the blocking write is interrupted a second later.
TEST(Signal, HeldAtAWriteToAStoppedTerminalTheSignalStillEndsTheRun) {
  void* shared =
      mmap(nullptr, sizeof(bool), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  nonBlockingWrite = static_cast<bool*>(shared);
#ifdef TERMFLAG_UNDER_QEMU
  // qemu-user does not implement TIOCGDEV (ENOSYS), so /dev/tty cannot be proven there: the
  // program writes through it blocking, and the signal ends the run a second later all the same.
  constexpr bool tiocgdev = false;
#else
  constexpr bool tiocgdev = true;
#endif
  const struct {
    Output output;
    bool nonBlocking;
  } cases[] = {{Output::devTty, tiocgdev}, {Output::ttyOfAnotherSession, false}};
  for (const auto& c : cases) {
    *nonBlockingWrite = false;
    const Outcome got = guardedDraw({.output = c.output, .hangSeconds = 10}, narrowBi, heldWrite);
    EXPECT_EQ(got.signal, SIGTERM) << static_cast<int>(c.output);
    EXPECT_EQ(*nonBlockingWrite, c.nonBlocking) << static_cast<int>(c.output);
  }
  munmap(shared, sizeof(bool));
}

// A second signal while the clean-up waits for a terminal that takes nothing does not cut it
// short: once the output moves again, the clean-up goes out, and the first signal ends the run.
TEST(Signal, ASecondSignalDoesNotCutTheCleanUpShort) {
  const Outcome got = guardedDraw({.signalAfterMs = 200, .signals = {SIGINT}, .hangSeconds = 10},
                                  narrowBi, stoppingWrite);
  EXPECT_EQ(got.signal, SIGTERM);
  const std::size_t first = writeSizes(narrowBi)[0];
  EXPECT_TRUE(got.out == narrowBi.whole().substr(0, first + 10) + cleanUp)
      << ::testing::PrintToString(got.out);
}

// A signal that comes after the last write (while standard output is closed, say) is acted on
// as the guard ends: the program dies of it.
TEST(Signal, OneAfterTheLastWriteIsDiedOf) {
  const Outcome got = runInChild({}, [] {
    flagWidth = 40;
    flagHeight = 6;
    guardTerminal(1);
    const Flag& flag = *findFlag("bi");
    drawFlag(flag.stripes, flag.stripeCount, stdout, stderr);
    raise(SIGTERM);
    endGuard();
    _exit(0);
  });
  EXPECT_EQ(got.signal, SIGTERM);
  EXPECT_TRUE(got.out == narrowBi.whole());
}
