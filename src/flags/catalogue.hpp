// The built-in flags: names and stripe colours, top stripe first.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct Colour {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};

struct Flag {
  std::string_view name;
  const Colour* stripes;
  std::uint8_t stripeCount;
};

/// Every flag the program knows, in the order lookup tries them and --list prints them.
std::span<const Flag> flagCatalogue();

/// The word with ASCII A-Z lowered; every other byte, UTF-8 included, is kept as it is.
std::string lowerWord(std::string_view word);

/// The flag whose name is exactly `name`, or null. Callers lower the user's word first.
const Flag* findFlag(std::string_view name);
