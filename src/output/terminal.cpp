#include "output/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "output/tracker.hpp"
#include "output/writer.hpp"

namespace {

struct Terminal {
  int fd = -1;   // as the program was given it
  int out = -1;  // what the picture goes out through: fd, or fd opened once more
  TerminalState shown;
  Owed owed;
};
Terminal terminal;

// Nodes that open some other terminal than the one they name, or a new one: /dev/tty (the
// opener's controlling terminal), /dev/console, /dev/ptmx (a new pseudo-terminal; a master
// reports it as its device) and /dev/tty0 (the active virtual console).
bool redirectsWhenOpened(dev_t device) {
  const unsigned int major = ::major(device);
  const unsigned int minor = ::minor(device);
  return (major == 5 && minor <= 2) || (major == 4 && minor == 0);
}

// `fd` opened once more, non-blocking, as a descriptor above 2 so that it never stands in for a
// closed standard stream; or -1 where the new descriptor could be anything but fd's own
// terminal, open for writing.
int openAgain(int fd) {
  struct stat given {};
  if (fstat(fd, &given) != 0 || !S_ISCHR(given.st_mode) || redirectsWhenOpened(given.st_rdev))
    return -1;
  const int mode = fcntl(fd, F_GETFL);
  if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY) return -1;
  char path[32] = "/proc/self/fd/";
  *std::to_chars(path + 14, path + sizeof path - 1, fd).ptr = '\0';
  int again = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (again >= 0 && again <= 2) {
    const int moved = fcntl(again, F_DUPFD_CLOEXEC, 3);
    close(again);
    again = moved;
  }
  struct stat opened {};
  if (again >= 0 &&
      (fstat(again, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != given.st_rdev)) {
    close(again);
    again = -1;
  }
  return again;
}

long millisecondsSince(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// Gives the terminal its own colours back. CAN ends an escape sequence that was cut short, ST a
// control string that a lone ESC may have begun with whatever came next, and SGR 0 resets. A
// terminal that takes nothing for about a second (output stopped with Ctrl-S, say) gets nothing,
// so that a signal can always end the run, and one that has gone says so at once. SIGTTOU is
// held back, so that the clean-up goes out even where the terminal refuses a background job's
// writes (tostop, which stops such a job, or fails its writes with EIO where its process group
// is orphaned): the kernel lets a writer through that holds SIGTTOU back.
void cleanUp() {
  static constexpr std::string_view bytes = "\030\033\\\033[0m";
  sigset_t ttou;
  sigset_t previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &previous);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  std::string_view left = bytes;
  for (long waited = 0; !left.empty() && waited < 1000; waited = millisecondsSince(start)) {
    pollfd ready{terminal.out, POLLOUT, 0};
    const int got = poll(&ready, 1, static_cast<int>(1000 - waited));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
    const ssize_t written = writeCall(terminal.out, left.data(), left.size());
    if (written > 0) {
      left.remove_prefix(static_cast<std::size_t>(written));
    } else if (written == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
      poll(nullptr, 0, 10);  // said to be ready, yet took nothing: wait instead of spinning
    } else if (errno != EINTR) {
      break;
    }
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  terminal.shown = {};
}

}  // namespace

void attachTerminal(int fd) {
  detachTerminal();
  if (fd < 0) return;
  terminal.fd = fd;
  const int again = openAgain(fd);
  terminal.out = again >= 0 ? again : fd;
}

void detachTerminal() {
  if (terminal.out != terminal.fd) close(terminal.out);
  terminal = {};
}

bool isTerminal(int fd) {
  return fd >= 0 && fd == terminal.fd;
}

int terminalOut() {
  return terminal.out;
}

bool terminalNeverWaits() {
  return terminal.out != terminal.fd;
}

std::string_view owedToTerminal() {
  return terminal.owed.view();
}

void sentToTerminal(std::string_view bytes, std::size_t paid) {
  follow(terminal.shown, bytes);
  pay(terminal.owed, paid);
}

void leaveTerminalClean() {
  if (terminal.fd < 0 || terminal.shown.clean()) return;
  oweAgain(terminal.owed, terminal.shown);
  cleanUp();
}

void giveUpOnTerminal() {
  terminal.owed = {};
  if (!terminal.shown.clean()) cleanUp();
}
