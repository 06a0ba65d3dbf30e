// Writing to standard output and standard error: every byte the program writes goes out here.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string_view>

/// Writes all of `bytes` to `fd`, going on after signals and partial writes and waiting whenever
/// a non-blocking descriptor is full. Returns false at the first failure, which writeError()
/// then keeps. While the terminal is guarded, each write is a point at which a caught signal
/// is acted on.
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

/// Before the program stops or dies: queues for resending what the guarded terminal holds, and
/// gives the terminal its own colours back, waiting about a second at most.
void leaveTerminalClean();

/// The write(2) that every write goes through; tests put a failing one in its place.
extern ssize_t (*writeCall)(int fd, const void* data, std::size_t size);
