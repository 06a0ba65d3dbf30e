#include "cli/options.hpp"

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "flags/catalogue.hpp"
#include "flags/draw.hpp"
#include "output/guard.hpp"
#include "output/writer.hpp"

// clang-format off
const option long_options[] = {
    {"help",      no_argument,       nullptr, optionHelp},
    {"list",      no_argument,       nullptr, optionList},
    {"flag",      required_argument, nullptr, 'f'},
    {"height",    required_argument, nullptr, 'h'},
    {"character", required_argument, nullptr, 'c'},
    {nullptr,     0,                 nullptr, 0},
};
// clang-format on

namespace {

// The usage line that follows the program's name in the help, and the one in the message about
// an unknown flag: they differ in one word.
constexpr std::string_view helpUsage = " [OPTION] [ARGUMENT] -f [FLAG]\n";
constexpr std::string_view flagUsage = " [OPTION] [VALUE] -f [FLAG]\n";

// A size from the environment counts only as a whole decimal number from 1 up.
std::int32_t sizeFromEnvironment(const char* variable, std::int32_t fallback) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return fallback;
  const char* end = text + std::strlen(text);
  std::int32_t value = 0;
  const auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc{} || stop != end || value < 1) return fallback;
  return value;
}

// Returns whether `fd` is a terminal. A size it does not know (not a terminal, or one that says
// 0, as serial consoles do before their size is set) is the one a shell exports, else the
// classic 80 by 24.
bool sizeToWindow(int fd) {
  winsize window{};
  const bool terminal = ioctl(fd, TIOCGWINSZ, &window) == 0;
  flagWidth = terminal && window.ws_col != 0 ? window.ws_col : sizeFromEnvironment("COLUMNS", 80);
  flagHeight = terminal && window.ws_row != 0 ? window.ws_row : sizeFromEnvironment("LINES", 24);
  return terminal;
}

bool showFlag(const char* name, const char* value, std::FILE* out, std::FILE* err) {
  const std::string word = lowerWord(value);
  if (const Flag* flag = findFlag(word)) {
    drawFlag(flag->stripes, flag->stripeCount, out, err);
    return true;
  }
  writeMessage(err, std::string(name) + ": invalid option '" + word + "'\nUsage: " + name +
                        std::string(flagUsage));
  return false;
}

// Heights beyond 32 bits saturate, as strtol itself does at the range of long, rather than
// wrapping round to some small or negative number.
std::int32_t parseHeight(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  return static_cast<std::int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

// The screens are written as the picture is, so that a stop in the middle of one cannot cut it
// short the way it would cut a stdio buffer.
bool printScreen(std::FILE* out, std::string_view text) {
  return flushOutput(out) && writeAll(fileno(out), text);
}

std::string helpScreen(const char* name) {
  return "Usage: " + std::string(name) + std::string(helpUsage) +
         "All options:\n"
         "\t-f, --flag [Flag]\t\tPrints the chosen flag\n"
         "\t-h, --height [Integer]\t\tPrints the flag with the chosen positive integer\n"
         "\t-c, --character '[Char]'\tPrint the chosen flag with the given character (Only "
         "supports ASCII for now)\n"
         "\t--list\t\t\tList all available flags\n"
         "\t--help\t\t\t\tPrints out the help screen\n";
}

std::string listScreen() {
  std::string text = "All available [FLAGS]:\n";
  for (const Flag& flag : flagCatalogue()) {
    text += flag.name;
    text += '\n';
  }
  return text;
}

// getopt_long prints its diagnostics on stdio's stderr, which gives up on a full non-blocking
// descriptor and which a stop or a signal cuts short. For the length of the call they go into
// memory instead, and then out as the program's own messages do, waited for and guarded.
int nextOption(int argc, char** argv, std::FILE* err) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* const standardError = stderr;
  std::FILE* const caught = open_memstream(&text, &size);
  if (caught != nullptr) stderr = caught;
  const int option = getopt_long(argc, argv, "h:c:f:", long_options, nullptr);
  stderr = standardError;
  if (caught != nullptr && std::fclose(caught) == 0) writeMessage(err, {text, size});
  std::free(text);
  return option;
}

}  // namespace

const char* invocationName(int argc, char** argv) {
  return argc > 0 && argv[0] != nullptr ? argv[0] : "termflag";
}

int runCommandLine(int argc, char** argv, std::FILE* out, std::FILE* err) {
  const char* name = invocationName(argc, argv);
  clearWriteError();
  guardTerminal(sizeToWindow(fileno(out)) ? fileno(out) : -1);
  prepareOutput(out);
  flagChar = ' ';
  optind = 0;  // glibc starts its scan afresh, so every call parses its own command line
  for (;;) {
    const int option = nextOption(argc, argv, err);
    switch (option) {
      case -1:
        return 0;
      case 'f':
        if (!showFlag(name, optarg, out, err)) return 1;
        break;
      case 'h':
      case 'c':
        // A setting on its own would draw nothing, so it is refused as a likely mistake.
        if (argc < 4) {
          writeMessage(err, "You can't run '" + std::string(argv[1]) + "' alone!\n");
          return 1;
        }
        if (option == 'h')
          flagHeight = parseHeight(optarg);
        else
          flagChar = optarg[0];
        break;
      case optionHelp:
        return printScreen(out, helpScreen(name)) ? 0 : 1;
      case optionList:
        return printScreen(out, listScreen()) ? 0 : 1;
      default:  // getopt_long has already said what it rejected
        writeMessage(err, "No matching [OPTION]!\n");
        return 1;
    }
    // A failed write ends the run.
    if (writeError() != 0) return 1;
  }
}

int closeOutput(const char* name, std::FILE* out, std::FILE* err) {
  flushOutput(out);
  // A descriptor that was closed before the run is no failure when nothing was written to it,
  // as with true >&-; anything written to it has failed already.
  if (std::fclose(out) != 0 && errno != EBADF) noteWriteError(errno);
  const int error = writeError();
  if (error == 0) return 0;
  writeMessage(err, std::string(name) + ": write error: " + std::strerror(error) + "\n");
  return 1;
}
