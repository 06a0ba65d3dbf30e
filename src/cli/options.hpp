// The command line: option table, option loop and the closing check of standard output.
#pragma once

#include <getopt.h>

#include <cstdio>

/// Parser results of the long-only options, outside the range of option characters.
enum : int { optionHelp = 1000, optionList = 1001 };

/// --help, --list, -f/--flag, -h/--height and -c/--character, ending in an all-zero entry.
extern const option long_options[];

/// argv[0] as typed, or "termflag" when the argument vector is empty.
const char* invocationName(int argc, char** argv);

/// Sizes the drawing settings to the window of `out`, then acts on each option of argv in turn,
/// drawing to `out` and reporting on `err`. Returns the exit status. Stops at the first failed
/// write to `out`, leaving its error flag set for closeOutput to report.
int runCommandLine(int argc, char** argv, std::FILE* out, std::FILE* err);

/// Flushes and closes `out`; on any failed write, now or earlier, says so once on `err` as
/// "<name>: write error: <reason>" and returns 1, else returns 0.
int closeOutput(const char* name, std::FILE* out, std::FILE* err);
