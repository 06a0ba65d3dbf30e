#include "output/terminal.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>

namespace {

Terminal terminal;

// Nodes that open some other terminal than the one they name, or a new one, when opened:
// /dev/tty (the opener's controlling terminal), /dev/console, /dev/ptmx (a new
// pseudo-terminal; a master reports it as its device) and /dev/tty0 (the active virtual
// console).
bool redirectsWhenOpened(dev_t device) {
  const unsigned int major = ::major(device);
  const unsigned int minor = ::minor(device);
  return (major == 5 && minor <= 2) || (major == 4 && minor == 0);
}

// The terminal a descriptor really reaches: for /dev/tty, /dev/console and /dev/tty0, the one
// the kernel gave the opener (TIOCGDEV), else the device it names. 0 where that is unknown or a
// second open would make a new terminal rather than reach this one.
dev_t realTerminal(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return 0;
  if (!redirectsWhenOpened(status.st_rdev)) return status.st_rdev;
  if (::major(status.st_rdev) == 5 && ::minor(status.st_rdev) == 2) return 0;
  // Encoded as the kernel encodes st_rdev for stat (12 bits of major, 20 of minor, interleaved),
  // which glibc's dev_t reads alike.
  unsigned int device = 0;
  if (ioctl(fd, TIOCGDEV, &device) != 0) return 0;
  return static_cast<dev_t>(device);
}

// `fd` opened once more, non-blocking, as a descriptor above 2 so that it never stands in for a
// closed standard stream; or -1 where the new descriptor could be anything but fd's own
// terminal, open for writing.
int openAgain(int fd) {
  const dev_t given = realTerminal(fd);
  if (given == 0) return -1;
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
  if (again >= 0 && realTerminal(again) != given) {
    close(again);
    again = -1;
  }
  return again;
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

Terminal* terminalOn(int fd) {
  return fd >= 0 && fd == terminal.fd ? &terminal : nullptr;
}

Terminal* guardedTerminal() {
  return terminal.fd >= 0 ? &terminal : nullptr;
}
