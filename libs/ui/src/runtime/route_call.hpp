#pragma once
// One routing call: the regions and focus order it routes against, the
// active layer computed at its start, and the texts edited so far. The
// steps for keys, pointer, wheel and drops all work on it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <gfx/geom.hpp>
#include <ui/runtime/core.hpp>
#include <ui/runtime/regions.hpp>

namespace ui::runtime::route {

inline bool contains(const Rect& r, Vec2 p) {
  return r.x <= p.x && p.x < r.x + r.w && r.y <= p.y && p.y < r.y + r.h;
}

// Whether the rect covers any part of the cell the point lies in. The cell
// rasterizer fills every cell a rect touches, later elements over earlier
// ones, so in the terminal the topmost region overlapping a cell is the one
// the user sees there, even when the layout put its edge inside the cell.
inline bool overlaps_cell(const Rect& r, Vec2 p) {
  const float cx = std::floor(p.x), cy = std::floor(p.y);
  return r.w > 0 && r.h > 0 && r.x < cx + 1 && cx < r.x + r.w && r.y < cy + 1 && cy < r.y + r.h;
}

// The highest layer among the regions that do not ignore layers; 0 without any.
std::uint32_t active_layer(const RegionList& regions);

// The regions with the active layer: which of them are live.
struct RegionsAt {
  const RegionList& list;
  std::uint32_t layer = 0;
  bool whole_cells = false;  // positions name terminal cells

  // Whether a pointer at p is over the rect: the point itself in a window,
  // its cell in the terminal.
  bool hits(const Rect& r, Vec2 p) const { return whole_cells ? overlaps_cell(r, p) : contains(r, p); }

  // On the active layer, or above the layers.
  bool live(std::size_t i) const {
    const RegionBase& r = list[i];
    return r.ignore_layers || r.layer == layer;
  }
  // The first live region with the key.
  std::optional<std::size_t> first_live_with(Key key) const {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].key == key && live(i)) return i;
    }
    return std::nullopt;
  }
  std::optional<std::size_t> focused(const UiCore& core) const {
    if (!core.focused) return std::nullopt;
    return first_live_with(*core.focused);
  }
  // The first region (live or not) with the key.
  std::optional<std::size_t> first_with(Key key) const {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].key == key) return i;
    }
    return std::nullopt;
  }
  // The topmost (last) live region for which pred(index, region) holds.
  template <class P>
  std::optional<std::size_t> topmost(P&& pred) const {
    for (std::size_t i = list.size(); i-- > 0;) {
      if (live(i) && pred(i, list[i])) return i;
    }
    return std::nullopt;
  }
  // The topmost live region under the point for which pred holds.
  template <class P>
  std::optional<std::size_t> topmost_at(Vec2 p, P&& pred) const {
    return topmost([&](std::size_t i, const RegionBase& r) { return hits(r.rect, p) && pred(i, r); });
  }
};

struct Call : RegionsAt {
  UiCore& core;
  Regions& regions;
  std::span<const FocusEntry> order;
  EditedTexts edited;

  Call(UiCore& c, Regions& r, std::span<const FocusEntry> o)
      : RegionsAt{r, active_layer(r), c.whole_cells}, core(c), regions(r), order(o) {}

  const RegionBase& at(std::size_t i) const { return regions[i]; }
  std::optional<std::size_t> focused() const { return RegionsAt::focused(core); }
  // The point relative to the region; a canvas counts x in square units.
  Vec2 relative(std::size_t i, Vec2 p) const {
    const RegionBase& r = regions[i];
    Vec2 rel{p.x - r.rect.x, p.y - r.rect.y};
    if (r.kind == RegionKind::Canvas) rel.x *= 0.5f;
    return rel;
  }
};

}  // namespace ui::runtime::route

// The steps of each kind of event.
namespace ui::runtime::keys {
void on_char(route::Call& call, const InputEvent::Char& e);
void on_key(route::Call& call, const InputEvent::Key& e);
void on_replace_text(route::Call& call, const InputEvent::ReplaceText& e);
}  // namespace ui::runtime::keys

namespace ui::runtime::pointer {
void on_down(route::Call& call, Vec2 pos);
void on_move(route::Call& call, Vec2 pos);
void on_up(route::Call& call, Vec2 pos);
void on_right_click(route::Call& call, Vec2 pos);
void on_file_drop(route::Call& call, const std::string& path);
}  // namespace ui::runtime::pointer

namespace ui::runtime::pointer_scroll {
// A press on a scroll bar starts a thumb drag; true when it did.
bool grab_scrollbar(route::Call& call, Vec2 pos);
// A pointer move while a thumb is dragged.
void drag_scrollbar(route::Call& call, Vec2 pos);
void on_wheel(route::Call& call, Vec2 pos, Vec2 delta);
}  // namespace ui::runtime::pointer_scroll
