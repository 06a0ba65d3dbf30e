#include "cli/options.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "cli/screens.hpp"
#include "cli/window.hpp"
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

// The usage line that follows the program's name in the message about an unknown flag; the
// help's own differs in one word.
constexpr std::string_view flagUsage = " [OPTION] [VALUE] -f [FLAG]\n";

bool drawNamedFlag(const char* name, const char* value, std::FILE* out, std::FILE* err) {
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

// getopt_long prints its diagnostics on stdio's stderr, which gives up on a full non-blocking
// descriptor and which a stop or a signal cuts short. For the length of the call, stderr is a
// stream without a buffer whose writes go out as the program's own messages do: waited for,
// and guarded.
ssize_t writeDiagnostic(void* err, const char* text, std::size_t size) {
  writeMessage(static_cast<std::FILE*>(err), {text, size});
  return static_cast<ssize_t>(size);  // a message's failure has nowhere to be reported
}

int nextOption(int argc, char** argv, std::FILE* err) {
  std::FILE* const standardError = stderr;
  std::FILE* const diagnostics = fopencookie(
      err, "w", {.read = nullptr, .write = writeDiagnostic, .seek = nullptr, .close = nullptr});
  if (diagnostics != nullptr && std::setvbuf(diagnostics, nullptr, _IONBF, 0) == 0)
    stderr = diagnostics;
  const int option = getopt_long(argc, argv, "h:c:f:", long_options, nullptr);
  stderr = standardError;
  if (diagnostics != nullptr) std::fclose(diagnostics);
  return option;
}

}  // namespace

const char* invocationName(int argc, char** argv) {
  return argc > 0 && argv[0] != nullptr ? argv[0] : "termflag";
}

int runCommandLine(int argc, char** argv, std::FILE* out, std::FILE* err) {
  const char* name = invocationName(argc, argv);
  clearWriteError();
  const std::optional<winsize> window = terminalWindow(fileno(out));
  sizeToWindow(window);
  // Only a terminal shows colours that a signal could leave behind.
  guardTerminal(window ? fileno(out) : -1);
  prepareOutput(out);
  flagChar = ' ';
  optind = 0;  // glibc starts its scan afresh, so every call parses its own command line
  for (;;) {
    const int option = nextOption(argc, argv, err);
    switch (option) {
      case -1:
        return 0;
      case 'f':
        if (!drawNamedFlag(name, optarg, out, err)) return 1;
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
        return showHelp(name, out) ? 0 : 1;
      case optionList:
        return showList(out) ? 0 : 1;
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
