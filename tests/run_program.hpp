// Runs the built termflag as a user's shell would, with standard output on a chosen kind of file.
#pragma once

#include <cstddef>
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
  int ignoredSignal = 0;     // a signal the program starts with ignored, as a shell's trap '' does
  bool nonBlocking = false;  // standard output is non-blocking, and its reader slow to start
  std::size_t signalAfter = 0;  // once this many bytes have been read, send `signals`
  std::vector<int> signals;     // in order, as a user or a kill(1) would
};

struct Outcome {
  std::string out;
  std::string err;
  int exitStatus = -1;  // -1 when the program was killed
  int signal = 0;       // the signal that killed it, if any
};

Outcome runTermflag(const Launch& launch);
