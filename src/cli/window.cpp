/*
 * Settles columns and rows independently: the window's value, else the environment's, else a fixed
 * default.
 */
#include "cli/window.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "flags/draw.hpp"

namespace {

// A size from the environment counts only as a whole decimal number from 1 up.
std::int32_t sizeFromEnvironment(const char* variable, std::int32_t fallback) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return fallback;
  const char* end = text + std::strlen(text);
  std::int32_t value = 0;
  const auto [stop, error] = std::from_chars(text, end, value);
  // from_chars skips no leading space or plus sign and reports overflow, so "80x", "+80", "" and
  // "0" all give the fallback.
  if (error != std::errc{} || stop != end || value < 1) return fallback;
  return value;
}

}  // namespace

std::optional<winsize> terminalWindow(int fd) {
  winsize window{};
  if (ioctl(fd, TIOCGWINSZ, &window) != 0) return std::nullopt;
  return window;
}

void sizeToWindow(const std::optional<winsize>& window) {
  // Zero stands for unknown, so a 0 by 50 window keeps its 50 rows and looks up only COLUMNS.
  const unsigned short columns = window ? window->ws_col : 0;
  const unsigned short rows = window ? window->ws_row : 0;
  flagWidth = columns != 0 ? columns : sizeFromEnvironment("COLUMNS", 80);
  flagHeight = rows != 0 ? rows : sizeFromEnvironment("LINES", 24);
}
