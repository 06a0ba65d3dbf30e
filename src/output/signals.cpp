#include "output/signals.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

namespace {

// All that the handlers share with the rest of the program: what was delivered. The first fatal
// signal is the one the program dies of.
struct Arrived {
  volatile std::sig_atomic_t fatal = 0;
  volatile std::sig_atomic_t stop = 0;
};
Arrived arrived;

void recordFatal(int signal) {
  if (arrived.fatal == 0) arrived.fatal = signal;
}

void recordStop(int) {
  arrived.stop = 1;
}

constexpr int caughtSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP};
constexpr std::size_t caughtCount = std::size(caughtSignals);

struct Caught {
  bool on = false;
  struct sigaction inherited[caughtCount];
  bool installed[caughtCount];
  sigset_t startMask;  // as the program was started
  sigset_t heldMask;   // the same, with every caught signal held back as well
};
Caught caught;

[[noreturn]] void die(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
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
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  sigset_t previous;
  raise(SIGTSTP);  // held back until it is let in, here
  sigprocmask(SIG_UNBLOCK, &only, &previous);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
}

}  // namespace

void catchSignals() {
  if (caught.on) return;
  arrived = {};
  sigprocmask(SIG_BLOCK, nullptr, &caught.startMask);
  caught.heldMask = caught.startMask;
  // One handler at a time: of signals that arrive together, the first taken is the one recorded.
  sigset_t all;
  sigemptyset(&all);
  for (const int signal : caughtSignals) sigaddset(&all, signal);
  caught.on = true;
  for (std::size_t i = 0; i < caughtCount; ++i) {
    const int signal = caughtSignals[i];
    // Asked first, so that an ignored signal is never caught, not even for a moment.
    sigaction(signal, nullptr, &caught.inherited[i]);
    caught.installed[i] = caught.inherited[i].sa_handler != SIG_IGN;
    if (!caught.installed[i]) continue;
    sigaddset(&caught.heldMask, signal);
    struct sigaction action {};
    action.sa_handler = signal == SIGTSTP ? recordStop : recordFatal;
    action.sa_mask = all;
    // No SA_RESTART: a write that a signal interrupts must return, so that it can be acted on.
    action.sa_flags = 0;
    sigprocmask(SIG_SETMASK, &caught.heldMask, nullptr);
    sigaction(signal, &action, nullptr);
  }
}

void releaseSignals(void (*beforeLeaving)()) {
  if (!caught.on) return;
  for (std::size_t i = 0; i < caughtCount; ++i)
    if (caught.installed[i]) sigaction(caughtSignals[i], &caught.inherited[i], nullptr);
  caught.on = false;
  // Any still held back takes its inherited action now, as it would have without the guard.
  sigprocmask(SIG_SETMASK, &caught.startMask, nullptr);
  actOnSignals(beforeLeaving);
}

bool catchingSignals() {
  return caught.on;
}

bool signalArrived() {
  return arrived.fatal != 0 || arrived.stop != 0;
}

void actOnSignals(void (*beforeLeaving)()) {
  while (signalArrived()) {
    beforeLeaving();
    if (arrived.fatal != 0) die(arrived.fatal);
    arrived.stop = 0;
    stop();
  }
}

void takeHeldSignals() {
  if (!caught.on) return;
  sigset_t pending;
  sigpending(&pending);
  for (std::size_t i = 0; i < caughtCount; ++i) {
    if (caught.installed[i] && sigismember(&pending, caughtSignals[i])) {
      sigprocmask(SIG_SETMASK, &caught.startMask, nullptr);
      sigprocmask(SIG_SETMASK, &caught.heldMask, nullptr);
      return;
    }
  }
}

ssize_t writeWithSignalsIn(ssize_t (*write)(int, const void*, std::size_t), int fd,
                           const void* data, std::size_t size) {
  if (!caught.on) return write(fd, data, size);
  sigprocmask(SIG_SETMASK, &caught.startMask, nullptr);
  ssize_t written = -1;
  errno = EINTR;
  if (!signalArrived()) written = write(fd, data, size);
  const int error = errno;
  sigprocmask(SIG_SETMASK, &caught.heldMask, nullptr);
  errno = error;
  return written;
}

void waitUntilWritable(int fd) {
  pollfd ready{fd, POLLOUT, 0};
  if (caught.on)
    ppoll(&ready, 1, nullptr, &caught.startMask);
  else
    poll(&ready, 1, -1);
}
