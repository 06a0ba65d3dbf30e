// libFuzzer over the whole command line, in process. The input's NUL-separated pieces are the
// values of COLUMNS and LINES (an empty one is unset), then the argument words after the
// program's name. The output is no terminal, so the size comes from those two.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/options.hpp"
#include "output/writer.hpp"

namespace {

// Everything the program writes goes through writeCall, which takes a bounded number of bytes
// and then fails like a full disk: that keeps huge heights quick and sends every long draw down
// the write-failure path.
std::size_t room = 0;

ssize_t boundedWrite(int, const void*, std::size_t size) {
  if (size > room) {
    errno = ENOSPC;
    return -1;
  }
  room -= size;
  return static_cast<ssize_t>(size);
}

constexpr std::size_t maxWords = 64;

// putenv with buffers of our own: setenv would leak a copy of every new value it is given.
struct Variable {
  const char* name;
  char entry[64];
};
Variable columns{"COLUMNS", {}};
Variable lines{"LINES", {}};

void setSize(Variable& variable, const std::string& value) {
  if (value.empty()) {
    unsetenv(variable.name);
    return;
  }
  std::snprintf(variable.entry, sizeof variable.entry, "%s=%s", variable.name, value.c_str());
  putenv(variable.entry);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> pieces;
  const char* text = reinterpret_cast<const char*>(data);
  for (std::size_t start = 0; start <= size && pieces.size() < maxWords;) {
    std::size_t end = start;
    while (end < size && text[end] != '\0') ++end;
    pieces.emplace_back(text + start, end - start);
    start = end + 1;
  }
  pieces.resize(std::max<std::size_t>(pieces.size(), 2));
  setSize(columns, pieces[0]);
  setSize(lines, pieces[1]);
  std::vector<std::string> words{"termflag"};
  words.insert(words.end(), pieces.begin() + 2, pieces.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  writeCall = boundedWrite;
  room = 1 << 20;
  // Streams with no descriptor of their own: stdio holds nothing for them, and the program's
  // writes to their descriptor (-1) reach writeCall.
  std::FILE* out = fopencookie(nullptr, "w", {nullptr, nullptr, nullptr, nullptr});
  std::FILE* err = fopencookie(nullptr, "w", {nullptr, nullptr, nullptr, nullptr});
  runCommandLine(static_cast<int>(words.size()), argv.data(), out, err);
  std::fclose(out);
  std::fclose(err);
  return 0;
}
