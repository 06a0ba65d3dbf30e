// Writing to standard output, and putting the terminal right whatever ends or stops the run.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string_view>

/// Writes all of `bytes` to `fd`, going on after signals and partial writes and waiting whenever
/// a non-blocking descriptor is full. Returns false at the first failure, which writeError()
/// then keeps. On the guarded terminal, every return of a write is a point at which a signal
/// that arrived is acted on (see guardTerminal).
bool writeAll(int fd, std::string_view bytes);

/// Flushes `stream`, then writes `text` to its descriptor as writeAll does. A failure is not
/// kept: this is for messages on standard error, which have nowhere to report one.
void writeMessage(std::FILE* stream, std::string_view text);

/// The errno of the first failed write since the last clearWriteError(), or 0.
int writeError();
/// Keeps `error` as the failure to report, unless an earlier one is kept already.
void noteWriteError(int error);
void clearWriteError();

/// Sends on whatever stdio holds for `stream`. Returns false on a failure, now or earlier,
/// which writeError() then keeps.
bool flushOutput(std::FILE* stream);

/// Watches SIGINT, SIGQUIT, SIGTERM, SIGHUP and SIGTSTP while the picture goes to the terminal on
/// `fd`; signals ignored at start stay ignored. The handlers only record what arrived; writeAll
/// acts on it, knowing what the terminal holds: it puts the colours right, then dies of the
/// signal or stops, and once continued sets the colour again and sends whole any escape sequence
/// the stop cut short.
void guardTerminal(int fd);

/// Around writes that stdio makes for others (getopt_long's diagnostics), which an interrupted
/// write would cut short: `true` lets the fatal signals in, so that they still end the run at
/// once, while a stop waits for the program's next write; `false` holds them back again.
void letFatalSignalsIn(bool in);

/// Gives the signals their inherited actions back, then acts on any that arrived meanwhile. The
/// last thing before the program exits.
void endGuard();

/// The write(2) that writeAll uses; tests put a failing one in its place.
extern ssize_t (*writeCall)(int fd, const void* data, std::size_t size);
