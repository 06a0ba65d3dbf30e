#include "cli/screens.hpp"

#include <string>
#include <string_view>

#include "flags/catalogue.hpp"
#include "output/writer.hpp"

namespace {

// The usage line that follows the program's name; the message about an unknown flag has one
// that differs in one word.
constexpr std::string_view helpUsage = " [OPTION] [ARGUMENT] -f [FLAG]\n";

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
}  // namespace

bool showHelp(const char* name, std::FILE* out) {
  return printScreen(out, helpScreen(name));
}

bool showList(std::FILE* out) {
  return printScreen(out, listScreen());
}
