// Ghosts: fading replays of elements that vanished. A ghost copies the
// commands its element drew in its last build, so replaying it runs neither
// layout nor lowering.
#include <ui/runtime/lower/lower.hpp>

#include <algorithm>

#include <ui/runtime/lower/anim.hpp>

namespace ui::runtime::lower {

namespace {

struct Insertion {
  std::size_t index;
  std::vector<DrawCmd> cmds;
};

void append_faded(std::vector<DrawCmd>& to, const Ghost& g, float fade) {
  to.push_back(DrawCmd::PushAlpha{fade});
  to.insert(to.end(), g.cmds->begin(), g.cmds->end());
  to.push_back(DrawCmd::PopAlpha{});
}

}  // namespace

void Lower::replay_ghosts() {
  // Elements that vanished since the last build start fading.
  for (const auto& [key, src] : core.ghost_srcs) {
    if (seen.contains(key) || core.ghosts.contains(key)) continue;
    core.ghosts.emplace(key, Ghost{src.parent, src.cmds, now, src.duration, src.anchor, src.context});
  }
  // A ghost goes when its element is back or its time is up.
  std::erase_if(core.ghosts, [&](const auto& kv) {
    const Ghost& g = kv.second;
    return seen.contains(kv.first) || !(now - g.start < g.duration);
  });

  std::vector<Insertion> inserts;
  for (const auto& [key, g] : core.ghosts) {
    // An enclosing ghost already replays these commands.
    if (g.parent && *g.parent != key && core.ghosts.contains(*g.parent)) continue;
    const float rest = 1 - anim::progress(now, g.start, g.duration);
    const float fade = rest * rest * rest;
    if (!(fade > 0) || !g.cmds) continue;
    // The end of its parent's children on its own layer, else anywhere in its
    // parent (the layer it was on is gone).
    auto point = ghost_points_.rend();
    if (g.anchor) {
      point = std::find_if(ghost_points_.rbegin(), ghost_points_.rend(), [&](const GhostPoint& p) {
        return p.anchor == *g.anchor && p.layer == g.context.layer;
      });
      if (point == ghost_points_.rend()) {
        point = std::find_if(ghost_points_.rbegin(), ghost_points_.rend(),
                             [&](const GhostPoint& p) { return p.anchor == *g.anchor; });
      }
    }
    if (point != ghost_points_.rend()) {
      Insertion& ins = inserts.emplace_back(Insertion{point->index, {}});
      append_faded(ins.cmds, g, fade);
      continue;
    }
    // Its parent is gone too: on top, inside the clip and translation it was
    // drawn under.
    std::vector<DrawCmd>& cmds = scene().cmds;
    const bool clipped = !(g.context.clip == frame_);
    const bool moved = g.context.translate.x != 0 || g.context.translate.y != 0;
    if (clipped) scene().push_clip(g.context.clip);
    if (moved) scene().push_transform(gfx::geom::Affine2::translate(g.context.translate.x, g.context.translate.y));
    append_faded(cmds, g, fade);
    if (moved) scene().pop_transform();
    if (clipped) scene().pop_clip();
  }

  if (!inserts.empty()) {
    std::stable_sort(inserts.begin(), inserts.end(),
                     [](const Insertion& a, const Insertion& b) { return a.index < b.index; });
    std::vector<DrawCmd>& cmds = scene().cmds;
    std::vector<DrawCmd> merged;
    std::size_t extra = 0;
    for (const Insertion& ins : inserts) extra += ins.cmds.size();
    merged.reserve(cmds.size() + extra);
    std::size_t from = 0;
    for (Insertion& ins : inserts) {
      merged.insert(merged.end(), std::make_move_iterator(cmds.begin() + static_cast<std::ptrdiff_t>(from)),
                    std::make_move_iterator(cmds.begin() + static_cast<std::ptrdiff_t>(ins.index)));
      merged.insert(merged.end(), std::make_move_iterator(ins.cmds.begin()),
                    std::make_move_iterator(ins.cmds.end()));
      from = ins.index;
    }
    merged.insert(merged.end(), std::make_move_iterator(cmds.begin() + static_cast<std::ptrdiff_t>(from)),
                  std::make_move_iterator(cmds.end()));
    cmds = std::move(merged);
  }

  core.ghost_srcs = std::move(ghost_srcs);
}

}  // namespace ui::runtime::lower
