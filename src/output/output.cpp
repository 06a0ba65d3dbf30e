#include "output/output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <iterator>

ssize_t (*writeCall)(int, const void*, std::size_t) = ::write;

namespace {

int firstError = 0;

// All that the signal handlers share with the rest of the program: what arrived. The first fatal
// signal is the one the program dies of.
volatile std::sig_atomic_t fatalSignal = 0;
volatile std::sig_atomic_t stopRequested = 0;

void recordFatal(int signal) {
  if (fatalSignal == 0) fatalSignal = signal;
}

void recordStop(int) {
  stopRequested = 1;
}

constexpr int guardedSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP};
struct sigaction inherited[std::size(guardedSignals)];
bool caught[std::size(guardedSignals)];

int terminalFd = -1;

// While the guard is on, the signals it catches are held back between the safe points, and let in
// only while the program waits for or makes a write: a signal that came just before a write
// would otherwise go unseen while that write waits on a terminal that takes nothing.
bool guarding = false;
sigset_t openMask;    // the mask the program started with
sigset_t closedMask;  // the same, and the signals the guard catches
// The terminal opened once more, non-blocking, for the picture: its writes never wait, so every
// wait is one that a signal ends. -1 where it cannot be opened again.
int nonBlockingFd = -1;

bool isTerminal(int fd) {
  return fd >= 0 && fd == terminalFd;
}

// The descriptor the terminal is written through.
int terminalOut() {
  return nonBlockingFd >= 0 ? nonBlockingFd : terminalFd;
}

// The longest sequence the picture holds is "\033[48;2;255;255;255m". A longer run after an ESC
// is none of ours and is not followed.
constexpr std::size_t sequenceRoom = 32;

struct Sequence {
  char bytes[sequenceRoom];
  std::size_t size = 0;

  void assign(const char* begin, const char* end) {
    size = std::min(static_cast<std::size_t>(end - begin), sequenceRoom);
    std::memcpy(bytes, begin, size);
  }
};

// What the terminal holds, as told by the bytes that went out to it: the colour its last SGR
// sequence set (none after a reset), and an escape sequence begun but not yet finished.
struct TerminalState {
  Sequence colour;
  Sequence unfinished;

  bool clean() const { return colour.size == 0 && unfinished.size == 0; }
};
TerminalState shown;

// What the terminal must get before the rest of the picture: after a stop, the colour and the
// head of a cut sequence, both of which the clean-up took back.
char owed[3 * sequenceRoom];
std::size_t owedSize = 0;

bool isFinalByte(char c) {
  return c >= 0x40 && c <= 0x7E;
}

// One past the last byte of the escape sequence at `escape`, or null if it is still unfinished
// at `limit`. A CSI (ESC [) runs to its final byte; any other escape is two bytes.
const char* sequenceEnd(const char* escape, const char* limit) {
  const char* p = escape + 1;
  if (p == limit) return nullptr;
  if (*p != '[') return p + 1;
  const char* const longest = escape + sequenceRoom;
  for (++p; p < limit && p < longest; ++p)
    if (isFinalByte(*p)) return p + 1;
  return p == longest ? p : nullptr;
}

// Whether the finished sequence [begin, end) is an SGR, and if so what it leaves in `state`.
bool applySgr(TerminalState& state, const char* begin, const char* end) {
  const auto size = static_cast<std::size_t>(end - begin);
  if (size < 3 || begin[1] != '[' || end[-1] != 'm') return false;
  const std::string_view parameters(begin + 2, size - 3);
  if (parameters.empty() || parameters == "0")
    state.colour.size = 0;
  else
    state.colour.assign(begin, end);
  return true;
}

// Follows the terminal through `size` more bytes. Only the last SGR counts, since each one of the
// picture sets or resets the whole colour, so the bytes are read from the end back to it.
void advance(TerminalState& state, const char* data, std::size_t size) {
  const char* const end = data + size;
  const char* from = data;
  if (state.unfinished.size != 0) {
    // These bytes go on with the sequence the last write cut short, up to any ESC that would
    // abandon it.
    char joined[2 * sequenceRoom];
    const std::size_t head = state.unfinished.size;
    const std::size_t tail = std::min(size, sizeof joined - head);
    std::memcpy(joined, state.unfinished.bytes, head);
    std::memcpy(joined + head, data, tail);
    const void* escape = std::memchr(data, '\033', tail);
    const char* limit = escape != nullptr
                            ? joined + head + (static_cast<const char*>(escape) - data)
                            : joined + head + tail;
    const char* finished = sequenceEnd(joined, limit);
    state.unfinished.size = 0;
    if (finished != nullptr) {
      applySgr(state, joined, finished);
      from = data + (finished - joined - static_cast<std::ptrdiff_t>(head));
    } else if (escape != nullptr) {
      from = static_cast<const char*>(escape);
    } else {
      state.unfinished.assign(joined, limit);
      return;
    }
  }
  const char* limit = end;
  for (auto* escape =
           static_cast<const char*>(memrchr(from, '\033', static_cast<std::size_t>(end - from)));
       escape != nullptr; escape = static_cast<const char*>(
                              memrchr(from, '\033', static_cast<std::size_t>(escape - from)))) {
    const char* finished = sequenceEnd(escape, limit);
    if (finished == nullptr && limit == end) state.unfinished.assign(escape, end);
    if (finished != nullptr && applySgr(state, escape, finished)) return;
    limit = escape;
  }
}

long millisecondsSince(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// Gives the terminal its own colours back. CAN ends an escape sequence that was cut short, ST a
// control string that a lone ESC may have begun with whatever came next, and SGR 0 resets. A
// terminal that takes nothing for about a second (output stopped with Ctrl-S, say) gets nothing,
// so that a signal can always end the run; SIGTTOU is held back, so that a background job's
// clean-up goes out on a terminal with tostop instead of stopping the job again.
void cleanUp() {
  static constexpr char bytes[] = "\030\033\\\033[0m";
  sigset_t ttou;
  sigset_t previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &previous);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const char* data = bytes;
  std::size_t left = sizeof bytes - 1;
  const int fd = terminalOut();
  for (long waited = 0; left > 0 && waited < 1000; waited = millisecondsSince(start)) {
    pollfd ready{fd, POLLOUT, 0};
    const int got = poll(&ready, 1, static_cast<int>(1000 - waited));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
    const ssize_t written = writeCall(fd, data, left);
    if (written > 0) {
      data += written;
      left -= static_cast<std::size_t>(written);
    } else if (written == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
      poll(nullptr, 0, 10);  // said to be ready, yet took nothing: wait instead of spinning
    } else if (errno != EINTR) {
      break;
    }
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  shown = {};
}

// Keeps what the terminal held, ahead of anything still owed, to be sent once it is continued.
void oweAgain() {
  char again[sizeof owed];
  std::size_t size = 0;
  for (const Sequence* part : {&shown.colour, &shown.unfinished}) {
    std::memcpy(again + size, part->bytes, part->size);
    size += part->size;
  }
  const std::size_t kept = std::min(owedSize, sizeof again - size);
  std::memcpy(again + size, owed, kept);
  owedSize = size + kept;
  std::memcpy(owed, again, owedSize);
}

[[noreturn]] void die(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);  // only if the default action somehow let the program live
}

// Stops by SIGTSTP's default action, so that the shell reports the job as stopped from the
// keyboard, and takes the signal again once continued. In an orphaned process group, which
// nothing could continue, the kernel drops the signal and the program simply goes on.
void stop() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  struct sigaction ours {};
  sigaction(SIGTSTP, &action, &ours);
  sigset_t stopOnly;
  sigemptyset(&stopOnly);
  sigaddset(&stopOnly, SIGTSTP);
  sigset_t previous;
  raise(SIGTSTP);  // held back until it is let in, here
  sigprocmask(SIG_UNBLOCK, &stopOnly, &previous);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
}

// The one place where what the handlers recorded is acted on; writeAll comes here before every
// write, so after every write that returned, whole, partial or interrupted.
void actOnSignals() {
  while (fatalSignal != 0 || stopRequested != 0) {
    if (terminalFd >= 0 && !shown.clean()) {
      oweAgain();
      cleanUp();
    }
    if (fatalSignal != 0) die(fatalSignal);
    stopRequested = 0;
    stop();
  }
}

// The draw on the terminal ends at a failed write. A terminal that has gone away (EIO) takes
// nothing more; any other gets its colours back.
void giveUpOnTerminal(int error) {
  owedSize = 0;
  if (error != EIO && !shown.clean()) cleanUp();
  shown = {};
}

// Waits until `fd` can take bytes. When the guard is on, the signals come in during the wait
// and are held back again as it ends, in one step, so that none can slip in between a look at
// what arrived and the wait; a signal ends the wait early, and the caller acts on it.
void waitForRoom(int fd) {
  pollfd ready{fd, POLLOUT, 0};
  if (fd < 0) return;  // nothing to wait for: the write says what is wrong
  if (guarding)
    ppoll(&ready, 1, nullptr, &openMask);
  else
    poll(&ready, 1, -1);
}

// Lets in, for a moment, any signal that came while held back, so that its handler records it.
void takeHeldSignals() {
  sigset_t pending;
  sigpending(&pending);
  for (std::size_t i = 0; i < std::size(guardedSignals); ++i) {
    if (caught[i] && sigismember(&pending, guardedSignals[i])) {
      sigprocmask(SIG_SETMASK, &openMask, nullptr);
      sigprocmask(SIG_SETMASK, &closedMask, nullptr);
      return;
    }
  }
}

// One write, with the signals the guard catches let in, so that they are taken as they come and
// interrupt it. One that came just before is taken as an interruption. The terminal's own
// descriptor never blocks, so there nothing can go unseen; any other may, and only the few
// instructions before its write leave room for a signal to come unseen.
ssize_t writeOnce(int fd, const char* data, std::size_t size) {
  if (!guarding) return writeCall(fd, data, size);
  sigprocmask(SIG_SETMASK, &openMask, nullptr);
  ssize_t written = -1;
  errno = EINTR;
  if (fatalSignal == 0 && stopRequested == 0) written = writeCall(fd, data, size);
  const int error = errno;
  sigprocmask(SIG_SETMASK, &closedMask, nullptr);
  errno = error;
  return written;
}

// writeAll without keeping the failure: returns 0 or the errno of the failed write.
int writeBytes(int fd, const char* data, std::size_t size) {
  const char* const end = data + size;
  const bool terminal = isTerminal(fd);
  if (terminal) fd = terminalOut();
  bool full = false;  // the last write met a full non-blocking descriptor
  for (;;) {
    if (guarding) takeHeldSignals();
    actOnSignals();
    const bool owing = terminal && owedSize != 0;
    const char* from = owing ? owed : data;
    const std::size_t left = owing ? owedSize : static_cast<std::size_t>(end - data);
    if (left == 0) return 0;
    const ssize_t written = writeOnce(fd, from, left);
    const bool wasFull = full;
    full = false;
    if (written > 0) {
      const auto count = static_cast<std::size_t>(written);
      if (terminal) advance(shown, from, count);
      if (owing) {
        owedSize -= count;
        std::memmove(owed, owed + count, owedSize);
      } else {
        data += count;
      }
    } else if (written < 0 && errno == EINTR) {
      // Nothing went out; whatever signal came is acted on at the top of the loop.
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Said to be ready, yet full again: a moment's pause, so that the loop never spins.
      if (wasFull) poll(nullptr, 0, 10);
      waitForRoom(fd);
      full = true;
    } else {
      // A write that takes nothing and gives no reason will take nothing next time either.
      const int error = written < 0 ? errno : ENOSPC;
      if (terminal) giveUpOnTerminal(error);
      return error;
    }
  }
}

// Gives the signals back their inherited actions, and then lets in any that are still held back:
// they take those actions now, as they would have without the guard.
void releaseSignals() {
  for (std::size_t i = 0; i < std::size(guardedSignals); ++i) {
    if (caught[i]) sigaction(guardedSignals[i], &inherited[i], nullptr);
    caught[i] = false;
  }
  if (guarding) sigprocmask(SIG_SETMASK, &openMask, nullptr);
  guarding = false;
}

void forgetTerminal() {
  if (nonBlockingFd >= 0) close(nonBlockingFd);
  nonBlockingFd = -1;
  terminalFd = -1;
  shown = {};
  owedSize = 0;
}

}  // namespace

bool writeAll(int fd, std::string_view bytes) {
  const int error = writeBytes(fd, bytes.data(), bytes.size());
  if (error == 0) return true;
  noteWriteError(error);
  return false;
}

void writeMessage(std::FILE* stream, std::string_view text) {
  std::fflush(stream);
  writeBytes(fileno(stream), text.data(), text.size());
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

void guardTerminal(int fd) {
  releaseSignals();
  forgetTerminal();
  fatalSignal = 0;
  stopRequested = 0;
  if (fd < 0) return;
  terminalFd = fd;
  guarding = true;
  char path[32] = "/proc/self/fd/";
  *std::to_chars(path + 14, path + sizeof path - 1, fd).ptr = '\0';
  nonBlockingFd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  sigprocmask(SIG_BLOCK, nullptr, &openMask);
  closedMask = openMask;
  // One handler at a time: of signals that arrive together, the first taken is the one recorded.
  sigset_t all;
  sigemptyset(&all);
  for (const int signal : guardedSignals) sigaddset(&all, signal);
  for (std::size_t i = 0; i < std::size(guardedSignals); ++i) {
    const int signal = guardedSignals[i];
    // Asked first, so that an ignored signal is never caught, not even for a moment.
    sigaction(signal, nullptr, &inherited[i]);
    if (inherited[i].sa_handler == SIG_IGN) continue;
    sigaddset(&closedMask, signal);
    struct sigaction action {};
    action.sa_handler = signal == SIGTSTP ? recordStop : recordFatal;
    action.sa_mask = all;
    // No SA_RESTART: a write that a signal interrupts must return, so that it can be acted on.
    action.sa_flags = 0;
    caught[i] = true;
    sigprocmask(SIG_SETMASK, &closedMask, nullptr);
    sigaction(signal, &action, nullptr);
  }
}

void letFatalSignalsIn(bool in) {
  if (!guarding) return;
  sigset_t mask = in ? openMask : closedMask;
  if (in) sigaddset(&mask, SIGTSTP);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
}

void endGuard() {
  releaseSignals();
  actOnSignals();
  forgetTerminal();
}
