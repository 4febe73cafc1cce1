#pragma once
// The process-wide chain of fallback fonts: fonts registered from memory, the
// file fc-match names for a character, then a fixed list of system fonts
// headed by "GFX_FALLBACK_FONT".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <gfx/error.hpp>
#include <gfx/font.hpp>

namespace gfx::font {
namespace detail {
class FontFile;
}

namespace fallback {

inline constexpr std::size_t MAX_LOADED = 8;
inline constexpr std::size_t MEMO_LIMIT = 4096;
inline constexpr std::size_t MAX_FILE_BYTES = 67108864;

// One parsed fallback font; immutable, never freed once loaded.
class LazyFont {
 public:
  explicit LazyFont(std::unique_ptr<const detail::FontFile> file);
  ~LazyFont();
  LazyFont(const LazyFont&) = delete;
  LazyFont& operator=(const LazyFont&) = delete;

  // 0 when the font has no glyph for ch.
  std::uint16_t glyph_id(char32_t ch) const;
  std::int16_t ascender() const;
  std::int16_t descender() const;
  std::optional<std::uint16_t> advance(std::uint16_t glyph) const;
  // size is the pixel height of ascender minus descender.
  GlyphRaster rasterize(char32_t ch, float size) const;

  const detail::FontFile& file() const { return *file_; }

 private:
  std::unique_ptr<const detail::FontFile> file_;
};

// A loaded fallback font with a glyph for ch, or null. Any thread may call
// it. The chain's lock is held only to look up and change the chain; a search
// runs fc-match and reads font files without it, so a memoised character
// never waits for another thread's search. Two threads may search for the
// same character at once.
const LazyFont* glyph_source(char32_t ch);

// Adds a font file from memory to the chain (copied). Invalid-input errors
// "fallback font parse" and "at most 8 fallback fonts can be loaded".
error::Result<void> register_fallback(std::span<const std::uint8_t> bytes);

// The file that `fc-match` names for ch; it is killed after 2 seconds.
std::optional<std::string> fc_match_file(char32_t ch);

}  // namespace fallback
}  // namespace gfx::font
