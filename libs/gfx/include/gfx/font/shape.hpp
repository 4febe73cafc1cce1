#pragma once
// Registered proportional fonts: the process-wide registry and bold links,
// advances and text widths in cell widths, and the face that draws a
// character.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <gfx/error.hpp>
#include <gfx/font.hpp>

namespace gfx::font::shape {

inline constexpr std::size_t MAX_FONT_BYTES = 67108864;
inline constexpr std::size_t MAX_FONTS = 16;

// Parses a TrueType or OpenType file (face 0) and appends it to the registry;
// the first font gets id 1. Errors are invalid-input errors. (`register`
// itself is a C++ keyword.)
error::Result<FontId> register_font(std::span<const std::uint8_t> bytes);

// Records bold as the bold face of regular; nothing when either is 0 or both
// are equal. A later link for the same regular font replaces the earlier.
void link_bold(FontId regular, FontId bold);
std::optional<FontId> bold_face(FontId font);

// The face that draws ch in the font: the font itself when its map has ch,
// else a fallback font that has it, else the font (its missing-glyph shape).
// An unregistered nonzero id stands for the cell font.
Face glyph_source(char32_t ch, FontId font);

// Advance of ch in cell widths, drawn with its line height equal to one cell.
float prop_advance(char32_t ch, FontId font);
// The same through this thread's cache; font 0 gives char_cells, control
// characters 1.
float advance(char32_t ch, FontId font);
// Width of the text in cell widths; the empty text is 0.
float measure(std::string_view text, FontId font);

}  // namespace gfx::font::shape
