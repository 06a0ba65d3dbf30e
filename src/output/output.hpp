// Writing to standard output, and putting the terminal right whatever ends or stops the run.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string_view>

/// Writes all of `data` to `fd`, going on after signals and waiting whenever a non-blocking
/// descriptor is full. Returns false at the first failure, which writeError() then keeps.
/// `before` bytes ahead of `data` are what went out just before it, if a stop needs to look.
bool writeAll(int fd, const char* data, std::size_t size, std::size_t before = 0);

/// The errno of the first failed write since the last clearWriteError(), or 0.
int writeError();
/// Keeps `error` as the failure to report, unless an earlier one is kept already.
void noteWriteError(int error);
void clearWriteError();

/// Waits until `stream` can take more bytes, when its descriptor is non-blocking: stdio drops
/// what it could not write on EAGAIN instead of trying again.
void waitUntilWritable(std::FILE* stream);

/// Flushes `stream` once it can take more bytes. Returns false on a failure, now or earlier,
/// which writeError() then keeps.
bool flushOutput(std::FILE* stream);

/// Puts the terminal on `fd` right when SIGINT, SIGQUIT, SIGTERM or SIGHUP end the run or
/// SIGTSTP stops it, and after a failed write. Signals ignored at start stay ignored. A negative
/// `fd` forgets the terminal; the handlers then only end or stop the program.
void guardTerminal(int fd);

/// Tells the guard which colour the picture has set: the sequence that sets it, or an empty one
/// once the colours are reset again.
void colourInEffect(std::string_view sequence);

/// What a stop does once the program is continued: set the colour again and have writeAll send
/// again whole any escape sequence that the stop cut short. The stop handler calls it.
void resumeAfterStop();

/// The write(2) that writeAll uses; tests put a failing one in its place.
extern ssize_t (*writeCall)(int fd, const void* data, std::size_t size);
