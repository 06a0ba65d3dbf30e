#include "output/signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <iterator>

namespace {

// All that the handlers share with the rest of the program: what was delivered. The first fatal
// signal is the one the program dies of.
struct Arrived {
  volatile std::sig_atomic_t fatal = 0;
  volatile std::sig_atomic_t backgroundWrite = 0;  // a SIGTTOU
  volatile std::sig_atomic_t alarmCaught = 0;      // set before any handler can run
};
Arrived arrived;

void record(int signal) {
  if (signal == SIGTTOU) {
    arrived.backgroundWrite = 1;
  } else if (arrived.fatal == 0) {
    arrived.fatal = signal;
    // A fatal signal that comes after the wait for room and just before a write to a blocking
    // descriptor (the terminal, where it cannot be opened again non-blocking, or a full
    // standard error) does not interrupt it, and the write waits as long as the output takes
    // nothing. SIGALRM, caught as well, interrupts it a second later. The program is going to
    // die of the first signal, so an alarm it inherited is no loss.
    if (arrived.alarmCaught != 0) alarm(1);
  }
}

// The signals that end a program by default that a user, a timer, a limit or another program
// sends; those that report a fault of the program itself (SIGSEGV and the like) are left alone.
// SIGTTOU stops a background job that writes where tostop is set; it cannot be blocked, for a
// writer that blocks it is let through, so it is caught: the write returns, and the clean-up,
// which blocks it, still gets through.
constexpr int caughtSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGALRM, SIGVTALRM,
                                 SIGPROF, SIGXCPU, SIGXFSZ,   SIGPIPE, SIGIO,   SIGUSR1,
                                 SIGUSR2, SIGPWR,  SIGSTKFLT, SIGTTOU};
constexpr std::size_t caughtCount = std::size(caughtSignals);

struct Caught {
  bool on = false;
  bool stops = false;  // SIGTSTP is blocked, and carried out at the safe points
  int stopFd = -1;     // a signalfd for SIGTSTP, made at the first wait, never read
  bool ttouByDefault = false;
  struct sigaction ours;
  struct sigaction inherited[caughtCount];
  bool installed[caughtCount];
  sigset_t startMask;    // as the program was started
  sigset_t runMask;      // the same, with SIGTSTP blocked
  sigset_t blockedMask;  // the same, with every caught signal blocked as well
};
Caught caught;

bool installed(int signal) {
  for (std::size_t i = 0; i < caughtCount; ++i)
    if (caughtSignals[i] == signal) return caught.installed[i];
  return false;
}

void setDefault(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

[[noreturn]] void die(int signal) {
  setDefault(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);  // only if the default action somehow let the program live
}

bool stopPending() {
  if (!caught.stops) return false;
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGTSTP) == 1;
}

bool signalArrived() {
  return arrived.fatal != 0 || arrived.backgroundWrite != 0 || stopPending();
}

// The stop that came from outside is carried out by the kernel itself: SIGTSTP has had its
// default action all along, so unblocking it stops the program here, and nothing is lost. A
// SIGCONT that came since has removed the pending stop, so the program does not stop at all;
// in an orphaned process group, which nothing could continue, the kernel drops the stop.
void stopByTheKernel() {
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);  // stopped here until continued
  sigprocmask(SIG_BLOCK, &only, nullptr);
}

// A SIGTTOU was caught, not carried out. Rather than sending itself a stop, which would throw
// away a SIGCONT that comes at that moment, the program writes once more with SIGTTOU's
// default action: a background job that tostop still refuses is then stopped by the kernel at
// that write, and one brought to the foreground meanwhile just writes.
void leaveStopToNextWrite() {
  if (!installed(SIGTTOU)) return;
  setDefault(SIGTTOU);
  caught.ttouByDefault = true;
}

// A signalfd for SIGTSTP in the wait's poll set, so that Ctrl-Z ends a wait; it is only polled,
// never read, so that the stop stays pending for the kernel to carry out. Made at the first
// wait, which many runs never reach; a descriptor above 2, so that it never stands in for a
// closed standard stream.
int stopDescriptor() {
  if (!caught.stops || caught.stopFd >= 0) return caught.stopFd;
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  int fd = signalfd(-1, &only, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd >= 0 && fd <= 2) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    fd = moved;
  }
  caught.stopFd = fd;
  return fd;
}

void actOn(void (*beforeLeaving)(), bool releasing) {
  for (;;) {
    const bool stop = stopPending();
    if (arrived.fatal == 0 && arrived.backgroundWrite == 0 && !stop) return;
    beforeLeaving();
    if (arrived.fatal != 0) die(arrived.fatal);
    if (stop) {
      stopByTheKernel();
    } else {
      arrived.backgroundWrite = 0;
      if (!releasing) leaveStopToNextWrite();  // with nothing more to write, nothing stops
    }
  }
}

}  // namespace

void catchSignals() {
  if (caught.on) return;
  arrived = {};
  sigset_t all;
  sigemptyset(&all);
  for (const int signal : caughtSignals) sigaddset(&all, signal);
  sigaddset(&all, SIGTSTP);
  // Blocked while the handlers go in, so that none is delivered to a handler put in place only
  // to find that the signal was ignored.
  sigprocmask(SIG_BLOCK, &all, &caught.startMask);
  caught.ours = {};
  caught.ours.sa_handler = record;
  // One handler at a time: of signals that arrive together, the first taken is the one recorded.
  caught.ours.sa_mask = all;
  // No SA_RESTART: a write that a signal interrupts must return, so that it can be acted on.
  caught.ours.sa_flags = 0;
  caught.blockedMask = caught.startMask;
  for (std::size_t i = 0; i < caughtCount; ++i) {
    const int signal = caughtSignals[i];
    caught.installed[i] = false;
    if (sigismember(&caught.startMask, signal) == 1) continue;  // blocked, and stays so
    sigaction(signal, &caught.ours, &caught.inherited[i]);
    // Put back at once for a signal found ignored; setting SIG_IGN also discards one that came
    // meanwhile, blocked, so that it is never acted on.
    if (caught.inherited[i].sa_handler == SIG_IGN) {
      sigaction(signal, &caught.inherited[i], nullptr);
      continue;
    }
    caught.installed[i] = true;
    sigaddset(&caught.blockedMask, signal);
  }
  struct sigaction stop {};
  caught.stops = sigismember(&caught.startMask, SIGTSTP) == 0 &&
                 sigaction(SIGTSTP, nullptr, &stop) == 0 && stop.sa_handler == SIG_DFL;
  caught.runMask = caught.startMask;
  if (caught.stops) {
    sigaddset(&caught.runMask, SIGTSTP);
    sigaddset(&caught.blockedMask, SIGTSTP);
  }
  arrived.alarmCaught = installed(SIGALRM) ? 1 : 0;
  caught.ttouByDefault = false;
  caught.stopFd = -1;
  caught.on = true;
  sigprocmask(SIG_SETMASK, &caught.runMask, nullptr);
}

void releaseSignals(void (*beforeLeaving)()) {
  if (!caught.on) return;
  // Blocked from here on, so that none comes between the last look and the actions' return.
  sigprocmask(SIG_SETMASK, &caught.blockedMask, nullptr);
  caught.ttouByDefault = false;
  for (std::size_t i = 0; i < caughtCount; ++i)
    if (caught.installed[i]) sigaction(caughtSignals[i], &caught.inherited[i], nullptr);
  actOn(beforeLeaving, true);
  if (caught.stopFd >= 0) close(caught.stopFd);
  caught.stopFd = -1;
  caught.stops = false;
  caught.on = false;
  // Any that came meanwhile is delivered now, and takes its inherited action.
  sigprocmask(SIG_SETMASK, &caught.startMask, nullptr);
}

bool catchingSignals() {
  return caught.on;
}

void actOnSignals(void (*beforeLeaving)()) {
  if (caught.on) actOn(beforeLeaving, false);
}

void restoreStopHandler() {
  if (!caught.ttouByDefault) return;
  caught.ttouByDefault = false;
  sigaction(SIGTTOU, &caught.ours, nullptr);
}

bool waitUntilWritable(int fd) {
  pollfd ready[2] = {{fd, POLLOUT, 0}, {-1, POLLIN, 0}};
  if (!caught.on) {
    poll(ready, 1, -1);
    return true;
  }
  ready[1].fd = stopDescriptor();
  sigprocmask(SIG_SETMASK, &caught.blockedMask, nullptr);
  // The caught signals come in during the wait and are blocked again as it ends, in one step;
  // a stop, which stays blocked, ends it through its signalfd.
  const bool quiet =
      !signalArrived() && ppoll(ready, 2, nullptr, &caught.runMask) > 0 && ready[0].revents != 0;
  sigprocmask(SIG_SETMASK, &caught.runMask, nullptr);
  return quiet && !signalArrived();
}
