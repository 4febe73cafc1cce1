/*
 * Decides for each frame whether the glyph texture must be rebuilt, and produces the new pixels
 * together with the tables that locate every glyph in them. atlas_lists compares the frame with
 * the current atlas and proposes character and key lists; update_atlas shortens them until the
 * texture fits the device, and build turns the result into a BuiltAtlas. The current atlas is only
 * read, so the caller has to put the returned one in its place. Glyphs that did not fit are
 * remembered in the new atlas, which keeps the next frame at the same zoom from asking for them
 * again.
 */
#include "window/gpu/glyph_atlas.hpp"

#include <algorithm>
#include <array>
#include <functional>

namespace gfx::font {

namespace {

constexpr std::array<char32_t, 95> BASE = [] {
  std::array<char32_t, 95> a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char32_t>(0x20 + i);
  return a;
}();

}  // namespace

std::span<const char32_t> base_atlas_chars() { return BASE; }

}  // namespace gfx::font

namespace gfx::window::gpu::renderer {

namespace {

using font::BASE;

// Keeps the order of first appearance. Since `have` grows along the way, duplicates within `from`
// are skipped as well as values already in `out`.
template <class T, class Set>
void append_new(std::vector<T>& out, std::span<const T> from, Set& have) {
  for (const T& v : from)
    if (have.insert(v).second) out.push_back(v);
}

// The base characters followed by the frame's others, none cut.
std::vector<char32_t> reset_chars(std::span<const char32_t> frame) {
  std::vector<char32_t> out(BASE.begin(), BASE.end());
  std::unordered_set<char32_t> have(BASE.begin(), BASE.end());
  append_new(out, frame, have);
  return out;
}

std::vector<PropKey> distinct_keys(std::span<const PropKey> frame) {
  std::vector<PropKey> out;
  std::unordered_set<PropKey, PropKeyHash> have;
  append_new(out, frame, have);
  return out;
}

// The cell atlas height for the first n characters, as atlas_for makes it.
std::uint64_t cell_height(std::span<const char32_t> chars, std::size_t n, Zoom zoom) {
  // Only assigns slots and draws no glyph, so the search in update_atlas can call it repeatedly.
  // The 95 base characters take 3 rows, which at zoom 4 gives 4 * 3 * 16 = 192 pixels.
  const font::SlotMap m = font::atlas_slot_map(chars.first(n));
  const std::uint64_t rows = std::max<std::uint64_t>(1, (std::uint64_t{m.next} + 31) / 32);
  return 4 * rows * zoom.cell_height();
}

// The largest n in [lo, hi] with ok(n), or nothing when not even ok(lo);
// ok must hold for a prefix of that range only.
std::optional<std::size_t> largest(std::size_t lo, std::size_t hi,
                                   const std::function<bool(std::size_t)>& ok) {
  if (!ok(lo)) return std::nullopt;
  while (lo < hi) {
    // Rounds up so that lo = mid makes progress: for lo 3 and hi 4, rounding down would pick 3
    // again and the loop would not end.
    const std::size_t mid = lo + (hi - lo + 1) / 2;
    if (ok(mid))
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

// `prop` must have been packed at the width of the cell atlas, because its rows are appended
// directly to the cell pixels.
BuiltAtlas build(std::vector<char32_t> chars, std::vector<PropKey> keys, Zoom zoom,
                 font::prop::PropAtlas prop) {
  font::CellAtlas cell = font::atlas_for(chars, zoom);
  BuiltAtlas b;
  b.pixels = std::move(cell.pixels);
  b.pixels.insert(b.pixels.end(), prop.pixels.begin(), prop.pixels.end());
  GlyphAtlas& a = b.atlas;
  // Must use the same list in the same order as atlas_for above, or the slots would not match the
  // pixels.
  a.cell_slots = font::atlas_slot_map(chars).slots;
  // The proportional area was packed from row 0; it sits below the cells.
  for (auto& [key, slot] : prop.slots) slot.y += cell.height;
  a.prop_slots = std::move(prop.slots);
  a.chars = std::move(chars);
  a.prop_keys = std::move(keys);
  a.cols = cell.cols;
  a.rows = cell.rows;
  a.width = cell.width;
  a.height = cell.height + prop.height;
  a.zoom = zoom;
  return b;
}

}  // namespace

std::size_t PropKeyHash::operator()(const PropKey& k) const noexcept {
  // Phase 0 stands in for the missing phase; any fixed value would do.
  return font::prop::PropSlotKeyHash{}(PropSlotKey{k, 0});
}

// Returns nothing for a key outside the atlas, and also for a listed key whose glyph is empty or
// too wide for a shelf.
std::optional<PropSlot> GlyphAtlas::prop_slot(const PropKey& key, std::uint32_t phase) const {
  auto it = prop_slots.find(PropSlotKey{key, phase});
  if (it == prop_slots.end()) return std::nullopt;
  return it->second;
}

std::vector<char32_t> GlyphAtlas::missing(std::span<const char32_t> cs) const {
  std::vector<char32_t> out;
  for (char32_t c : cs)
    if (!cell_slots.count(c)) out.push_back(c);
  return out;
}

std::vector<PropKey> GlyphAtlas::missing_prop(std::span<const PropKey> keys) const {
  std::vector<PropKey> out;
  for (const PropKey& k : keys) {
    if (prop_slots.count(PropSlotKey{k, 0})) continue;
    // A key whose glyphs are all empty (a control character) has no slot
    // but is in the atlas all the same.
    if (std::find(prop_keys.begin(), prop_keys.end(), k) != prop_keys.end()) continue;
    out.push_back(k);
  }
  return out;
}

std::optional<AtlasLists> atlas_lists(const GlyphAtlas& atlas, Zoom zoom,
                                      std::span<const char32_t> chars,
                                      std::span<const PropKey> keys) {
  // At another zoom the glyphs have other sizes, so what was dropped before is asked for again and
  // the atlas is rebuilt even if no glyph is missing.
  const bool same_zoom = zoom == atlas.zoom;
  std::vector<char32_t> miss = atlas.missing(chars);
  std::vector<PropKey> miss_keys = atlas.missing_prop(keys);
  if (same_zoom) {
    std::erase_if(miss, [&](char32_t c) { return atlas.dropped_chars.count(c) != 0; });
    std::erase_if(miss_keys, [&](const PropKey& k) { return atlas.dropped_keys.count(k) != 0; });
  }
  if (same_zoom && miss.empty() && miss_keys.empty()) return std::nullopt;

  AtlasLists l;
  l.chars = atlas.chars;
  {
    std::unordered_set<char32_t> have(l.chars.begin(), l.chars.end());
    append_new<char32_t>(l.chars, miss, have);
  }
  // Starting over sheds characters that only earlier frames used. The new list is not cut to the
  // maximum, so a frame with very many characters of its own can still exceed it.
  if (l.chars.size() > MAX_ATLAS_CHARS) {
    l.chars = reset_chars(chars);
    l.chars_reset = true;
  }
  l.keys = atlas.prop_keys;
  {
    std::unordered_set<PropKey, PropKeyHash> have(l.keys.begin(), l.keys.end());
    append_new<PropKey>(l.keys, miss_keys, have);
  }
  if (l.keys.size() > MAX_ATLAS_KEYS) {
    l.keys = distinct_keys(keys);
    l.keys_reset = true;
  }
  return l;
}

BuiltAtlas initial_atlas() {
  return build({BASE.begin(), BASE.end()}, {}, Zoom{4}, font::prop::PropAtlas{});
}

std::optional<BuiltAtlas> update_atlas(const GlyphAtlas& atlas, Zoom zoom,
                                       std::span<const char32_t> chars,
                                       std::span<const PropKey> keys,
                                       std::uint32_t max_dimension) {
  std::optional<AtlasLists> lists = atlas_lists(atlas, zoom, chars, keys);
  if (!lists) return std::nullopt;
  AtlasLists& l = *lists;

  const std::uint32_t width = 32 * zoom.cell_width();
  // Packs from row 0 because the height of the cell area is not settled yet; build shifts the
  // slots down afterwards.
  auto prop_for = [&](std::span<const PropKey> ks) {
    return font::prop::prop_atlas_for(ks, zoom, width, 0);
  };
  font::prop::PropAtlas prop = prop_for(l.keys);
  std::uint64_t prop_h = prop.height;
  // Leaving glyphs out shortens the texture only; one too wide for the
  // device cannot be helped here and fails when it is created.
  const bool limited = width <= max_dimension;
  // Reads l.chars and prop_h by reference, so each call below judges the lists as they stand after
  // the preceding step.
  auto fits = [&](std::size_t n_chars) {
    return !limited || cell_height(l.chars, n_chars, zoom) + prop_h <= max_dimension;
  };
  // The keys, their packed pixels and their height change together here; replacing l.keys alone
  // would leave prop describing other glyphs.
  auto set_keys = [&](std::vector<PropKey> ks) {
    l.keys = std::move(ks);
    prop = prop_for(l.keys);
    prop_h = prop.height;
  };

  // Too large for the device: first start over from what the frame uses,
  // then leave out the frame's last characters, then its last keys.
  if (!fits(l.chars.size()) && !l.chars_reset) {
    l.chars = reset_chars(chars);
    l.chars_reset = true;
  }
  if (!fits(l.chars.size()) && !l.keys_reset) {
    set_keys(distinct_keys(keys));
    l.keys_reset = true;
  }
  if (!fits(l.chars.size())) {
    // The base characters stay: they alone always fit a conforming device.
    const std::size_t keep = std::min(l.chars.size(), BASE.size());
    // Both lists have been started over by now, so cutting from the end removes the frame's last
    // characters and leaves the base set at the front.
    const std::optional<std::size_t> n = largest(keep, l.chars.size(), fits);
    l.chars.resize(n.value_or(keep));
    // Even the base characters do not fit above the packed keys, so keys have to go too. Each
    // probe packs a prefix of the keys anew to learn its height.
    if (!n) {
      const std::uint64_t cell_h = cell_height(l.chars, l.chars.size(), zoom);
      const std::span<const PropKey> all(l.keys);
      const std::optional<std::size_t> m = largest(0, all.size(), [&](std::size_t k) {
        return cell_h + prop_for(all.first(k)).height <= max_dimension;
      });
      // The argument is a copy made before set_keys replaces l.keys, the storage that `all` points
      // into.
      set_keys({all.begin(), all.begin() + static_cast<std::ptrdiff_t>(m.value_or(0))});
    }
  }

  // Taken before build, which moves the lists away.
  const std::unordered_set<char32_t> kept_chars(l.chars.begin(), l.chars.end());
  const std::unordered_set<PropKey, PropKeyHash> kept_keys(l.keys.begin(), l.keys.end());
  std::unordered_set<char32_t> dropped_chars;
  std::unordered_set<PropKey, PropKeyHash> dropped_keys;
  if (zoom == atlas.zoom) {
    dropped_chars = atlas.dropped_chars;
    dropped_keys = atlas.dropped_keys;
  }
  // Adds the whole frame first and then removes what the atlas holds. What remains is the frame's
  // glyphs that were left out, plus earlier ones still absent at this zoom.
  for (char32_t c : chars) dropped_chars.insert(c);
  for (const PropKey& k : keys) dropped_keys.insert(k);
  std::erase_if(dropped_chars, [&](char32_t c) { return kept_chars.count(c) != 0; });
  std::erase_if(dropped_keys, [&](const PropKey& k) { return kept_keys.count(k) != 0; });

  BuiltAtlas b = build(std::move(l.chars), std::move(l.keys), zoom, std::move(prop));
  b.atlas.dropped_chars = std::move(dropped_chars);
  b.atlas.dropped_keys = std::move(dropped_keys);
  return b;
}

}  // namespace gfx::window::gpu::renderer
