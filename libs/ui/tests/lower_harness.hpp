#pragma once
// One build as the build pass runs it, minus the scroll physics and the
// screen selection: the clock, layout with scroll offsets kept by id,
// lowering from the root, the ghost steps and the keys seen. Also readable
// printing of draw commands, so that scene comparisons show what differs.
#include <algorithm>
#include <ostream>
#include <vector>

#include <ui/element/build.hpp>
#include <ui/layout/layout.hpp>
#include <ui/runtime/lower/lower.hpp>

namespace gfx::scene {

inline std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}
inline std::ostream& operator<<(std::ostream& os, const Color& c) {
  return os << "rgba(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

inline void PrintTo(const DrawCmd& cmd, std::ostream* os) {
  if (auto* f = cmd.get<DrawCmd::FillRounded>()) {
    *os << "FillRounded" << f->rect << " " << f->color << " r" << f->radius;
  } else if (auto* b = cmd.get<DrawCmd::BorderRounded>()) {
    *os << "BorderRounded" << b->rect << " " << b->color << " r" << b->radius;
  } else if (auto* t = cmd.get<DrawCmd::Text>()) {
    *os << "Text \"" << t->text << "\" at (" << t->pos.x << ", " << t->pos.y << ") " << t->color
        << " size " << t->style.size << " font " << t->style.font << " b" << int(t->style.bold);
  } else if (auto* c = cmd.get<DrawCmd::PushClip>()) {
    *os << "PushClip" << c->rect;
  } else if (cmd.get<DrawCmd::PopClip>()) {
    *os << "PopClip";
  } else if (auto* tr = cmd.get<DrawCmd::PushTransform>()) {
    const auto& m = tr->transform;
    *os << "PushTransform[" << m.a << ", " << m.b << ", " << m.c << ", " << m.d << ", " << m.e << ", "
        << m.f << "]";
  } else if (cmd.get<DrawCmd::PopTransform>()) {
    *os << "PopTransform";
  } else if (auto* a = cmd.get<DrawCmd::PushAlpha>()) {
    *os << "PushAlpha " << a->alpha;
  } else if (cmd.get<DrawCmd::PopAlpha>()) {
    *os << "PopAlpha";
  } else {
    *os << "DrawCmd#" << cmd.index();
  }
}

}  // namespace gfx::scene

namespace harness {

using namespace ui::runtime;
using ui::element::ElementBase;
using ui::element::Element;

// Gives every scroll view with an id the offset kept for it.
inline ui::layout::ScrollFn scroll_offsets(UiCore& core) {
  return [&core](const ElementBase& el, Rect, Vec2) {
    return el.attrs.id ? core.offset_of(*el.attrs.id) : Vec2{};
  };
}

template <class M>
BuildOut<M> frame(UiCore& core, const Element<M>& root, Vec2 size, float now, bool snap = false) {
  core.dt = std::clamp(now - core.last_time, 0.0f, 0.1f);
  core.last_time = now;
  core.now = now;
  const Rect frame{0, 0, size.x, size.y};
  const ui::layout::LNode ln = ui::layout::arrange(root, frame, scroll_offsets(core), snap);
  BuildOut<M> out;
  lower::LowerFor<M> lw(core, out, now, frame);
  lw.node(root, ln, ui::element::key::ROOT, frame, 1);
  lw.replay_ghosts();
  core.seen_last = std::move(lw.seen);
  return out;
}

// The same for a builder, which gives up its element.
template <class B, class M = typename std::remove_cvref_t<B>::Message>
  requires(!std::is_same_v<std::remove_cvref_t<B>, Element<M>>)
BuildOut<M> frame(UiCore& core, B&& builder, Vec2 size, float now, bool snap = false) {
  const Element<M> root = std::move(builder);
  return frame(core, root, size, now, snap);
}

template <class M>
const Region<M>* find(const BuildOut<M>& out, Key key) {
  for (const Region<M>& r : out.regions) {
    if (r.key == key) return &r;
  }
  return nullptr;
}

// The commands of a kind, in order.
template <class T>
std::vector<T> only(const Scene& s) {
  std::vector<T> v;
  for (const DrawCmd& c : s.cmds) {
    if (const T* t = c.get<T>()) v.push_back(*t);
  }
  return v;
}

inline Color times(Color c, float a) {
  c.a *= a;
  return c;
}

}  // namespace harness
