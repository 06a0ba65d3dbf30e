// The bytes a correct drawing consists of, spelled out independently of the renderer.
#pragma once

#include <string>
#include <vector>

// Stripe colours as they appear inside the colour sequences, "r;g;b".
using Stripes = std::vector<std::string>;

inline const Stripes pride = {"255;30;38", "255;141;0", "255;238;0",
                              "2;129;33",  "0;76;255",  "119;0;136"};
inline const Stripes trans = {"91;206;250", "245;169;184", "255;255;255", "245;169;184",
                              "91;206;250"};
inline const Stripes lesbian = {"212;44;0", "253;152;85", "255;255;255", "209;97;162", "162;1;97"};
inline const Stripes dutch = {"220;16;46", "255;255;255", "0;61;165"};
inline const Stripes bi = {"214;2;112", "155;79;150", "0;56;168"};

// Each stripe: `rows` times the colour sequence and `width` fills, then reset and line feed.
inline std::string picture(const Stripes& stripes, long rows, long width, char fill = ' ') {
  std::string result;
  const std::string mode = fill == ' ' ? "\033[48;2;" : "\033[38;2;";
  for (const std::string& colour : stripes) {
    for (long row = 0; row < rows; ++row)
      result += mode + colour + "m" + std::string(static_cast<std::size_t>(width), fill);
    result += "\033[0m\n";
  }
  return result;
}
