#include "run_program.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Ends the calling test before anything is run, with `why` as its result: gtest takes an
// AssertionException for a result already recorded, and goes on with the next test.
[[noreturn]] void endTest(testing::TestPartResult::Type type, const std::string& why) {
  if (type == testing::TestPartResult::kSkip)
    [&why] { GTEST_SKIP() << why; }();
  else
    [&why] { GTEST_FAIL() << why; }();
  throw testing::AssertionException(testing::TestPartResult(type, __FILE__, __LINE__, why.c_str()));
}

[[noreturn]] void setUpFailed(const char* call) {
  endTest(testing::TestPartResult::kFatalFailure, std::string(call) + ": " + std::strerror(errno));
}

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

void setNonBlocking(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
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

// The descriptors of one run: the child's standard output and error, and what this side keeps
// of them. Whatever is still open when it goes is closed, a set-up cut short included.
struct Plumbing {
  int childOut = -1;     // what the child gets as standard output
  int childErr = -1;     // and as standard error
  int readOut = -1;      // where standard output is read from
  int readErr = -1;      // and standard error
  int file = -1;         // a file, read back from the start once the program is done
  int masterCopy = -1;   // a master that the program is given, held open here too
  int keptMaster = -1;   // a master read to its end, closed only once the program is reaped
  int ownMaster = -1;    // the master of the program's own controlling terminal, and
  int ownTerminal = -1;  // that terminal, where it is another than its standard output
  int toStop = -1;       // the terminal, kept to stop its output with before the signals
  int suspended = -1;    // the terminal, its output stopped until the program first stops
  int startedRead = -1;  // ends when the child has closed its descriptors above 2
  int startedWrite = -1;
  std::size_t outFiller = 0;  // bytes put in before the start, taken off what is read
  std::size_t errFiller = 0;

  Plumbing() = default;
  Plumbing(const Plumbing&) = delete;
  Plumbing& operator=(const Plumbing&) = delete;
  ~Plumbing() {
    for (int* fd : {&childOut, &childErr, &readOut, &readErr, &file, &masterCopy, &keptMaster,
                    &ownMaster, &ownTerminal, &toStop, &suspended, &startedRead, &startedWrite})
      closeFd(*fd);
  }
};

// A pseudo-terminal of the launch's size, in raw mode so that bytes arrive unchanged. Where none
// can be had the test is skipped, unless this run has used up its own descriptors or memory.
void rawTerminal(const Launch& launch, int& master, int& slave) {
  winsize size{};
  size.ws_col = launch.columns;
  size.ws_row = launch.rows;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) setUpFailed("openpty");
    endTest(testing::TestPartResult::kSkip,
            std::string("no pseudo-terminal to be had (is /dev/pts mounted?): openpty: ") +
                std::strerror(errno));
  }
  termios mode{};
  tcgetattr(slave, &mode);
  cfmakeraw(&mode);
  tcsetattr(slave, TCSANOW, &mode);
}

void terminalOutput(const Launch& launch, Plumbing& io) {
  rawTerminal(launch, io.readOut, io.childOut);
}

void hungUpOutput(const Launch& launch, Plumbing& io) {
  rawTerminal(launch, io.readOut, io.childOut);
  closeFd(io.readOut);
}

void ptyMasterOutput(const Launch& launch, Plumbing& io) {
  rawTerminal(launch, io.childOut, io.readOut);
  // Kept open, so that the program's exit does not hang the terminal up, which would throw away
  // what has not yet been read of it.
  io.masterCopy = dup(io.childOut);
}

void readOnlyOutput(const Launch& launch, Plumbing& io) {
  rawTerminal(launch, io.readOut, io.childOut);
  char name[64];
  if (ptsname_r(io.readOut, name, sizeof name) != 0) setUpFailed("ptsname_r");
  closeFd(io.childOut);
  io.childOut = open(name, O_RDONLY | O_NOCTTY);
}

void anotherSessionOutput(const Launch& launch, Plumbing& io) {
  rawTerminal(launch, io.readOut, io.childOut);
  rawTerminal(launch, io.ownMaster, io.ownTerminal);
}

void pipeOutput(const Launch&, Plumbing& io) {
  int fds[2];
  if (pipe(fds) != 0) setUpFailed("pipe");
  io.readOut = fds[0];
  io.childOut = fds[1];
}

void brokenPipeOutput(const Launch& launch, Plumbing& io) {
  pipeOutput(launch, io);
  closeFd(io.readOut);
}

void devFullOutput(const Launch&, Plumbing& io) {
  io.childOut = open("/dev/full", O_WRONLY);
  if (io.childOut < 0) setUpFailed("/dev/full");
}

void closedOutput(const Launch&, Plumbing&) {}

void smallFileOutput(const Launch&, Plumbing& io) {
  char name[] = "/tmp/termflag-test-XXXXXX";
  io.childOut = mkstemp(name);
  if (io.childOut < 0) setUpFailed("mkstemp");
  unlink(name);
  io.file = dup(io.childOut);
}

using SetUp = void (*)(const Launch&, Plumbing&);

SetUp setUpFor(Output output) {
  switch (output) {
    case Output::terminal:
      return terminalOutput;
    case Output::hungUp:
      return hungUpOutput;
    case Output::ptyMaster:
      return ptyMasterOutput;
    case Output::readOnly:
      return readOnlyOutput;
    case Output::ttyOfAnotherSession:
      return anotherSessionOutput;
    case Output::devTty:
      return terminalOutput;
    case Output::pipe:
    case Output::pipeHead:
      return pipeOutput;
    case Output::brokenPipe:
      return brokenPipeOutput;
    case Output::devFull:
      return devFullOutput;
    case Output::closed:
      return closedOutput;
    case Output::smallFile:
      return smallFileOutput;
  }
  return terminalOutput;
}

// Standard error, and what is done to both streams before the start: left non-blocking by some
// earlier program, already full, or the terminal's output stopped.
void setUpStreams(const Launch& launch, Plumbing& io) {
  int errors[2];
  if (pipe(errors) != 0) setUpFailed("pipe");
  io.readErr = errors[0];
  io.childErr = errors[1];
  // The writer meets EAGAIN as soon as the reader falls behind.
  if (launch.nonBlocking || launch.fullAtStart) setNonBlocking(io.childOut, true);
  if (launch.fullAtStart) io.outFiller = fillUp(io.childOut);
  if (launch.errorsFullAtStart) {
    setNonBlocking(io.childErr, true);
    io.errFiller = fillUp(io.childErr);
    if (launch.errorsBlock) setNonBlocking(io.childErr, false);
  }
  if (launch.suspendFirst) io.toStop = dup(io.childOut);
  if (launch.suspendedAtStart) {
    io.suspended = dup(io.childOut);
    tcflow(io.suspended, TCOOFF);
  }
  // Its end closes when the child closes its descriptors, by then ignoring what it should.
  int started[2];
  if (pipe(started) != 0) setUpFailed("pipe");
  io.startedRead = started[0];
  io.startedWrite = started[1];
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

// Every action back to its default and nothing blocked, as a user's shell starts a program (a
// test run in the background may inherit some signals ignored); then what the launch asks for.
void resetSignals(const Launch& launch) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's own, which report a fault in a child's code with where it happened.
    if (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE) continue;
#endif
    sigaction(signal, &byDefault, nullptr);  // refused for SIGKILL, SIGSTOP and the C library's
  }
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
}

// Descriptors 0 to 2 as the launch says, and none above them.
void setDescriptors(const Launch& launch, int stdoutFd, int stderrFd) {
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
}

[[noreturn]] void startChild(const Launch& launch, const Plumbing& io,
                             const std::function<void()>& body) {
  int stdoutFd = io.childOut;
  if (launch.output == Output::ttyOfAnotherSession)
    stdoutFd = ttyOfAnotherSession(stdoutFd, io.ownTerminal);
  if (launch.output == Output::devTty) {
    setsid();
    ioctl(stdoutFd, TIOCSCTTY, 0);
    stdoutFd = open("/dev/tty", O_WRONLY | O_CLOEXEC);
  }
  // A process group of its own, which a stop really stops: the kernel drops SIGTSTP for a group
  // that is orphaned, as the test's own may be when it runs detached from any terminal.
  setpgid(0, 0);
  // Before the descriptors above 2 close, so that a signal sent from then on finds the actions set.
  resetSignals(launch);
  // A mount namespace of its own, with nothing on /proc; a test asks first whether one can be had.
  if (launch.noProc && (unshare(CLONE_NEWNS) != 0 ||
                        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                        mount("none", "/proc", "tmpfs", 0, nullptr) != 0))
    _exit(125);
  setDescriptors(launch, stdoutFd, io.childErr);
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

// Everything a non-blocking descriptor has to give now.
void readWhatIsThere(int fd, std::string& into) {
  char buffer[4096];
  setNonBlocking(fd, true);
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
    into.append(buffer, static_cast<std::size_t>(got));
}

// A file, from its start, whatever its offset.
void readFile(int fd, std::string& into) {
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, buffer, sizeof buffer, at);
    if (got <= 0) break;
    into.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
}

// A child being run: its streams read to their end, the launch's signals sent, its stops
// continued, and then the child reaped.
class Run {
 public:
  Run(const Launch& launch, Plumbing& io, pid_t pid)
      : launch_(launch),
        io_(io),
        pid_(pid),
        delay_(std::chrono::milliseconds(launch.readerDelayMs)),
        deadline_(start_ + std::chrono::seconds(launch.hangSeconds)),
        streams_{io.readOut, io.readErr} {
    io.readOut = io.readErr = -1;
    // When each stream starts being read: a slow reader or a full pipe waits a little, and a
    // full standard error is read only once the signals have had their effect.
    readFrom_[0] = launch.nonBlocking || launch.fullAtStart ? start_ + delay_ : start_;
    readFrom_[1] = launch.errorsFullAtStart ? start_ + delay_ : start_;
    if (launch.errorsFullAtStart && !launch.signals.empty())
      readFrom_[1] = Clock::time_point::max();
  }

  void startFlood() {
    if (launch_.floodSignal == 0) return;
    char byte;
    while (read(io_.startedRead, &byte, 1) < 0 && errno == EINTR) {
    }
    flood_ = std::thread([this] {
      while (!ended_) kill(pid_, launch_.floodSignal);
    });
  }

  void readToTheEnd() {
    while (streams_[0] >= 0 || streams_[1] >= 0) {
      const auto now = Clock::now();
      pollfd ready[2];
      for (int i = 0; i < 2; ++i) ready[i] = {now >= readFrom_[i] ? streams_[i] : -1, POLLIN, 0};
      if (poll(ready, 2, 10) < 0 && errno != EINTR) break;
      if (now > deadline_) {
        kill(pid_, SIGKILL);
        break;
      }
      if (launch_.continueStops) continueIfStopped();
      if (!signalled_ && launch_.signalAfterMs != 0 &&
          now >= start_ + std::chrono::milliseconds(launch_.signalAfterMs))
        sendSignals();
      endHeldMaster(now);
      for (int i = 0; i < 2; ++i)
        if (ready[i].fd >= 0 && ready[i].revents != 0) readStream(i);
    }
  }

  Outcome reap() {
    for (int& fd : streams_) closeFd(fd);
    closeFd(io_.suspended);
    closeFd(io_.masterCopy);
    closeFd(io_.startedRead);
    ended_ = true;  // before the child is reaped, so that its pid cannot have been reused
    if (flood_.joinable()) flood_.join();
    if (!reaped_) wait4(pid_, &status_, 0, &usage_);
    dropFiller(outcome_.out, io_.outFiller);
    dropFiller(outcome_.err, io_.errFiller);
    outcome_.pageFaults = usage_.ru_minflt;
    outcome_.cpuSeconds =
        static_cast<double>(usage_.ru_utime.tv_sec + usage_.ru_stime.tv_sec) +
        static_cast<double>(usage_.ru_utime.tv_usec + usage_.ru_stime.tv_usec) / 1e6;
    if (io_.ownMaster >= 0) readWhatIsThere(io_.ownMaster, outcome_.elsewhere);
    if (io_.file >= 0) readFile(io_.file, outcome_.out);
    if (WIFEXITED(status_)) outcome_.exitStatus = WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) outcome_.signal = WTERMSIG(status_);
    dropEmulatorNote();
    return outcome_;
  }

 private:
  // Continues the child where it has stopped, as fg would, starting the terminal's output
  // again the first time; or sees that it has ended.
  void continueIfStopped() {
    if (reaped_) return;
    if (wait4(pid_, &status_, WNOHANG | WUNTRACED, &usage_) != pid_) return;
    if (!WIFSTOPPED(status_)) {
      reaped_ = true;
      return;
    }
    ++outcome_.stops;
    if (io_.suspended >= 0) {
      tcflow(io_.suspended, TCOON);
      closeFd(io_.suspended);
    }
    for (const int signal : launch_.signalsWhileStopped) kill(pid_, signal);
    kill(pid_, SIGCONT);
  }

  void sendSignals() {
    if (io_.toStop >= 0) {
      tcflow(io_.toStop, TCOOFF);
      closeFd(io_.toStop);
      usleep(200 * 1000);  // long enough for the program to block on the stopped terminal
    }
    for (const int signal : launch_.signals) kill(pid_, signal);
    if (launch_.signalWith) launch_.signalWith(pid_);
    signalled_ = true;
    if (launch_.errorsFullAtStart) readFrom_[1] = Clock::now() + delay_;
  }

  // A master held open here gives no end of file: once the program has gone (its standard
  // error has closed) and a moment has passed with nothing more to read, that is the end.
  void endHeldMaster(Clock::time_point now) {
    if (io_.masterCopy >= 0 && streams_[1] < 0 && streams_[0] >= 0 &&
        now - lastRead_ > std::chrono::milliseconds(200))
      closeFd(streams_[0]);
  }

  // Reads what stream `i` (0 standard output, 1 standard error) has, and closes it at its end.
  void readStream(int i) {
    const bool output = i == 0;
    const bool head = output && launch_.output == Output::pipeHead;
    std::string& into = output ? outcome_.out : outcome_.err;
    char buffer[65536];
    std::size_t want = sizeof buffer;
    if (output && launch_.nonBlocking) {  // a slow reader: a little at a time
      want = 1024;
      usleep(200);
    }
    if (head) want = std::min(want, launch_.headBytes - outcome_.out.size());
    const ssize_t got = want == 0 ? 0 : read(streams_[i], buffer, want);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
      lastRead_ = Clock::now();
    }
    if (output && !signalled_ && launch_.signalAfter != 0 &&
        outcome_.out.size() >= launch_.signalAfter + io_.outFiller)
      sendSignals();
    // End of file, or EIO once a pseudo-terminal's last writer has gone.
    if (got > 0 && !(head && outcome_.out.size() >= launch_.headBytes)) return;
    if (output && launch_.output == Output::devTty) {
      // The program leads the terminal's session, and may still be on its way out once it has
      // closed the terminal: closing the master now would hang the terminal up and send it a
      // SIGHUP. Kept open until it is reaped.
      io_.keptMaster = streams_[i];
      streams_[i] = -1;
    } else {
      closeFd(streams_[i]);
    }
  }

  void dropEmulatorNote() {
#ifdef TERMFLAG_UNDER_QEMU
    // qemu-user, running a cross build, announces a death by a signal that dumps core on the
    // program's standard error even when no core is written: the emulator's line, not termflag's.
    std::string& err = outcome_.err;
    const std::size_t note = err.rfind("qemu: uncaught target signal ");
    if (outcome_.signal != 0 && note != std::string::npos && (note == 0 || err[note - 1] == '\n') &&
        err.find('\n', note) + 1 == err.size())
      err.erase(note);
#endif
  }

  const Launch& launch_;
  Plumbing& io_;
  const pid_t pid_;
  const Clock::time_point start_ = Clock::now();
  const Clock::duration delay_;
  const Clock::time_point deadline_;
  Clock::time_point readFrom_[2];
  Clock::time_point lastRead_ = start_;
  int streams_[2];  // standard output and error, -1 once read to their end
  bool signalled_ = false;
  bool reaped_ = false;
  int status_ = 0;
  rusage usage_{};
  std::atomic<bool> ended_ = false;
  std::thread flood_;
  Outcome outcome_;
};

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
  Plumbing io;
  setUpFor(launch.output)(launch, io);
  setUpStreams(launch, io);
  std::fflush(nullptr);  // or the child would write again what the test's streams hold
  const pid_t pid = fork();
  if (pid < 0) setUpFailed("fork");
  if (pid == 0) startChild(launch, io, body);
  for (int* fd : {&io.childErr, &io.childOut, &io.ownTerminal, &io.startedWrite}) closeFd(*fd);
  Run run(launch, io, pid);
  run.startFlood();
  run.readToTheEnd();
  return run.reap();
}
