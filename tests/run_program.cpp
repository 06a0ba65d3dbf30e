#include "run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace {

// A program that hangs is killed after this long so that the suite fails instead of stalling.
constexpr auto hangLimit = std::chrono::seconds(60);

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

[[noreturn]] void execChild(const Launch& launch, int stdoutFd, int stderrFd) {
  const int devNull = open("/dev/null", O_RDONLY);
  dup2(devNull, 0);
  if (stdoutFd >= 0)
    dup2(stdoutFd, 1);
  else
    close(1);
  dup2(launch.errorsToOutput ? 1 : stderrFd, 2);
  for (int fd = 3; fd < 64; ++fd) close(fd);
  const rlimit noCore{0, 0};  // SIGQUIT would dump one into the build tree
  setrlimit(RLIMIT_CORE, &noCore);
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  if (launch.ignoredSignal != 0) signal(launch.ignoredSignal, SIG_IGN);
  if (launch.output == Output::smallFile) {
    const rlimit limit{static_cast<rlim_t>(launch.fileLimit),
                       static_cast<rlim_t>(launch.fileLimit)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  std::vector<std::string> argv{launch.argv0};
  argv.insert(argv.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> env = childEnvironment(launch);
  execve(TERMFLAG_EXE, pointers(argv).data(), pointers(env).data());
  _exit(127);
}

}  // namespace

Outcome runTermflag(const Launch& launch) {
  int errPipe[2];
  if (pipe(errPipe) != 0) std::abort();
  int readFd = -1;   // where the parent reads standard output from
  int childFd = -1;  // what the child gets as standard output
  int fileFd = -1;   // a file, read back from the start once the program is done
  switch (launch.output) {
    case Output::terminal: {
      winsize size{};
      size.ws_col = launch.columns;
      size.ws_row = launch.rows;
      if (openpty(&readFd, &childFd, nullptr, nullptr, &size) != 0) std::abort();
      termios mode{};
      tcgetattr(childFd, &mode);
      cfmakeraw(&mode);
      tcsetattr(childFd, TCSANOW, &mode);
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
  if (launch.nonBlocking) fcntl(childFd, F_SETFL, fcntl(childFd, F_GETFL) | O_NONBLOCK);
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) execChild(launch, childFd, errPipe[1]);
  close(errPipe[1]);
  if (childFd >= 0) close(childFd);

  Outcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + hangLimit;
  int errFd = errPipe[0];
  bool signalled = false;
  if (launch.nonBlocking) usleep(100 * 1000);  // long enough for the output to fill up
  while (readFd >= 0 || errFd >= 0) {
    pollfd fds[2] = {{readFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    if (poll(fds, 2, 1000) < 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      std::string& into = i == 0 ? outcome.out : outcome.err;
      std::size_t want = sizeof buffer;
      if (launch.nonBlocking) {  // a slow reader: a little at a time
        want = 1024;
        usleep(200);
      }
      if (i == 0 && launch.output == Output::pipeHead)
        want = std::min(want, launch.headBytes - outcome.out.size());
      const ssize_t got = want == 0 ? 0 : read(fds[i].fd, buffer, want);
      if (got > 0) into.append(buffer, static_cast<std::size_t>(got));
      if (i == 0 && !signalled && launch.signalAfter != 0 &&
          outcome.out.size() >= launch.signalAfter) {
        for (const int signal : launch.signals) kill(pid, signal);
        signalled = true;
      }
      // End of file, or EIO once a pseudo-terminal's last writer has gone.
      const bool done = got <= 0 || (i == 0 && launch.output == Output::pipeHead &&
                                     outcome.out.size() >= launch.headBytes);
      if (done) {
        close(fds[i].fd);
        (i == 0 ? readFd : errFd) = -1;
      }
    }
  }
  if (readFd >= 0) close(readFd);
  if (errFd >= 0) close(errFd);
  int status = 0;
  waitpid(pid, &status, 0);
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
  return outcome;
}
