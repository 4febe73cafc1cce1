#pragma once
// Proportional glyphs at four sub-pixel phases with synthetic bold and italic,
// cached per thread, and their packing into the GPU glyph atlas.
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include <gfx/font.hpp>

namespace gfx::font::prop {

// The coverage of one proportional glyph. `left` is the distance from the pen
// to the bitmap's left edge, `top` the rows from the top of the line's cell
// to the bitmap's first row.
struct PropGlyph {
  Coverage coverage;  // width × height, never null
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t left = 0;
  std::int32_t top = 0;
};

// Phase p (0..3; larger values count as 3) draws the glyph p/4 of a pixel to
// the right.
PropGlyph rasterize_prop(char32_t ch, FontId font, Zoom zoom, bool bold, bool italic,
                         std::uint32_t phase);
// The same from this thread's cache, sharing the coverage.
PropGlyph prop_coverage(char32_t ch, FontId font, Zoom zoom, GlyphVariant variant,
                        std::uint32_t phase);

struct PropKey {
  char32_t ch = 0;
  FontId font = 0;
  GlyphVariant variant;
  bool operator==(const PropKey&) const = default;
};

struct PropSlotKey {
  PropKey key;
  std::uint32_t phase = 0;
  bool operator==(const PropSlotKey&) const = default;
};

struct PropSlotKeyHash {
  std::size_t operator()(const PropSlotKey& k) const noexcept;
};

// The place of one glyph in the atlas; `y` includes the caller's origin.
struct PropSlot {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::int32_t left = 0;
  std::int32_t top = 0;
  bool operator==(const PropSlot&) const = default;
};

struct PropAtlas {
  std::vector<std::uint8_t> pixels;  // atlas width × height, row-major
  std::unordered_map<PropSlotKey, PropSlot, PropSlotKeyHash> slots;
  std::uint32_t height = 0;
};

// Packs the four phases of every key on shelves with 1-pixel gaps, in an atlas
// `atlas_width` pixels wide whose first row sits at `origin`.
PropAtlas prop_atlas_for(std::span<const PropKey> keys, Zoom zoom, std::uint32_t atlas_width,
                         std::uint32_t origin);

}  // namespace gfx::font::prop
