// The size of the terminal window, which the drawing settings start from.
#pragma once

#include <sys/ioctl.h>

#include <optional>

/// The window of the terminal on `fd`, or nothing where `fd` is no terminal.
std::optional<winsize> terminalWindow(int fd);

/// Sets flagWidth and flagHeight to `window`. A size it does not know (no terminal, or one that
/// says 0, as serial consoles do before their size is set) is the one a shell exports in
/// COLUMNS and LINES, else the classic 80 by 24.
void sizeToWindow(const std::optional<winsize>& window);
