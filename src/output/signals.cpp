#include "output/signals.hpp"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <iterator>

namespace {

// All that the handlers share with the rest of the program: what was delivered. The first fatal
// signal is the one the program dies of.
struct Arrived {
  volatile std::sig_atomic_t fatal = 0;
  volatile std::sig_atomic_t stop = 0;       // SIGTSTP or SIGTTOU, whichever came last
  volatile std::sig_atomic_t continued = 0;  // a SIGCONT since that stop was delivered
};
Arrived arrived;

void recordFatal(int signal) {
  if (arrived.fatal == 0) arrived.fatal = signal;
}

void recordStop(int signal) {
  arrived.stop = signal;
  arrived.continued = 0;
}

void recordContinue(int) {
  arrived.continued = 1;
}

// The signals that end a program by default that a user, a timer or a limit sends; those that
// report a fault of the program itself (SIGSEGV and the like) are left alone.
constexpr int fatalSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM,
                                SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
// SIGTTOU stops a background job that writes where tostop is set: caught, its write returns,
// and the clean-up, which holds it back, still gets through.
constexpr int stopSignals[] = {SIGTSTP, SIGTTOU};
constexpr std::size_t caughtCount = std::size(fatalSignals) + std::size(stopSignals) + 1;

struct Caught {
  bool on = false;
  int signals[caughtCount];
  struct sigaction inherited[caughtCount];
  bool installed[caughtCount];
  sigset_t startMask;  // as the program was started
  sigset_t runMask;    // the same, with SIGCONT let in so that its handler sees every continue
  sigset_t heldMask;   // the same, with every caught signal held back as well
  pid_t process;       // who the program's own stop goes to
  pid_t thread;
};
Caught caught;

void setAction(int signal, void (*handler)(int), struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  // One handler at a time: of signals that arrive together, the first taken is the one recorded.
  sigemptyset(&action.sa_mask);
  for (const int other : caught.signals) sigaddset(&action.sa_mask, other);
  // No SA_RESTART: a write that a signal interrupts must return, so that it can be acted on.
  action.sa_flags = 0;
  sigaction(signal, &action, previous);
}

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

// Stops by the signal's default action, so that the shell reports the job as stopped as it
// would have been, and returns once continued; but not where a continue has come since the stop
// was delivered, which has answered it. That is looked at before the signal is held back, so
// that a stop sent after such a continue is delivered and recorded as any other; and again once
// the program's own stop is pending: a continue after that look discards it (the kernel drops
// pending stops when SIGCONT is sent), and one that came just before has it taken back here.
// The kernel also drops a pending SIGCONT when a stop is sent, so the stop is sent with tgkill
// itself, not raise, which holds every signal back while it sends: a continue that came then
// would be dropped before its handler ran. One that comes within the send itself still is; no
// call can tell of it. Sent to the thread, the program's own stop never merges with one sent from
// outside, which goes to the process and stays pending when this one is taken back. In an
// orphaned process group, which nothing could continue, the kernel drops the stop and the
// program goes on.
void stop(int signal) {
  if (arrived.continued != 0) return;
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &only, &previous);
  tgkill(caught.process, caught.thread, signal);
  if (arrived.continued != 0) {
    const timespec now{0, 0};
    sigtimedwait(&only, nullptr, &now);
  } else {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    struct sigaction ours {};
    sigaction(signal, &action, &ours);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);  // stopped here until continued
    sigaction(signal, &ours, nullptr);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

void catchSignals() {
  if (caught.on) return;
  std::size_t count = 0;
  caught.signals[count++] = SIGCONT;  // first in, last out: no moment without it being seen
  for (const int signal : stopSignals) caught.signals[count++] = signal;
  for (const int signal : fatalSignals) caught.signals[count++] = signal;
  arrived = {};
  caught.process = getpid();
  caught.thread = gettid();
  sigprocmask(SIG_BLOCK, nullptr, &caught.startMask);
  caught.runMask = caught.startMask;
  sigdelset(&caught.runMask, SIGCONT);
  caught.heldMask = caught.runMask;
  for (std::size_t i = 0; i < caughtCount; ++i) {
    const int signal = caught.signals[i];
    // Asked first, so that an ignored signal is never caught, not even for a moment. SIGCONT
    // continues the program whatever its action, so it is watched even when ignored.
    sigaction(signal, nullptr, &caught.inherited[i]);
    caught.installed[i] = signal == SIGCONT || caught.inherited[i].sa_handler != SIG_IGN;
    if (!caught.installed[i]) continue;
    if (signal != SIGCONT) sigaddset(&caught.heldMask, signal);
    setAction(signal,
              signal == SIGCONT             ? recordContinue
              : i <= std::size(stopSignals) ? recordStop
                                            : recordFatal,
              nullptr);
  }
  sigprocmask(SIG_SETMASK, &caught.runMask, nullptr);
  caught.on = true;
}

void releaseSignals(void (*beforeLeaving)()) {
  if (!caught.on) return;
  // Held back from here on, so that none comes between the last look and the actions' return.
  sigprocmask(SIG_SETMASK, &caught.heldMask, nullptr);
  for (std::size_t i = caughtCount; i-- > 1;)
    if (caught.installed[i]) sigaction(caught.signals[i], &caught.inherited[i], nullptr);
  actOnSignals(beforeLeaving);
  sigaction(SIGCONT, &caught.inherited[0], nullptr);
  caught.on = false;
  // Any that came meanwhile is delivered now, and takes its inherited action.
  sigprocmask(SIG_SETMASK, &caught.startMask, nullptr);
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
    const int signal = arrived.stop;
    arrived.stop = 0;
    stop(signal);
  }
}

bool waitUntilWritable(int fd) {
  pollfd ready{fd, POLLOUT, 0};
  if (!caught.on) {
    poll(&ready, 1, -1);
    return true;
  }
  sigprocmask(SIG_SETMASK, &caught.heldMask, nullptr);
  // The signals come in during the wait and are held back again as it ends, in one step.
  const bool quiet = !signalArrived() && ppoll(&ready, 1, nullptr, &caught.runMask) > 0;
  sigprocmask(SIG_SETMASK, &caught.runMask, nullptr);
  return quiet && !signalArrived();
}
