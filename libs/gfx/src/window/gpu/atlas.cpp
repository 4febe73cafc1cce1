#include "window/gpu/atlas.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <tarn/saturate.hpp>

namespace gfx::window::gpu::atlas {

namespace {

struct ShelfCursor {
  std::uint32_t x, y, s;
};

// Shelf placement of every entry from `cur`, on copies; false when one does
// not fit, leaving `out` partly filled.
bool place_on_shelves(std::span<const Wanted> entries, std::uint32_t width, std::uint32_t height,
                      ShelfCursor& cur, std::vector<std::pair<std::uint64_t, Slot>>& out) {
  for (const Wanted& e : entries) {
    if (e.width > width || e.height > height) return false;
    bool new_shelf = false;
    if (std::uint64_t{cur.x} + e.width > width) {
      cur.y = cur.y + cur.s + GAP;
      cur.x = 0;
      new_shelf = true;
    }
    if (std::uint64_t{cur.y} + e.height > height) return false;
    out.emplace_back(e.id, Slot{cur.x, cur.y, e.width, e.height});
    cur.s = new_shelf ? e.height : std::max(cur.s, e.height);
    cur.x = cur.x + e.width + GAP;
  }
  return true;
}

}  // namespace

SyncReport ImageAtlasAlloc::sync(std::span<const Wanted> wanted) {
  SyncReport r;
  std::unordered_set<std::uint64_t> keep;
  keep.reserve(wanted.size());
  for (const Wanted& w : wanted) keep.insert(w.id);

  // Release the places of images no longer shown, for reuse by equal sizes.
  for (auto it = slots.begin(); it != slots.end();) {
    if (keep.count(it->first)) {
      ++it;
      continue;
    }
    const Slot& s = it->second;
    const Size size{s.w, s.h};
    auto f = free.find(size);
    if (f == free.end() && free.size() < MAX_FREE_SIZES) f = free.emplace(size, std::vector<Position>{}).first;
    if (f != free.end() && f->second.size() < MAX_FREE_PER_SIZE) f->second.emplace_back(s.x, s.y);
    it = slots.erase(it);
  }

  std::vector<Wanted> fresh;
  std::unordered_set<std::uint64_t> seen;
  for (const Wanted& w : wanted) {
    if (slots.count(w.id) || !seen.insert(w.id).second) continue;
    // Reuse a released place of exactly this size, the latest one first.
    auto f = free.find(Size{w.width, w.height});
    if (f != free.end() && !f->second.empty()) {
      const Position p = f->second.back();
      f->second.pop_back();
      const Slot s{p.first, p.second, w.width, w.height};
      slots[w.id] = s;
      r.placements.emplace_back(w.id, s);
      continue;
    }
    fresh.push_back(w);
  }
  if (fresh.empty()) return r;

  if (width == 0) {
    width = height = FIRST_SIZE;
    r.grew = true;
    r.width = width;
    r.height = height;
  }
  for (;;) {
    ShelfCursor cur{cursor_x, shelf_y, shelf_height};
    std::vector<std::pair<std::uint64_t, Slot>> placed;
    if (place_on_shelves(fresh, width, height, cur, placed)) {
      for (const auto& [id, s] : placed) {
        slots[id] = s;
        r.placements.emplace_back(id, s);
      }
      cursor_x = cur.x;
      shelf_y = cur.y;
      shelf_height = cur.s;
      return r;
    }
    if (width >= MAX_SIZE && height >= MAX_SIZE) {
      r.overflow = true;
      return r;
    }
    // Grow in place: every placed image keeps its slot, but released places
    // are forgotten, as a fresh texture will be uploaded.
    width = std::min(width * 2, MAX_SIZE);
    height = std::min(height * 2, MAX_SIZE);
    r.grew = true;
    r.width = width;
    r.height = height;
    free.clear();
  }
}

void ImageAtlasAlloc::take_packed(const ImageTable& uvs, std::uint32_t packed_width,
                                  std::uint32_t packed_height) {
  slots.clear();
  const float W = static_cast<float>(packed_width), H = static_cast<float>(packed_height);
  for (const auto& [id, uv] : uvs) {
    // The inset rectangles of a power-of-two atlas convert back exactly;
    // rounding keeps a stray last bit from moving a slot by one texel.
    const std::uint32_t x = tarn::sat_round<std::uint32_t>(uv.ua * W - 0.5f);
    const std::uint32_t y = tarn::sat_round<std::uint32_t>(uv.va * H - 0.5f);
    const std::uint32_t x1 = tarn::sat_round<std::uint32_t>(uv.ub * W + 0.5f);
    const std::uint32_t y1 = tarn::sat_round<std::uint32_t>(uv.vb * H + 0.5f);
    slots[id] = Slot{x, y, x1 > x ? x1 - x : 0, y1 > y ? y1 - y : 0};
  }
  free.clear();
  width = packed_width;
  height = packed_height;
  cursor_x = 0;
  shelf_y = packed_height;
  shelf_height = 0;
}

UvRect uv_rect(const Slot& s, std::uint32_t W, std::uint32_t H) {
  const float fw = static_cast<float>(W), fh = static_cast<float>(H);
  const float x = static_cast<float>(s.x), y = static_cast<float>(s.y);
  const float w = static_cast<float>(s.w), h = static_cast<float>(s.h);
  return {(x + 0.5f) / fw, (y + 0.5f) / fh, (x + w - 0.5f) / fw, (y + h - 0.5f) / fh};
}

}  // namespace gfx::window::gpu::atlas
