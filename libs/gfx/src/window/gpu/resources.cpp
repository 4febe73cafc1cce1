/*
 * Decides on the CPU how the image atlas texture and the geometry buffers must change, without
 * touching Vulkan. ImageBook::update compares the frame's sorted ids with the stored ones, lets
 * the allocator place what is new, and returns the action while refreshing the UV table to match.
 */
#include "window/gpu/resources.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace gfx::window::gpu::renderer {

ImageUpdate ImageBook::update(std::span<const bitmap::Bitmap* const> images) {
  ImageUpdate u;
  // One entry per id, the first bitmap with it.
  std::vector<const bitmap::Bitmap*> list;
  list.reserve(images.size());
  std::unordered_map<std::uint64_t, const bitmap::Bitmap*> by_id;
  for (const bitmap::Bitmap* b : images)
    if (b && by_id.emplace(b->id, b).second) list.push_back(b);

  std::vector<std::uint64_t> ids;
  ids.reserve(list.size());
  for (const bitmap::Bitmap* b : list) ids.push_back(b->id);
  std::sort(ids.begin(), ids.end());
  // The same set of images as last time needs no work, whatever its order.
  if (ids == image_ids) return u;

  // The action stays None: the texture keeps its old pixels, but no table entry refers to them.
  if (list.empty()) {
    image_ids.clear();
    image_uvs.clear();
    image_alloc.sync({});
    return u;
  }

  std::vector<atlas::Wanted> wanted;
  wanted.reserve(list.size());
  for (const bitmap::Bitmap* b : list) wanted.push_back({b->id, b->width, b->height});
  atlas::SyncReport r = image_alloc.sync(wanted);

  // The packed layout replaces the allocator's, so table, allocator and texture have to take it
  // over together.
  if (r.overflow) {
    u.action = ImageUpdate::Action::Repack;
    u.packed = images::pack(list);
    image_ids = std::move(ids);
    image_uvs = u.packed.uvs;
    image_alloc.take_packed(u.packed.uvs, u.packed.width, u.packed.height);
    return u;
  }
  // The larger texture starts blank, so images that already had a slot are uploaded again too.
  if (r.grew) {
    u.action = ImageUpdate::Action::Grow;
    u.width = r.width;
    u.height = r.height;
    for (const bitmap::Bitmap* b : list) {
      auto s = image_alloc.slots.find(b->id);
      if (s != image_alloc.slots.end()) u.regions.push_back({s->second, b});
    }
  } else if (!r.placements.empty()) {
    u.action = ImageUpdate::Action::Upload;
    for (const auto& [id, slot] : r.placements) u.regions.push_back({slot, by_id.at(id)});
  }

  image_ids = std::move(ids);
  // Growth changes the size the UVs are divided by, so old entries cannot be kept.
  image_uvs.clear();
  for (const bitmap::Bitmap* b : list) {
    auto s = image_alloc.slots.find(b->id);
    if (s != image_alloc.slots.end())
      image_uvs[b->id] = atlas::uv_rect(s->second, image_alloc.width, image_alloc.height);
  }
  return u;
}

std::uint64_t grown_capacity(std::uint64_t capacity, std::uint64_t needed, std::uint64_t minimum) {
  if (needed <= capacity) return capacity;
  // Beyond this, doubling p would wrap to 0 and the loop would never end. For 70000 bytes, p stops
  // at 131072.
  constexpr std::uint64_t top = std::uint64_t{1} << 63;
  if (needed > top) return std::numeric_limits<std::uint64_t>::max();
  std::uint64_t p = 1;
  while (p < needed) p <<= 1;
  return std::max(p, minimum);
}

}  // namespace gfx::window::gpu::renderer
