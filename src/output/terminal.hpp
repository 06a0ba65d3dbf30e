// The guarded terminal: the descriptors the picture goes out through, what the terminal holds,
// and putting its colours right.
#pragma once

#include <string_view>

/// Guards the terminal on `fd`. The picture goes out through the terminal opened once more,
/// non-blocking, so that every wait is one a signal ends; that is done only where the new
/// descriptor is provably fd's own terminal, else the picture goes out through `fd` itself.
void attachTerminal(int fd);

/// Forgets the terminal, closing what attachTerminal opened.
void detachTerminal();

/// Whether `fd` is the guarded terminal.
bool isTerminal(int fd);

/// The descriptor the guarded terminal is written through.
int terminalOut();

/// Whether terminalOut() is non-blocking, so that a write to it never waits.
bool terminalNeverWaits();

/// What the terminal must get before the rest of the picture.
std::string_view owedToTerminal();

/// Follows the terminal through `bytes` that went out to it, of which the first `paid` were
/// owed.
void sentToTerminal(std::string_view bytes, std::size_t paid);

/// Before the program stops or dies: owes again what the terminal holds, and gives the terminal
/// its own colours back.
void leaveTerminalClean();

/// After a failed write, which ends the draw: gives the terminal its colours back, and owes it
/// nothing more.
void giveUpOnTerminal();
