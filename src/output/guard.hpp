// The terminal guard: on every way out of the run (its end, a signal, a stop, a failed write),
// the terminal is left in its own colours.
#pragma once

/// Guards the terminal on `fd`, or nothing where `fd` is -1. The caught signals' handlers only
/// record what arrived, and a stop stays pending; the writer acts on them at its next write,
/// knowing what the terminal holds: it puts the colours right, then dies of the signal or lets
/// the kernel stop it, and once continued sets the colour again and sends whole any escape
/// sequence the stop cut short.
void guardTerminal(int fd);

/// Gives the signals their inherited actions back, acting first on any that arrived after the
/// last write, and forgets the terminal. The last thing before the program exits.
void endGuard();
