#pragma once
// The bookkeeping of the GPU glyph atlas: which cell-font characters and
// proportional glyphs it holds and where, and the decision when and how to
// rebuild it for a frame. The texture itself lives with the Vulkan renderer;
// this side only produces its pixels.
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <gfx/font.hpp>

#include "window/gpu/font_atlas.hpp"

namespace gfx::font {

// The 95 characters U+0020 to U+007E, ascending: what every atlas starts with.
std::span<const char32_t> base_atlas_chars();

}  // namespace gfx::font

namespace gfx::window::gpu::renderer {

using font::base_atlas_chars;
using font::Zoom;
using font::prop::PropKey;
using font::prop::PropSlot;
using font::prop::PropSlotKey;

inline constexpr std::size_t MAX_ATLAS_CHARS = 1024;
inline constexpr std::size_t MAX_ATLAS_KEYS = 256;

struct PropKeyHash {
  std::size_t operator()(const PropKey& k) const noexcept;
};

struct GlyphAtlas {
  std::vector<char32_t> chars;     // cell-font characters, in atlas order
  std::vector<PropKey> prop_keys;  // proportional glyphs, in atlas order
  std::unordered_map<char32_t, std::uint32_t> cell_slots;
  std::unordered_map<PropSlotKey, PropSlot, font::prop::PropSlotKeyHash> prop_slots;
  std::uint32_t cols = 32, rows = 3;
  std::uint32_t width = 256, height = 192;  // texture size in pixels
  Zoom zoom{4};
  // Glyphs a frame used that were left out because the texture would have
  // exceeded the device's limit. They are not drawn and trigger no rebuild
  // until the zoom changes.
  std::unordered_set<char32_t> dropped_chars;
  std::unordered_set<PropKey, PropKeyHash> dropped_keys;

  std::optional<PropSlot> prop_slot(const PropKey& key, std::uint32_t phase) const;
  // The characters without a cell slot, in their order.
  std::vector<char32_t> missing(std::span<const char32_t> chars) const;
  // The keys with no phase-0 slot that are not among `prop_keys`, in order.
  std::vector<PropKey> missing_prop(std::span<const PropKey> keys) const;
};

// A glyph atlas and the texture it describes: width × height coverage bytes,
// cell glyphs on top, proportional glyphs below.
struct BuiltAtlas {
  GlyphAtlas atlas;
  std::vector<std::uint8_t> pixels;
};

// The character and key lists a frame needs, before the texture limit is
// applied; nothing when the atlas serves the frame as it is. `chars` and
// `keys` are the frame's distinct characters (without U+0020) and keys in
// order of first appearance.
struct AtlasLists {
  std::vector<char32_t> chars;
  std::vector<PropKey> keys;
  bool chars_reset = false;  // the characters were started over from the base set
  bool keys_reset = false;   // the keys were started over from the frame's
};
std::optional<AtlasLists> atlas_lists(const GlyphAtlas& atlas, Zoom zoom,
                                      std::span<const char32_t> chars,
                                      std::span<const PropKey> keys);

// The atlas of the base characters at zoom 4, 256 × 192 pixels.
BuiltAtlas initial_atlas();

// The new atlas for a frame, or nothing when no rebuild is needed. Neither
// side of the texture exceeds `max_dimension` while dropping glyphs can help:
// the frame's last characters go first, then its last keys.
std::optional<BuiltAtlas> update_atlas(const GlyphAtlas& atlas, Zoom zoom,
                                       std::span<const char32_t> chars,
                                       std::span<const PropKey> keys,
                                       std::uint32_t max_dimension);

}  // namespace gfx::window::gpu::renderer
