/*
 * Asks the terminal for its window and stores the result in the drawing globals, filling each
 * missing dimension separately from the environment or a constant.
 */
#include "cli/window.hpp"

#include <sys/ioctl.h>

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
  // from_chars stops at the first non-digit, so "80x" leaves stop short of end and gets the
  // fallback, as do an empty string, 0 and 99999999999.
  if (error != std::errc{} || stop != end || value < 1) return fallback;
  return value;
}

}  // namespace

bool sizeToWindow(int fd) {
  winsize window{};
  const bool terminal = ioctl(fd, TIOCGWINSZ, &window) == 0;
  flagWidth = terminal && window.ws_col != 0 ? window.ws_col : sizeFromEnvironment("COLUMNS", 80);
  flagHeight = terminal && window.ws_row != 0 ? window.ws_row : sizeFromEnvironment("LINES", 24);
  return terminal;
}
