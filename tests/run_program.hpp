// Runs the built termflag as a user's shell would, with standard output on a chosen kind of file;
// and runs a test's own code in a child process set up the same way.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

enum class Output {
  terminal,    // a pseudo-terminal of the given size, in raw mode so bytes arrive unchanged
  pipe,        // a pipe read to the end
  pipeHead,    // a pipe whose reader leaves after `headBytes`, like `| head -c N`
  brokenPipe,  // a pipe whose reader is already gone
  devFull,     // /dev/full: every write fails with ENOSPC
  closed,      // no standard output at all, as with >&-
  smallFile,   // a file that may grow to `fileLimit` bytes, as under ulimit -f
  hungUp,      // a pseudo-terminal whose other end has been closed, as after a lost connection
  ptyMaster,   // the master side of a pseudo-terminal, as a program that drives one gives it
  readOnly,    // a pseudo-terminal opened for reading only, as with 1</dev/tty
  ttyOfAnotherSession,  // a pseudo-terminal through /dev/tty, opened in another session than
                        // the program's own, whose controlling terminal is another one
  // A pseudo-terminal through /dev/tty, the program's controlling terminal, in a session of its
  // own (whose process group is orphaned: stops are dropped).
  devTty,
};

struct Launch {
  std::vector<std::string> args;
  std::string argv0 = "termflag";
  Output output = Output::terminal;
  unsigned short columns = 40;
  unsigned short rows = 12;
  std::size_t headBytes = 0;
  long fileLimit = 0;
  std::vector<std::string> environment;  // NAME=value; COLUMNS and LINES are unset otherwise
  bool errorsToOutput = false;           // standard error joins standard output, as with 2>&1
  bool errorsClosed = false;             // no standard error at all, as with 2>&-
  bool inputClosed = false;              // no standard input at all, as with <&-
  int ignoredSignal = 0;     // a signal the program starts with ignored, as a shell's trap '' does
  int blockedSignal = 0;     // a signal the program starts with blocked
  bool noProc = false;       // /proc is empty, as in a container that does not mount it
  bool nonBlocking = false;  // standard output is non-blocking, and its reader slow to start
  bool fullAtStart = false;  // ... and already full when the program starts
  bool errorsFullAtStart = false;  // standard error is a non-blocking pipe, full at start
  bool errorsBlock = false;        // ... but blocking, so that a write to it waits
  int readerDelayMs = 100;         // how long a non-blocking or full output waits for its reader
  std::size_t signalAfter = 0;     // once this many bytes have been read, send `signals`
  int signalAfterMs = 0;           // or this long after the start
  std::vector<int> signals;        // in order, as a user or a kill(1) would
  bool suspendFirst = false;       // the terminal's output is stopped (tcflow) before the signals
  bool continueStops = false;      // a stopped program is continued, as fg would
  bool suspendedAtStart = false;   // the terminal's output is stopped from the start, and
                                   // started again only when the program stops
  int floodSignal = 0;             // sent over and over from the start until the program ends
  int hangSeconds = 60;            // a program still running then is killed
  // Sent to a stopped program just before continueStops continues it.
  std::vector<int> signalsWhileStopped;
  // Sends the signals itself, given the program's pid, when `signals` would be sent.
  std::function<void(pid_t)> signalWith;
};

struct Outcome {
  std::string out;
  std::string err;
  int exitStatus = -1;    // -1 when the program was killed
  int signal = 0;         // the signal that killed it, if any
  int stops = 0;          // how often it was stopped and continued
  std::string elsewhere;  // what reached the program's own controlling terminal instead
  double cpuSeconds = 0;
  long pageFaults = 0;  // the minor ones: pages the program touched
};

/// Runs the built program as the launch says. Where the launch needs a pseudo-terminal and none
/// can be had (no /dev/pts), the calling test is skipped and ends there; where another part of
/// the set-up fails (pipe, fork), it fails and ends there, with the call and its error.
Outcome runTermflag(const Launch& launch);

/// Runs `body` in a child process set up as runTermflag sets up the program (standard output on
/// the launch's kind of file, standard error on a pipe, standard input /dev/null, a process
/// group of its own, default signal actions), and reads and waits for it in the same way, or
/// ends the calling test as runTermflag does. The child ends when `body` does; the one harness
/// of every test that forks.
Outcome runInChild(const Launch& launch, const std::function<void()>& body);
