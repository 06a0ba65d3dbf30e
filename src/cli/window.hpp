// The size of the terminal window, which the drawing settings start from.
#pragma once

/// Sets flagWidth and flagHeight to the window of the terminal on `fd`. Returns whether `fd` is
/// a terminal. A size it does not know (not a terminal, or one that says 0, as serial consoles
/// do before their size is set) is the one a shell exports in COLUMNS and LINES, else the
/// classic 80 by 24.
bool sizeToWindow(int fd);
