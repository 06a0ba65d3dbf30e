// What a terminal shows for a stream of bytes, reduced to what the picture is made of: printed
// characters, the colour each is drawn in, and line feeds. Escape sequences are read as a
// terminal reads them: CAN or a new ESC abandons one that is unfinished, and so its head never
// shows, while the tail of a sequence whose head was abandoned does show, as text.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

struct TerminalView {
  std::string cells;  // the characters, each run of one colour preceded by {colour}
  std::string colourAtEnd;

  bool operator==(const TerminalView&) const = default;
};

inline TerminalView viewOf(std::string_view bytes) {
  std::string fg;
  std::string bg;
  std::string shownAs = "none";  // the colour of the last printed run
  TerminalView view;
  auto sgr = [&](std::string_view parameters) {
    if (parameters.empty() || parameters == "0") {
      fg.clear();
      bg.clear();
    } else if (parameters.starts_with("38;2;")) {
      fg = parameters.substr(5);
    } else if (parameters.starts_with("48;2;")) {
      bg = parameters.substr(5);
    }
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\033') {
      std::size_t j = i + 1;
      if (j < bytes.size() && bytes[j] == '[') {
        for (++j; j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7E) &&
                  bytes[j] != '\030' && bytes[j] != '\033';
             ++j) {
        }
        if (j < bytes.size() && bytes[j] >= 0x40 && bytes[j] <= 0x7E) {
          if (bytes[j] == 'm') sgr(bytes.substr(i + 2, j - i - 2));
          i = j;
        } else if (j < bytes.size() && bytes[j] == '\030') {
          i = j;  // abandoned, and the CAN with it
        } else {
          i = j - 1;  // abandoned by a new ESC, or cut off by the end
        }
      } else if (j < bytes.size() && bytes[j] != '\030' && bytes[j] != '\033') {
        i = j;  // a two-byte escape such as ST
      }
      continue;
    }
    if (c == '\030') continue;
    if (c == '\n') {
      view.cells += c;
      continue;
    }
    // A run of characters, all in one colour.
    const std::size_t end = std::min(bytes.find_first_of("\033\030\n", i), bytes.size());
    const std::string colour = fg + "|" + bg;
    if (colour != shownAs) view.cells += "{" + colour + "}";
    shownAs = colour;
    view.cells.append(bytes.substr(i, end - i));
    i = end - 1;
  }
  view.colourAtEnd = fg + "|" + bg;
  return view;
}
