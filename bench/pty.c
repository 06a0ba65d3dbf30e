// Runs a command on a new pseudo-terminal of a given size, as a terminal emulator runs a shell:
// in a session of its own with the terminal as its controlling terminal, standard input and
// output on it, and the master drained by a reader so that writes never wait for want of one.
//
//   pty [-r] [-o FILE] COLUMNSxLINES COMMAND [ARGUMENT]...
//
// -r puts the terminal in raw mode, so that what the master reads is exactly what was written
// (no CR added before each LF); -o keeps what it reads in FILE instead of discarding it.
// Exits with the command's status. Standard error is left as it was, so that a benchmark's own
// diagnostics are not lost into the terminal.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

static void die(const char* what) {
  perror(what);
  exit(125);
}

// Reads the master as a terminal emulator does, until every slave descriptor is closed and all
// that was written is read.
static void drain(int master, int keep) {
  static char buffer[65536];
  for (;;) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // EIO: the last slave is closed and nothing is left
    for (ssize_t done = 0; keep >= 0 && done < got;) {
      const ssize_t written = write(keep, buffer + done, (size_t)(got - done));
      if (written < 0 && errno != EINTR) die("pty: write");
      if (written > 0) done += written;
    }
  }
}

int main(int argc, char** argv) {
  int raw = 0;
  const char* keepPath = NULL;
  for (int option; (option = getopt(argc, argv, "+ro:")) != -1;) {
    if (option == '?') return 125;
    if (option == 'r') raw = 1;
    if (option == 'o') keepPath = optarg;
  }
  struct winsize size = {0};
  if (argc - optind < 2 || sscanf(argv[optind], "%hux%hu", &size.ws_col, &size.ws_row) != 2) {
    fprintf(stderr, "usage: pty [-r] [-o FILE] COLUMNSxLINES COMMAND [ARGUMENT]...\n");
    return 125;
  }
  char** command = argv + optind + 1;

  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) die("pty: posix_openpt");
  const char* path = ptsname(master);
  if (path == NULL) die("pty: ptsname");
  if (ioctl(master, TIOCSWINSZ, &size) != 0) die("pty: TIOCSWINSZ");
  // Held open here until the command ends, so that the reader does not see the terminal close
  // between two programs the command runs one after the other.
  const int slave = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) die("pty: open");
  struct termios mode;
  if (raw) {
    if (tcgetattr(slave, &mode) != 0) die("pty: tcgetattr");
    cfmakeraw(&mode);
    if (tcsetattr(slave, TCSANOW, &mode) != 0) die("pty: tcsetattr");
  }
  const int keep =
      keepPath == NULL ? -1 : open(keepPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (keepPath != NULL && keep < 0) die(keepPath);

  const pid_t reader = fork();
  if (reader < 0) die("pty: fork");
  if (reader == 0) {
    close(slave);
    drain(master, keep);
    _exit(0);
  }
  const pid_t child = fork();
  if (child < 0) die("pty: fork");
  if (child == 0) {
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) die("pty: TIOCSCTTY");
    if (dup2(slave, 0) < 0 || dup2(slave, 1) < 0) die("pty: dup2");
    execvp(command[0], command);
    die(command[0]);
  }
  close(master);
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) die("pty: waitpid");
  close(slave);
  while (waitpid(reader, NULL, 0) < 0)
    if (errno != EINTR) die("pty: waitpid");
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
