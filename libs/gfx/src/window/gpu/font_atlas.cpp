// The cell-glyph slots and bands and the proportional-glyph shelves of the
// GPU glyph texture.
#include "window/gpu/font_atlas.hpp"

#include <algorithm>
#include <functional>

namespace gfx::font {

SlotMap atlas_slot_map(std::span<const char32_t> chars) {
  SlotMap m;
  m.next = 1;  // slot 0 is the solid block
  for (char32_t ch : chars) {
    // With next at 31, a two-cell character would need slots 31 and 32, which lie on different
    // rows, so it moves to 32 and slot 31 stays empty.
    const std::uint32_t n = char_cells(ch);
    // A character never runs past the end of its slot row.
    if (m.next % 32 + n > 32) m.next += 32 - m.next % 32;
    m.slots[ch] = m.next;
    m.next += n;
  }
  return m;
}

CellAtlas atlas_for(std::span<const char32_t> chars, Zoom zoom) {
  const SlotMap m = atlas_slot_map(chars);
  CellAtlas a;
  a.cols = 32;
  // next is one past the last slot taken, so this rounds up to whole rows: 95 one-cell characters
  // leave next at 96, and (96 + 31) / 32 gives 3.
  a.rows = std::max<std::uint32_t>((m.next + 31) / 32, 1);
  const std::size_t cw = zoom.cell_width();
  const std::size_t ch_px = zoom.cell_height();
  const std::size_t band_height = a.rows * ch_px;
  a.width = static_cast<std::uint32_t>(32 * cw);
  a.height = static_cast<std::uint32_t>(4 * band_height);
  a.pixels.assign(std::size_t{a.width} * a.height, 0);
  // Fills slot 0 with full coverage, in the first band only.
  for (std::size_t y = 0; y < ch_px; ++y) {
    std::fill_n(a.pixels.begin() + static_cast<std::ptrdiff_t>(y * a.width), cw, 255);
  }
  for (std::uint32_t band = 0; band < 4; ++band) {
    const GlyphVariant v{(band & 1) != 0, band > 1};
    for (char32_t ch : chars) {
      const std::uint32_t slot = m.slots.at(ch);
      const Coverage cov = cell_coverage_styled(ch, zoom, v);
      const std::size_t w = std::size_t{char_cells(ch)} * cw;
      const std::size_t x0 = (slot % 32) * cw;
      // Slot rows count on through the bands: with 3 rows per band, slot 33 of band 2 lies on slot
      // row 2 * 3 + 1 = 7.
      const std::size_t y0 = (band * a.rows + slot / 32) * ch_px;
      const std::size_t copy_w = std::min(w, std::size_t{a.width} - x0);
      for (std::size_t r = 0; r < ch_px; ++r) {
        std::copy_n(cov->begin() + static_cast<std::ptrdiff_t>(r * w), copy_w,
                    a.pixels.begin() + static_cast<std::ptrdiff_t>((y0 + r) * a.width + x0));
      }
    }
  }
  return a;
}

}  // namespace gfx::font

namespace gfx::font::prop {

std::size_t PropSlotKeyHash::operator()(const PropSlotKey& k) const noexcept {
  // Bit 7 sets phases above 3 apart from 0 to 3. Phases 4 and 8 still hash alike, which costs only
  // a collision because equality compares the whole key.
  const std::uint64_t v = (std::uint64_t{k.key.ch} << 32) | (std::uint64_t{k.key.font} << 16) |
                          (k.key.variant.bold ? 8u : 0u) | (k.key.variant.italic ? 4u : 0u) |
                          (k.phase & 3u) | (std::uint64_t{k.phase > 3} << 7);
  return std::hash<std::uint64_t>{}(v);
}

PropAtlas prop_atlas_for(std::span<const PropKey> keys, Zoom zoom, std::uint32_t atlas_width,
                         std::uint32_t origin) {
  PropAtlas a;
  const std::size_t AW = atlas_width;
  std::size_t x = 0, y = 0, sh = 0;
  bool placed = false;
  for (const PropKey& k : keys) {
    for (std::uint32_t phase = 0; phase < 4; ++phase) {
      const PropGlyph g = prop_coverage(k.ch, k.font, zoom, k.variant, phase);
      if (g.width == 0 || g.height == 0) continue;
      // The added pixel is the gap after the glyph: at width 256 and x 250, a glyph 6 wide needs
      // 257 and opens a new shelf.
      if (x + g.width + 1 > AW) {
        y += sh + 1;
        x = 0;
        sh = 0;
      }
      // Too wide even for an empty shelf, so this glyph gets no slot.
      if (g.width + 1 > AW) continue;
      sh = std::max<std::size_t>(sh, g.height);
      // A taller glyph can raise the shelf while it is being filled. Growing adds whole rows at
      // the end, so pixels already copied keep their place.
      if (a.pixels.size() < AW * (y + sh + 1)) a.pixels.resize(AW * (y + sh + 1), 0);
      for (std::size_t r = 0; r < g.height; ++r) {
        std::copy_n(g.coverage->begin() + static_cast<std::ptrdiff_t>(r * g.width), g.width,
                    a.pixels.begin() + static_cast<std::ptrdiff_t>((y + r) * AW + x));
      }
      a.slots[PropSlotKey{k, phase}] =
          PropSlot{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y + origin),
                   g.width, g.height, g.left, g.top};
      placed = true;
      x += g.width + 1;
    }
  }
  a.height = placed ? static_cast<std::uint32_t>(y + sh + 1) : 0;
  // A glyph skipped as too wide may have closed the last shelf, which leaves the buffer shorter
  // than height until here.
  a.pixels.resize(AW * a.height, 0);
  return a;
}

}  // namespace gfx::font::prop
