// The help and list screens, which end the run where they stand.
#pragma once

#include <cstdio>

/// Writes the help screen, naming the program `name`, to `out`. Returns false on a failed
/// write, which writeError() then keeps.
bool showHelp(const char* name, std::FILE* out);

/// Writes the names of the catalogue's flags to `out`, one a line. Returns false on a failed
/// write, which writeError() then keeps.
bool showList(std::FILE* out);
