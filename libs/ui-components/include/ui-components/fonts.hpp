#pragma once
// The proportional fonts of the user interface, carried inside the program:
// DM Sans Regular (the UI font) with DM Sans Medium as its bold face, and
// Noto Emoji and Noto Sans Devanagari as fallbacks. They are registered the
// first time anybody asks for the UI font, once per process.
#include <optional>

#include <gfx/font.hpp>

namespace ui_components::fonts {

// The UI font's id, or nothing when its registration failed (the interface
// then stays in the cell font). Any thread; the first call registers.
std::optional<gfx::font::FontId> ui_font();

}  // namespace ui_components::fonts
