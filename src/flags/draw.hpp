// The stripe renderer and the settings it reads at each draw.
#pragma once

#include <cstdint>
#include <cstdio>

#include "flags/catalogue.hpp"

/// Characters per row: the terminal's column count.
extern std::int32_t flagWidth;
/// Rows that one whole flag may take.
extern std::int32_t flagHeight;
/// Fill byte: a space paints solid background bands, anything else coloured copies of itself.
extern char flagChar;

/// Tells the renderer what kind of file `out` is, so that its writes suit it.
void prepareOutput(std::FILE* out);

/// Writes one flag of `stripeCount` (at least one) stripes to the descriptor of `out`, after
/// whatever stdio holds for it, as full-width stripes of flagHeight / stripeCount rows each, or,
/// when that is less than one row, refuses it on `err`. Stops at the first failed write;
/// writeError() tells the caller.
void drawFlag(const Colour* stripes, std::uint8_t stripeCount, std::FILE* out = stdout,
              std::FILE* err = stderr);
