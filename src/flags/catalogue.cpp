/*
 * Holds the flags in one constant table, which listing and lookup share; the spans and pointers
 * handed out refer to static storage and stay valid throughout the run.
 */
#include "flags/catalogue.hpp"

#include <array>
#include <cctype>

namespace {

constexpr Colour pride[] = {{255, 30, 38}, {255, 141, 0}, {255, 238, 0},
                            {2, 129, 33},  {0, 76, 255},  {119, 0, 136}};
constexpr Colour trans[] = {
    {91, 206, 250}, {245, 169, 184}, {255, 255, 255}, {245, 169, 184}, {91, 206, 250}};
constexpr Colour lesbian[] = {
    {212, 44, 0}, {253, 152, 85}, {255, 255, 255}, {209, 97, 162}, {162, 1, 97}};
constexpr Colour dutch[] = {{220, 16, 46}, {255, 255, 255}, {0, 61, 165}};
constexpr Colour bi[] = {{214, 2, 112}, {155, 79, 150}, {0, 56, 168}};

// N is deduced from the array, so the count cannot drift from the colours: dutch gives 3.
template <std::size_t N>
constexpr Flag entry(std::string_view name, const Colour (&stripes)[N]) {
  static_assert(N > 0 && N <= 255, "a stripe count travels as one byte");
  return {name, stripes, static_cast<std::uint8_t>(N)};
}

constexpr std::array catalogue = {
    entry("pride", pride), entry("trans", trans), entry("lesbian", lesbian),
    entry("dutch", dutch), entry("bi", bi),
};

}  // namespace

std::span<const Flag> flagCatalogue() {
  return catalogue;
}

std::string lowerWord(std::string_view word) {
  std::string lowered(word);
  // A plain char may be negative for UTF-8 bytes, which tolower does not accept, hence the cast
  // through unsigned char.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

const Flag* findFlag(std::string_view name) {
  for (const Flag& flag : catalogue)
    if (flag.name == name) return &flag;
  return nullptr;
}
