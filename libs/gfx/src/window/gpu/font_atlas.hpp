#pragma once
// The layouts of the GPU glyph texture: the cell-font glyphs in slots of four
// style bands on top, the proportional glyphs on shelves below them. The
// glyph atlas bookkeeping (glyph_atlas.hpp) decides what goes in.
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include <gfx/font.hpp>
#include <gfx/font/prop.hpp>

namespace gfx::font {

// Slots of the cell-glyph atlas: slot 0 is reserved, a character of n cells
// takes n consecutive slots within one row of 32. A character listed twice
// keeps the later slot.
struct SlotMap {
  std::unordered_map<char32_t, std::uint32_t> slots;
  std::uint32_t next = 1;  // the next free slot
};
SlotMap atlas_slot_map(std::span<const char32_t> chars);

// The cell-glyph atlas: four bands (regular, bold, italic, bold italic) of
// `rows` slot rows, 32 slots of 2·zoom × 4·zoom pixels per row.
struct CellAtlas {
  std::vector<std::uint8_t> pixels;  // width × height, row-major
  std::uint32_t cols = 32;
  std::uint32_t rows = 1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// Pass each character once; atlas_slot_map of the same list gives the slots.
CellAtlas atlas_for(std::span<const char32_t> chars, Zoom zoom);

}  // namespace gfx::font

namespace gfx::font::prop {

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
