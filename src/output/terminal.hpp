// The guarded terminal: the descriptors the picture goes out through and what the terminal
// holds. Nothing here writes; the writer does, and follows the terminal as it goes.
#pragma once

#include <string_view>

#include "output/tracker.hpp"

/// Gives the terminal its own colours back: CAN ends an escape sequence that was cut short, ST a
/// control string that a lone ESC may have begun with whatever came next, and SGR 0 resets.
inline constexpr std::string_view cleanUpBytes = "\030\033\\\033[0m";

/// All that the writer needs of the guarded terminal, in one place.
struct Terminal {
  int fd = -1;          // as the program was given it
  int out = -1;         // what the picture goes out through: fd, or fd opened once more
  TerminalState shown;  // what the bytes sent so far leave it holding
  Resend resend;        // what a clean-up took back, to be sent before anything else

  /// Whether out is fd opened once more, non-blocking, so that a write to it never waits.
  bool nonBlocking() const { return out != fd; }
};

/// Guards the terminal on `fd`. The picture goes out through the terminal opened once more,
/// non-blocking, so that every wait is one a signal ends; that is done only where the new
/// descriptor is provably fd's own terminal, else the picture goes out through `fd` itself.
void attachTerminal(int fd);

/// Forgets the terminal, closing what attachTerminal opened.
void detachTerminal();

/// The guarded terminal, where `fd` is it; else null.
Terminal* terminalOn(int fd);

/// The guarded terminal, or null where none is.
Terminal* guardedTerminal();
