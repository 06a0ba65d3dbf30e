#include "output/output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

ssize_t (*writeCall)(int, const void*, std::size_t) = ::write;

namespace {

int firstError = 0;

// What the signal handlers read. They run on the same thread as the code they interrupt, so
// signal fences are all the ordering the colour needs.
volatile std::sig_atomic_t terminalFd = -1;
volatile std::sig_atomic_t colourLength = 0;
char colour[32];
volatile std::sig_atomic_t resumed = 0;

// CAN ends an escape sequence that a signal cut short, ST a control string that a lone ESC may
// have started with whatever came next; then all colours go back to the terminal's own.
constexpr char cleanUp[] = "\030\033\\\033[0m";

constexpr int fatalSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// Async-signal-safe. A terminal that takes nothing for about a second (output stopped with
// Ctrl-S, say) gets nothing, so that a signal can always end the run.
void writeToTerminal(const char* data, std::size_t size) {
  const int fd = terminalFd;
  const int savedErrno = errno;
  for (int waits = 0; fd >= 0 && size > 0 && waits < 50;) {
    pollfd ready{fd, POLLOUT, 0};
    const int got = poll(&ready, 1, 20);
    if (got == 0) {
      ++waits;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
    const ssize_t written = ::write(fd, data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      break;
    }
  }
  errno = savedErrno;
}

void putTerminalRight() {
  writeToTerminal(cleanUp, sizeof cleanUp - 1);
}

void setHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (const int blocked : fatalSignals) sigaddset(&action.sa_mask, blocked);
  sigaddset(&action.sa_mask, SIGTSTP);
  // No SA_RESTART: a write that a stop interrupts must come back to writeAll, which knows
  // whether it cut a colour sequence short.
  action.sa_flags = 0;
  struct sigaction previous {};
  sigaction(signal, &action, &previous);
  if (previous.sa_handler == SIG_IGN) sigaction(signal, &previous, nullptr);
}

// Dies of `signal` by its default action, or stops by it, from inside its handler.
void raiseByDefault(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  raise(signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void onFatalSignal(int signal) {
  putTerminalRight();
  raiseByDefault(signal);
  _exit(128 + signal);  // only if the default action somehow let the program live
}

void onStop(int signal) {
  putTerminalRight();
  raiseByDefault(signal);
  // Continued: the next stop is ours again.
  setHandler(SIGTSTP, onStop);
  resumeAfterStop();
}

bool isFinalByte(char c) {
  return c >= 0x40 && c <= 0x7E;
}

// Where writing should go on after a stop when it had got to `at`: at the start of an escape
// sequence that the stop cut short, since the clean-up cancelled what of it had gone out.
const char* startOfCutSequence(const char* begin, const char* at) {
  const char* escape = at;
  while (escape > begin && at - escape < static_cast<std::ptrdiff_t>(sizeof colour)) {
    if (*--escape == '\033') break;
  }
  if (escape == at || *escape != '\033') return at;
  for (const char* p = escape + 2; p < at; ++p)  // past the ESC and the [
    if (isFinalByte(*p)) return at;
  return escape;
}

}  // namespace

bool writeAll(int fd, const char* data, std::size_t size, std::size_t before) {
  const char* const begin = data - before;
  const char* const end = data + size;
  resumed = 0;
  while (data < end) {
    const ssize_t written = writeCall(fd, data, static_cast<std::size_t>(end - data));
    if (written > 0) {
      data += written;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};
      poll(&ready, 1, -1);
    } else if (written < 0 && errno == EINTR) {
    } else {
      const int error = written < 0 ? errno : ENOSPC;
      // A terminal that has gone away (EIO) takes nothing more anyway.
      if (fd == terminalFd && colourLength != 0 && error != EIO) putTerminalRight();
      noteWriteError(error);
      return false;
    }
    if (resumed != 0) {
      resumed = 0;
      data = startOfCutSequence(begin, data);
    }
  }
  return true;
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

void waitUntilWritable(std::FILE* stream) {
  const int fd = fileno(stream);
  const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || (flags & O_NONBLOCK) == 0) return;
  pollfd ready{fd, POLLOUT, 0};
  while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

bool flushOutput(std::FILE* stream) {
  waitUntilWritable(stream);
  if (std::fflush(stream) == 0 && !std::ferror(stream)) return true;
  noteWriteError(errno);
  return false;
}

void guardTerminal(int fd) {
  terminalFd = fd;
  if (fd < 0) return;
  for (const int signal : fatalSignals) setHandler(signal, onFatalSignal);
  setHandler(SIGTSTP, onStop);
}

void colourInEffect(std::string_view sequence) {
  colourLength = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (sequence.empty() || sequence.size() > sizeof colour) return;
  std::memcpy(colour, sequence.data(), sequence.size());
  std::atomic_signal_fence(std::memory_order_seq_cst);
  colourLength = static_cast<std::sig_atomic_t>(sequence.size());
}

void resumeAfterStop() {
  const auto length = static_cast<std::size_t>(colourLength);
  if (length != 0) writeToTerminal(colour, length);
  resumed = 1;
}
