#pragma once
// The number of a font, on its own so that the scene's styles can name a font
// without the font module.
#include <cstdint>

namespace gfx::font {

// 0 is the built-in cell font, n the n-th registered proportional font.
using FontId = std::uint16_t;

}  // namespace gfx::font
