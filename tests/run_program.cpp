#include "run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace {

// Fills a non-blocking descriptor until it takes no more; returns how many bytes that took.
std::size_t fillUp(int fd) {
  const std::string junk(4096, 'x');
  std::size_t total = 0;
  for (const std::size_t piece : {junk.size(), std::size_t{1}}) {
    for (ssize_t written; (written = write(fd, junk.data(), piece)) > 0;)
      total += static_cast<std::size_t>(written);
  }
  return total;
}

// Takes the filler off the front of what was read, if it is all there.
void dropFiller(std::string& bytes, std::size_t size) {
  if (bytes.size() >= size && bytes.find_first_not_of('x') >= size) bytes.erase(0, size);
}

std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> result;
  for (std::string& word : words) result.push_back(word.data());
  result.push_back(nullptr);
  return result;
}

std::vector<std::string> childEnvironment(const Launch& launch) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (!text.starts_with("COLUMNS=") && !text.starts_with("LINES=")) result.emplace_back(text);
  }
  result.insert(result.end(), launch.environment.begin(), launch.environment.end());
  return result;
}

// Gives standard output the terminal `given` through /dev/tty, in a session whose controlling
// terminal it is, and runs the program in a session of its own whose controlling terminal is
// `own`; this process stays behind, and ends as the program does.
int ttyOfAnotherSession(int given, int own) {
  setsid();
  ioctl(given, TIOCSCTTY, 0);
  const int tty = open("/dev/tty", O_WRONLY | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(own, TIOCSCTTY, 0);
    return tty;
  }
  // The hang-up that closing the terminal's master sends its session leader is not the program's.
  signal(SIGHUP, SIG_IGN);
  for (int fd = 0; fd < 64; ++fd) close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

[[noreturn]] void startChild(const Launch& launch, int stdoutFd, int stderrFd, int ownTerminal,
                             const std::function<void()>& body) {
  if (launch.output == Output::ttyOfAnotherSession)
    stdoutFd = ttyOfAnotherSession(stdoutFd, ownTerminal);
  if (launch.output == Output::devTty) {
    setsid();
    ioctl(stdoutFd, TIOCSCTTY, 0);
    stdoutFd = open("/dev/tty", O_WRONLY | O_CLOEXEC);
  }
  // A process group of its own, which a stop really stops: the kernel drops SIGTSTP for a group
  // that is orphaned, as the test's own may be when it runs detached from any terminal.
  setpgid(0, 0);
  // First of all, so that a signal sent once the descriptors above 2 are closed finds it ignored:
  // the actions a user's shell gives, for a test run in the background may inherit some ignored.
  for (const int caught : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                           SIGTSTP, SIGTTOU, SIGCONT, SIGPIPE, SIGXFSZ})
    signal(caught, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (launch.ignoredSignal != 0) signal(launch.ignoredSignal, SIG_IGN);
  if (launch.blockedSignal != 0) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, launch.blockedSignal);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
  }
  // A mount namespace of its own, with nothing on /proc; a test asks first whether one can be had.
  if (launch.noProc && (unshare(CLONE_NEWNS) != 0 ||
                        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                        mount("none", "/proc", "tmpfs", 0, nullptr) != 0))
    _exit(125);
  const int devNull = open("/dev/null", O_RDONLY);
  dup2(devNull, 0);
  if (stdoutFd >= 0)
    dup2(stdoutFd, 1);
  else
    close(1);
  dup2(launch.errorsToOutput ? 1 : stderrFd, 2);
  if (launch.errorsClosed) close(2);
  if (launch.inputClosed) close(0);
  for (int fd = 3; fd < 64; ++fd) close(fd);
  const rlimit noCore{0, 0};  // SIGQUIT would dump one into the build tree
  setrlimit(RLIMIT_CORE, &noCore);
  if (launch.output == Output::smallFile) {
    const rlimit limit{static_cast<rlim_t>(launch.fileLimit),
                       static_cast<rlim_t>(launch.fileLimit)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  body();
  _exit(127);
}

// A pseudo-terminal of the launch's size, in raw mode so that bytes arrive unchanged.
void rawTerminal(const Launch& launch, int& master, int& slave) {
  winsize size{};
  size.ws_col = launch.columns;
  size.ws_row = launch.rows;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) std::abort();
  termios mode{};
  tcgetattr(slave, &mode);
  cfmakeraw(&mode);
  tcsetattr(slave, TCSANOW, &mode);
}

}  // namespace

Outcome runTermflag(const Launch& launch) {
  return runInChild(launch, [&launch] {
    std::vector<std::string> argv{launch.argv0};
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> env = childEnvironment(launch);
    execve(TERMFLAG_EXE, pointers(argv).data(), pointers(env).data());
  });
}

Outcome runInChild(const Launch& launch, const std::function<void()>& body) {
  int errPipe[2];
  if (pipe(errPipe) != 0) std::abort();
  int readFd = -1;       // where the parent reads standard output from
  int childFd = -1;      // what the child gets as standard output
  int fileFd = -1;       // a file, read back from the start once the program is done
  int masterCopy = -1;   // a master that the program is given, held open here too
  int ownMaster = -1;    // the master of the program's own controlling terminal, and
  int ownTerminal = -1;  // that terminal, where it is another than its standard output
  switch (launch.output) {
    case Output::terminal:
    case Output::hungUp:
    case Output::ptyMaster:
    case Output::readOnly:
    case Output::ttyOfAnotherSession:
    case Output::devTty: {
      int master = -1;
      int slave = -1;
      rawTerminal(launch, master, slave);
      readFd = master;
      childFd = slave;
      if (launch.output == Output::hungUp) {
        close(readFd);
        readFd = -1;
      } else if (launch.output == Output::ptyMaster) {
        // Kept open, so that the program's exit does not hang the terminal up, which would
        // throw away what it has not yet been read of it.
        masterCopy = dup(master);
        std::swap(readFd, childFd);
      } else if (launch.output == Output::readOnly) {
        char name[64];
        if (ptsname_r(master, name, sizeof name) != 0) std::abort();
        close(childFd);
        childFd = open(name, O_RDONLY | O_NOCTTY);
      } else if (launch.output == Output::ttyOfAnotherSession) {
        rawTerminal(launch, ownMaster, ownTerminal);
      }
      break;
    }
    case Output::pipe:
    case Output::pipeHead:
    case Output::brokenPipe: {
      int fds[2];
      if (pipe(fds) != 0) std::abort();
      readFd = fds[0];
      childFd = fds[1];
      if (launch.output == Output::brokenPipe) {
        close(readFd);
        readFd = -1;
      }
      break;
    }
    case Output::devFull:
      childFd = open("/dev/full", O_WRONLY);
      break;
    case Output::closed:
      break;
    case Output::smallFile: {
      char name[] = "/tmp/termflag-test-XXXXXX";
      childFd = mkstemp(name);
      unlink(name);
      fileFd = dup(childFd);
      break;
    }
  }

  // Left so by some earlier program: the writer meets EAGAIN as soon as the reader falls behind.
  const bool slowReader = launch.nonBlocking || launch.fullAtStart;
  if (slowReader) fcntl(childFd, F_SETFL, fcntl(childFd, F_GETFL) | O_NONBLOCK);
  const std::size_t outFiller = launch.fullAtStart ? fillUp(childFd) : 0;
  std::size_t errFiller = 0;
  if (launch.errorsFullAtStart) {
    fcntl(errPipe[1], F_SETFL, fcntl(errPipe[1], F_GETFL) | O_NONBLOCK);
    errFiller = fillUp(errPipe[1]);
    if (launch.errorsBlock) fcntl(errPipe[1], F_SETFL, fcntl(errPipe[1], F_GETFL) & ~O_NONBLOCK);
  }
  // Kept to stop the terminal's output with, before the signals.
  const int terminalFd = launch.suspendFirst ? dup(childFd) : -1;
  int suspended = launch.suspendedAtStart ? dup(childFd) : -1;
  if (suspended >= 0) tcflow(suspended, TCOOFF);
  // Its end closes when the child closes its descriptors, by then ignoring what it should.
  int started[2];
  if (pipe(started) != 0) std::abort();
  std::fflush(nullptr);  // or the child would write again what the test's streams hold
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) startChild(launch, childFd, errPipe[1], ownTerminal, body);
  close(errPipe[1]);
  if (childFd >= 0) close(childFd);
  if (ownTerminal >= 0) close(ownTerminal);
  close(started[1]);
  std::atomic<bool> ended = false;
  std::thread flood;
  if (launch.floodSignal != 0) {
    char byte;
    while (read(started[0], &byte, 1) < 0 && errno == EINTR) {
    }
    flood = std::thread([&] {
      while (!ended) kill(pid, launch.floodSignal);
    });
  }

  Outcome outcome;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(launch.hangSeconds);
  const auto delay = std::chrono::milliseconds(launch.readerDelayMs);
  // When each stream starts being read: a slow reader or a full pipe waits a little, and a
  // full standard error is read only once the signals have had their effect.
  Clock::time_point readFrom[2] = {slowReader ? start + delay : start,
                                   launch.errorsFullAtStart ? start + delay : start};
  if (launch.errorsFullAtStart && !launch.signals.empty()) readFrom[1] = Clock::time_point::max();
  int fds[2] = {readFd, errPipe[0]};
  bool signalled = false;
  auto lastRead = start;
  bool reaped = false;
  int status = 0;
  rusage usage{};
  while (fds[0] >= 0 || fds[1] >= 0) {
    const auto now = Clock::now();
    pollfd ready[2];
    for (int i = 0; i < 2; ++i) ready[i] = {now >= readFrom[i] ? fds[i] : -1, POLLIN, 0};
    if (poll(ready, 2, 10) < 0 && errno != EINTR) break;
    if (now > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    if (launch.continueStops && !reaped) {
      const pid_t got = wait4(pid, &status, WNOHANG | WUNTRACED, &usage);
      if (got == pid && WIFSTOPPED(status)) {
        ++outcome.stops;
        if (suspended >= 0) {
          tcflow(suspended, TCOON);
          close(suspended);
          suspended = -1;
        }
        for (const int signal : launch.signalsWhileStopped) kill(pid, signal);
        kill(pid, SIGCONT);
      } else if (got == pid) {
        reaped = true;
      }
    }
    if (!signalled && launch.signalAfterMs != 0 &&
        now >= start + std::chrono::milliseconds(launch.signalAfterMs)) {
      for (const int signal : launch.signals) kill(pid, signal);
      if (launch.signalWith) launch.signalWith(pid);
      signalled = true;
      if (launch.errorsFullAtStart) readFrom[1] = Clock::now() + delay;
    }
    // A master held open here gives no end of file: once the program has gone (its standard
    // error has closed) and a moment has passed with nothing more to read, that is the end.
    if (masterCopy >= 0 && fds[1] < 0 && fds[0] >= 0 &&
        now - lastRead > std::chrono::milliseconds(200)) {
      close(fds[0]);
      fds[0] = -1;
    }
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      if (ready[i].fd < 0 || ready[i].revents == 0) continue;
      std::string& into = i == 0 ? outcome.out : outcome.err;
      std::size_t want = sizeof buffer;
      if (i == 0 && launch.nonBlocking) {  // a slow reader: a little at a time
        want = 1024;
        usleep(200);
      }
      if (i == 0 && launch.output == Output::pipeHead)
        want = std::min(want, launch.headBytes - outcome.out.size());
      const ssize_t got = want == 0 ? 0 : read(fds[i], buffer, want);
      if (got > 0) into.append(buffer, static_cast<std::size_t>(got));
      if (got > 0) lastRead = Clock::now();
      if (i == 0 && !signalled && launch.signalAfter != 0 &&
          outcome.out.size() >= launch.signalAfter + outFiller) {
        if (terminalFd >= 0) {
          tcflow(terminalFd, TCOOFF);
          close(terminalFd);
          usleep(200 * 1000);  // long enough for the program to block on the stopped terminal
        }
        for (const int signal : launch.signals) kill(pid, signal);
        if (launch.signalWith) launch.signalWith(pid);
        signalled = true;
        if (launch.errorsFullAtStart) readFrom[1] = Clock::now() + delay;
      }
      // End of file, or EIO once a pseudo-terminal's last writer has gone.
      const bool done = got <= 0 || (i == 0 && launch.output == Output::pipeHead &&
                                     outcome.out.size() >= launch.headBytes);
      if (done) {
        close(fds[i]);
        fds[i] = -1;
      }
    }
  }
  for (const int fd : fds)
    if (fd >= 0) close(fd);
  if (suspended >= 0) close(suspended);
  if (masterCopy >= 0) close(masterCopy);
  close(started[0]);
  ended = true;  // before the child is reaped, so that its pid cannot have been reused
  if (flood.joinable()) flood.join();
  if (!reaped) wait4(pid, &status, 0, &usage);
  dropFiller(outcome.out, outFiller);
  dropFiller(outcome.err, errFiller);
  outcome.pageFaults = usage.ru_minflt;
  outcome.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (ownMaster >= 0) {
    char buffer[4096];
    fcntl(ownMaster, F_SETFL, fcntl(ownMaster, F_GETFL) | O_NONBLOCK);
    for (ssize_t got; (got = read(ownMaster, buffer, sizeof buffer)) > 0;)
      outcome.elsewhere.append(buffer, static_cast<std::size_t>(got));
    close(ownMaster);
  }
  if (fileFd >= 0) {
    char buffer[65536];
    for (off_t at = 0;;) {
      const ssize_t got = pread(fileFd, buffer, sizeof buffer, at);
      if (got <= 0) break;
      outcome.out.append(buffer, static_cast<std::size_t>(got));
      at += got;
    }
    close(fileFd);
  }
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
#ifdef TERMFLAG_UNDER_QEMU
  // qemu-user, running a cross build, announces a death by a signal that dumps core on the
  // program's standard error even when no core is written: the emulator's line, not termflag's.
  const std::size_t note = outcome.err.rfind("qemu: uncaught target signal ");
  if (outcome.signal != 0 && note != std::string::npos &&
      (note == 0 || outcome.err[note - 1] == '\n') &&
      outcome.err.find('\n', note) + 1 == outcome.err.size())
    outcome.err.erase(note);
#endif
  return outcome;
}
