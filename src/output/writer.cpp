#include "output/writer.hpp"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "output/signals.hpp"
#include "output/terminal.hpp"
#include "output/tracker.hpp"

ssize_t (*writeCall)(int, const void*, std::size_t) = ::write;

namespace {

int firstError = 0;

// How long a clean-up waits for a terminal that takes nothing (output stopped with Ctrl-S, say):
// long enough for one that is only slow, short enough that a signal always ends the run.
constexpr std::int64_t cleanUpMilliseconds = 1000;

// In 64 bits: a 32-bit long would overflow after 25 days of uptime, and the deadline with it.
std::int64_t monotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Where a write loop writes, and how it waits.
struct Target {
  int out;             // the descriptor written to
  Terminal* terminal;  // followed through every byte, and sent its resend first; or null
  bool waitsFirst;     // a write may block: wait for room before it, so a signal ends the wait
  // The clean-up's, in monotonic milliseconds: gives up then, and leaves the signals to its
  // caller. -1 for none.
  std::int64_t deadline = -1;
};

// Waits for room; `pause` first, where the descriptor said it had room and then was full again,
// so that the loop never spins. Without a deadline, returns false where a signal has come to be
// acted on; with one, returns false once it has passed.
bool waitForRoom(const Target& target, bool pause) {
  if (pause) poll(nullptr, 0, 10);
  if (target.deadline < 0) return waitUntilWritable(target.out);
  for (;;) {
    const std::int64_t left = target.deadline - monotonicMilliseconds();
    if (left <= 0) return false;
    pollfd ready{target.out, POLLOUT, 0};
    const int got = poll(&ready, 1, static_cast<int>(left));
    if (got < 0 && errno == EINTR) continue;  // a second signal does not cut the clean-up short
    return got > 0 && (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
  }
}

// What goes out next: whatever a clean-up took back from the terminal, then the bytes.
std::string_view nextBytes(const Target& target, std::string_view bytes) {
  const Terminal* const terminal = target.terminal;
  return terminal != nullptr && terminal->resend.size != 0 ? terminal->resend.view() : bytes;
}

// Takes `count` bytes that went out off what they came from: the resend, where there was one,
// or else `bytes`; and follows the terminal through them.
void sent(const Target& target, std::string_view& bytes, std::size_t count) {
  Terminal* const terminal = target.terminal;
  if (terminal == nullptr) {
    bytes.remove_prefix(count);
    return;
  }
  const bool resending = terminal->resend.size != 0;
  follow(terminal->shown, (resending ? terminal->resend.view() : bytes).substr(0, count));
  if (resending)
    markResent(terminal->resend, count);
  else
    bytes.remove_prefix(count);
}

// The one write loop: returns 0 once all of `bytes` has gone out, or the errno of the failure.
// Without a deadline, the caught signals are acted on before each write, the terminal put right
// first. A blocking write is waited for first while signals are caught, so that one that
// arrives just before it is not left unseen while the write waits; one that comes between that
// wait and the write is acted on once the write returns (a Ctrl-Z too, which a write that
// blocks on a terminal whose output is stopped does not end), and a stop pending meanwhile too.
int writeLoop(const Target& target, std::string_view bytes) {
  const bool acting = target.deadline < 0;
  int full = 0;  // writes in a row that met a full non-blocking descriptor
  for (;;) {
    // A signal that comes with the last write is acted on at the next one, or as the guard ends.
    if (nextBytes(target, bytes).empty()) return 0;
    if (acting) actOnSignals(leaveTerminalClean);
    const std::string_view next = nextBytes(target, bytes);
    if ((full > 0 || target.waitsFirst) && !waitForRoom(target, full > 1)) {
      if (!acting) return ETIME;
      continue;
    }
    const ssize_t written = writeCall(target.out, next.data(), next.size());
    if (acting) restoreStopHandler();
    if (written > 0) {
      sent(target, bytes, static_cast<std::size_t>(written));
      full = 0;
      continue;
    }
    // A write that takes nothing and gives no reason will take nothing next time either.
    const int error = written < 0 ? errno : ENOSPC;
    full = error == EAGAIN || error == EWOULDBLOCK ? full + 1 : 0;
    if (error != EINTR && full == 0) return error;
  }
}

// The clean-up, sent within its deadline with SIGTTOU blocked: it then goes out even where the
// terminal refuses a background job's writes (tostop, which would stop such a job, or fails
// them with EIO where its process group is orphaned), since the kernel lets a writer through
// that blocks SIGTTOU.
void cleanUp(Terminal& terminal) {
  sigset_t ttou;
  sigset_t previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &previous);
  writeLoop({terminal.out, nullptr, true, monotonicMilliseconds() + cleanUpMilliseconds},
            cleanUpBytes);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  terminal.shown = {};
}

// writeAll without keeping the failure.
int writeBytes(int fd, std::string_view bytes) {
  Terminal* const terminal = terminalOn(fd);
  const bool waitsFirst = catchingSignals() && !(terminal && terminal->nonBlocking());
  const int error = writeLoop({terminal ? terminal->out : fd, terminal, waitsFirst}, bytes);
  if (error != 0 && terminal) {
    // A failed write ends the draw: the terminal gets its colours back, and nothing more.
    terminal->resend = {};
    if (!terminal->shown.clean()) cleanUp(*terminal);
  }
  // A signal that came with the failure (SIGPIPE, SIGXFSZ) is acted on now, as it would have
  // been at once by its default action.
  if (error != 0) actOnSignals(leaveTerminalClean);
  return error;
}

}  // namespace

void leaveTerminalClean() {
  Terminal* const terminal = guardedTerminal();
  if (terminal == nullptr || terminal->shown.clean()) return;
  queueResend(terminal->resend, terminal->shown);
  cleanUp(*terminal);
}

bool writeAll(int fd, std::string_view bytes) {
  const int error = writeBytes(fd, bytes);
  if (error == 0) return true;
  noteWriteError(error);
  return false;
}

void writeMessage(std::FILE* stream, std::string_view text) {
  std::fflush(stream);
  writeBytes(fileno(stream), text);
}

int writeError() {
  return firstError;
}

void noteWriteError(int error) {
  if (firstError == 0) firstError = error != 0 ? error : EIO;
}

void clearWriteError() {
  firstError = 0;
}

bool flushOutput(std::FILE* stream) {
  if (std::fflush(stream) == 0 && !std::ferror(stream)) return true;
  noteWriteError(errno);
  return false;
}
