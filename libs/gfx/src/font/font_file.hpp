#pragma once
// The TrueType layer under every font of the library (FreeType, hidden here).
//
// A FontFile is parsed once and then read-only: it owns (or, for the embedded
// cell font, borrows) the file's bytes and keeps the character map, advances
// and line metrics in plain tables, so lookups and measuring need no FreeType
// object. Only coverage needs FreeType, and an FT_Face is not thread-safe:
// each thread opens its own library and faces over the shared bytes.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <gfx/font.hpp>
#include <tarn/result.hpp>

namespace gfx::font::detail {

// Bitmaps sized from font data larger than this in either direction come back
// empty: a hostile or broken font must not make us allocate gigabytes.
inline constexpr std::uint32_t MAX_GLYPH_PIXELS = 4096;

class FontFile {
 public:
  // Parses face 0. `owned` keeps a copy of the bytes; otherwise they must
  // outlive the font. The error is the parser's message.
  static tarn::Result<std::unique_ptr<const FontFile>, std::string> parse(
      std::span<const std::uint8_t> bytes, bool owned);

  std::uint32_t glyph_id(char32_t ch) const;
  std::optional<std::uint16_t> advance(std::uint32_t glyph) const;

  std::uint16_t units_per_em() const { return units_per_em_; }
  // Horizontal line metrics in font units; the descender is negative.
  std::int16_t ascender() const { return ascender_; }
  std::int16_t descender() const { return descender_; }
  bool horizontal() const { return horizontal_; }

  // Rasterizes glyph `glyph` at `scale` pixels per font unit with the given
  // advance (pixels). With no `line_top` the bitmap's rows are whole pixels
  // from the baseline; with one, whole pixels from a line top that lies
  // `line_top` pixels above the baseline.
  GlyphRaster raster(std::uint32_t glyph, float scale, float advance,
                     std::optional<float> line_top) const;

  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  FontFile() = default;

  std::vector<std::uint8_t> owned_;
  std::span<const std::uint8_t> bytes_;
  std::vector<std::pair<char32_t, std::uint32_t>> cmap_;  // sorted by character
  std::vector<std::uint16_t> advances_;                   // per glyph, font units
  std::uint16_t units_per_em_ = 0;
  std::int16_t ascender_ = 0;
  std::int16_t descender_ = 0;
  bool horizontal_ = false;
};

// A per-thread glyph cache under 64-bit keys. A lookup that finds it holding
// `Limit` entries empties it first: a full clear is cheap and keeps it small
// when the zoom changes or many different characters pass.
template <class V, std::size_t Limit>
class GlyphCache {
 public:
  template <class Make>
  V get(std::uint64_t key, Make&& make) {
    if (map_.size() >= Limit) map_.clear();
    if (auto it = map_.find(key); it != map_.end()) return it->second;
    V v = make();
    map_.emplace(key, v);
    return v;
  }
  void clear() { map_.clear(); }
  std::size_t size() const { return map_.size(); }

 private:
  std::unordered_map<std::uint64_t, V> map_;
};

}  // namespace gfx::font::detail

namespace gfx::font {

class ParsedFont {
 public:
  explicit ParsedFont(std::unique_ptr<const detail::FontFile> file) : file_(std::move(file)) {}
  const detail::FontFile& file() const { return *file_; }

 private:
  std::unique_ptr<const detail::FontFile> file_;
};

}  // namespace gfx::font
