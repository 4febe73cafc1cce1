// The walk of lowering: keys, animation transforms, culling, ghost capture,
// the common prologue, decoration, containers, layers, scroll views and the
// kinds that draw no text.
#include <ui/runtime/lower/lower.hpp>

#include <ui/layout/text.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <tarn/utf8.hpp>
#include <ui/runtime/lower/anim.hpp>

#include "draw.hpp"

namespace ui::runtime::lower {

namespace {

using detail::bottom;
using detail::empty;
using detail::intersect;
using detail::right;
using detail::times;
using element::Handler;
using element::kind::Tag;
namespace kind = element::kind;

// Moves below this are not drawn as moves at all.
constexpr float kStill = 0.01f;
// The smallest positive float: keeps a thumb's travel finite.
constexpr float kTiny = 1.1920929e-7f;

}  // namespace

Lower::Lower(UiCore& c, BuildOutBase& o, float now_s, Rect frame, KeySet recycled)
    : core(c), out(o), seen(std::move(recycled)), now(now_s), frame_(frame), scene_clip_(frame) {
  out.scene.background = core.theme.bg;
  seen.clear();
  // A build lowers about as many keys as the last one.
  seen.reserve(core.seen_last.size());
  // Only parents of possible ghosts need insertion points. That covers running ghosts and the last
  // build's sources, which replay_ghosts may turn into ghosts once this walk is over;
  // core.ghost_srcs is not replaced until then.
  for (const auto& [key, src] : core.ghost_srcs) {
    if (src.anchor) anchors_.insert(*src.anchor);
  }
  for (const auto& [key, g] : core.ghosts) {
    if (g.anchor) anchors_.insert(*g.anchor);
  }
}

// Works out where the element stands in its animations, decides whether it is culled, then has
// node_inner draw it at its layout place under a translation. Members changed for the subtree
// (capture, dry_, translate_) are put back before returning, because siblings are lowered with the
// same object.
void Lower::node(const ElementBase& el, const LNode& ln, Key parent_key, Rect clip, float alpha) {
  const element::Attrs& a = el.attrs;
  const bool capturing = a.id && a.animate;
  const std::optional<Key> outer_capture = capture;
  // Descendants see this id as their enclosing capture and store it as their ghost's parent, which
  // keeps replay_ghosts from drawing their commands twice.
  if (capturing) capture = *a.id;
  const std::size_t start = scene().cmds.size();
  // Taken before this element's own translation: the captured commands contain that transform
  // already, so a replay must add only what lay outside it.
  const DrawContext context{scene_clip_, translate_, layer};
  const std::optional<Key> anchor = parent_;

  const Rect rect = ln.rect;
  Rect drawn = rect;
  if (a.animate) {
    const float d = *a.animate;
    if (const auto& from = a.rare().appear_from) {
      // Uses the same key and duration as prologue, so slide and fade run from one start time.
      const float t = anim::progress(now, appear_start(el.key_under(parent_key), now, d), d);
      const float rest = 1 - anim::ease_out(t);
      drawn.x += from->x * rest;
      drawn.y += from->y * rest;
    }
    if (a.id) {
      // A new entry has equal ends and a start of minus infinity, which counts as a finished
      // glide: an element seen for the first time does not move in from elsewhere.
      auto [it, fresh] = core.rect_anims.try_emplace(
          *a.id, RectAnim{rect, rect, -std::numeric_limits<float>::infinity()});
      RectAnim& g = it->second;
      if (!(g.to == rect)) {
        // The current position must be read before the target is overwritten. A glide from 0 to 10
        // that stands at 7 when the target becomes 20 goes on from 7 without a jump.
        g.from = anim::eval_glide(g, now, d);
        g.to = rect;
        g.start = now;
      }
      const Rect at = anim::eval_glide(g, now, d);
      // The glide adds to the appear offset, so both can run at once; the size comes from the
      // glide alone.
      drawn.x += at.x - rect.x;
      drawn.y += at.y - rect.y;
      drawn.w = at.w;
      drawn.h = at.h;
    }
  }

  // What culling would cut back is not drawn at all.
  const bool culled = empty(intersect(rect, clip)) && empty(intersect(drawn, clip));
  const bool outer_dry = dry_;
  // A culled subtree is still walked without drawing. Its keys must enter seen, or replay_ghosts
  // would take the elements for vanished, and its regions and hover levels are kept up as well.
  dry_ = dry_ || culled;

  const float dx = drawn.x - rect.x;
  const float dy = drawn.y - rect.y;
  const float dw = drawn.w - rect.w;
  const float dh = drawn.h - rect.h;
  if (std::abs(dx) <= kStill && std::abs(dy) <= kStill && std::abs(dw) <= kStill &&
      std::abs(dh) <= kStill) {
    node_inner(el, ln, parent_key, clip, alpha);
  } else if (el.tag() == Tag::Spacer) {
    // A spacer glides in size as well as position.
    const LNode moved{{}, drawn, ln.content};
    node_inner(el, moved, parent_key, clip, alpha);
  } else {
    // Whole cells, so that moving text stays on the cell grid.
    const Vec2 step{std::round(dx), std::round(dy)};
    if (!dry_) scene().push_transform(gfx::geom::Affine2::translate(step.x, step.y));
    // translate_ follows the pushed transforms, in dry walks too, since scroll needs it to place
    // its clip in scene coordinates.
    translate_.x += step.x;
    translate_.y += step.y;
    node_inner(el, ln, parent_key, clip, alpha);
    translate_ = context.translate;
    if (!dry_) scene().pop_transform();
  }
  dry_ = outer_dry;

  if (capturing) {
    capture = outer_capture;
    // A culled element, or one that drew nothing, leaves no source and so cannot become a ghost.
    if (!culled && scene().cmds.size() > start) {
      auto cmds = std::make_shared<const std::vector<DrawCmd>>(scene().cmds.begin() + static_cast<std::ptrdiff_t>(start),
                                                               scene().cmds.end());
      // The slice from start to the end holds the whole subtree's commands, including the
      // transform pushed above. If an id occurs twice in a build, the later element's source wins.
      ghost_srcs.insert_or_assign(*a.id, GhostSrc{outer_capture, std::move(cmds), *a.animate, anchor, context});
    }
  }
}

// Runs once per lowered element, before its kind is drawn. Opacities multiply down the tree:
// parent alpha 1, halfway through appearing and an own opacity of 0.5 give 0.25. The fade is
// linear in time, unlike the eased slide in node.
Lower::Prologue Lower::prologue(const ElementBase& el, const LNode& ln, Key parent_key, Rect clip,
                                float alpha) {
  const element::Attrs& a = el.attrs;
  Prologue p{el.key_under(parent_key), ln.rect, intersect(ln.rect, clip), false, alpha};
  seen.insert(p.key);
  float t = 1;
  if (a.animate) t = anim::progress(now, appear_start(p.key, now, *a.animate), *a.animate);
  const float opacity = a.opacity.value_or(1.0f);
  p.focused = core.focused == p.key;
  // Autofocus acts only when the key was absent from the last build, so it does not pull focus
  // back on each rebuild. The cursor goes behind the last character.
  if (a.autofocus && !core.seen_last.contains(p.key)) {
    core.focused = p.key;
    core.cursors[p.key] = tarn::utf8::count(el.own_text(), ui::layout::text::INVALID_UTF8);
  }
  p.alpha = alpha * t;
  if (const auto& signal = a.rare().focus_signal) {
    core.apply_focus_signal(p.key, *signal, tarn::utf8::count(el.own_text(), ui::layout::text::INVALID_UTF8));
  }
  p.alpha *= opacity;
  return p;
}

// Paint order matters: shadow, background, press or hover overlay, then border, each over the one
// before.
void Lower::decorate(const ElementBase& el, const Prologue& p) {
  const element::Attrs& a = el.attrs;
  const element::RareAttrs& rare = a.rare();
  if (!dry_) {
    if (rare.shadow) {
      scene().shadow(p.rect, times(rare.shadow->color, p.alpha), a.radius, rare.shadow->blur,
                     rare.shadow->offset);
    }
    if (a.background) scene().fill_rounded(p.rect, times(*a.background, p.alpha), a.radius);
  }
  // Called in dry walks too, because click_feedback also steps the stored hover level.
  if (el.handled().has(Handler::Click) && !a.disabled) {
    click_feedback(p.key, p.rect, a.radius, p.alpha);
  }
  if (dry_) return;
  // The focus border replaces the element's own border; the two are not drawn together.
  if (p.focused && a.focusable) {
    scene().border_rounded(p.rect, times(core.theme.accent, p.alpha), a.radius);
  } else if (rare.border) {
    scene().border_rounded(p.rect, times(*rare.border, p.alpha), a.radius);
  }
}

void Lower::node_inner(const ElementBase& el, const LNode& ln, Key parent_key, Rect clip,
                       float alpha) {
  const Prologue p = prologue(el, ln, parent_key, clip, alpha);
  switch (el.tag()) {
    case Tag::Column:
    case Tag::Row:
    case Tag::Wrap: {
      decorate(el, p);
      const element::Handled h = el.handled();
      // A plain container records no region; one that handles input or takes focus does, ahead of
      // its children's regions.
      if (h.has(Handler::Keys) || h.has(Handler::PointerFn) || h.has(Handler::ScrollFn) ||
          h.has(Handler::Click) || el.attrs.focusable || h.has(Handler::ClickOutside)) {
        leaf_region(el, p, RegionKind::Other);
      }
      children(el, ln, p.key, clip, p.alpha);
      break;
    }
    case Tag::Stack:
      stack(el, ln, p.key, clip, p.alpha);
      break;
    case Tag::Text:
      decorate(el, p);
      text(el, p, clip);
      leaf_region(el, p, RegionKind::Text);
      break;
    case Tag::Spans:
      decorate(el, p);
      spans(el, p, clip);
      leaf_region(el, p, RegionKind::Text);
      break;
    case Tag::Button:
      button(el, p);
      leaf_region(el, p, RegionKind::Button);
      break;
    case Tag::Checkbox:
      checkbox(el, p);
      leaf_region(el, p, RegionKind::Checkbox);
      break;
    case Tag::Input:
      input(el, p);
      leaf_region(el, p, RegionKind::Input);
      break;
    case Tag::Scroll:
      decorate(el, p);
      scroll(el, ln, p);
      break;
    case Tag::Spacer:
      decorate(el, p);
      leaf_region(el, p, RegionKind::Other);
      break;
    case Tag::Canvas:
      decorate(el, p);
      canvas(el, p);
      leaf_region(el, p, RegionKind::Canvas);
      break;
    case Tag::Image:
      decorate(el, p);
      image(el, p);
      leaf_region(el, p, RegionKind::Other);
      break;
    case Tag::Icon:
      decorate(el, p);
      icon(el, p);
      leaf_region(el, p, RegionKind::Other);
      break;
  }
}

void Lower::children(const ElementBase& el, const LNode& ln, Key key, Rect clip, float alpha) {
  const std::optional<Key> outer = parent_;
  parent_ = key;
  // The shorter of the two lists bounds the walk, so neither is indexed past its end.
  const std::size_t n = std::min(el.child_count(), ln.children.size());
  for (std::size_t i = 0; i < n; ++i) {
    node(el.child(i), ln.children[i], element::key::child_key(key, i), clip, alpha);
  }
  parent_ = outer;
  // Marked after the last child, so a vanished child's ghost is inserted at the end of its
  // siblings' commands.
  ghost_point(key, layer);
}

// Layer numbers come from one running count and are not reused. If the count stands at 0, the
// second child gets layer 1; a stack nested in it may take 2, and the third child then gets 3,
// above both.
void Lower::stack(const ElementBase& el, const LNode& ln, Key key, Rect clip, float alpha) {
  const std::uint32_t outer_layer = layer;
  const bool outer_ignore = ignore_layers;
  const std::optional<Key> outer = parent_;
  parent_ = key;
  const std::size_t n = std::min(el.child_count(), ln.children.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Every child after the base opens a new layer above all handed out.
    if (i > 0) layer = ++layer_count;
    const ElementBase& child = el.child(i);
    // Inherited downwards: once an ancestor ignores layers, a child cannot turn that off.
    ignore_layers = outer_ignore || child.attrs.ignore_layers;
    node(child, ln.children[i], element::key::child_key(key, i), clip, alpha);
    // Ghosts of a vanished child stay on their layer, under later overlays.
    ghost_point(key, layer);
  }
  layer = outer_layer;
  ignore_layers = outer_ignore;
  parent_ = outer;
}

// Records the region, draws the single child inside a clip, then draws the bars on top. The child
// is culled against the visible part, while the scene clip is the full rect.
void Lower::scroll(const ElementBase& el, const LNode& ln, const Prologue& p) {
  region(el, p.key, p.visible, RegionKind::Scroll, ln.content, p.rect);
  const Rect outer_clip = scene_clip_;
  if (!dry_) scene().push_clip(p.rect);
  // p.rect is in layout coordinates and scene_clip_ in scene coordinates, hence the added
  // translation.
  scene_clip_ = intersect(scene_clip_, {p.rect.x + translate_.x, p.rect.y + translate_.y, p.rect.w,
                                        p.rect.h});
  if (el.child_count() > 0 && !ln.children.empty()) {
    const std::optional<Key> outer = parent_;
    parent_ = p.key;
    node(el.child(0), ln.children[0], element::key::child_key(p.key, 0), p.visible, p.alpha);
    parent_ = outer;
  }
  // Must come before pop_clip, so that ghosts inserted here stay cut to the viewport.
  ghost_point(p.key, layer);
  scene_clip_ = outer_clip;
  if (dry_) return;
  scene().pop_clip();
  if (el.payload<kind::ScrollBase>().hide_bars) return;

  const Vec2 offset = core.offset_of(p.key);
  const Rect r = p.rect;
  const float cw = ln.content.x;
  const float ch = ln.content.y;
  const Color thumb_color = times(core.theme.muted, p.alpha * 0.7f);
  if (ch > r.h) {
    // The thumb's share of the track equals the visible share of the content. A height of 10 over
    // content of 40 gives a thumb of 2.5; at offset 30 it has travelled 7.5 and ends at the
    // bottom. The 0.15 and 0.3 below only inset the drawn shape.
    const float thumb = std::max(r.h * r.h / ch, 1.0f);
    const float travel = (r.h - thumb) * offset.y / std::max(ch - r.h, kTiny);
    scene().fill_rounded({r.x + r.w - 0.85f, r.y + travel + 0.15f, 0.7f, std::max(thumb - 0.3f, 0.3f)},
                         thumb_color, 0.35f);
  }
  if (cw > r.w) {
    const float thumb = std::max(r.w * r.w / cw, 2.0f);
    const float travel = (r.w - thumb) * offset.x / std::max(cw - r.w, kTiny);
    scene().fill_rounded({r.x + travel + 0.15f, r.y + r.h - 0.85f, std::max(thumb - 0.3f, 0.3f), 0.7f},
                         thumb_color, 0.35f);
  }
}

// The painter gets half the width in cells: a 20 by 5 rect becomes a 10 by 5 area. The clip keeps
// its drawing inside the element.
void Lower::canvas(const ElementBase& el, const Prologue& p) {
  if (dry_) return;
  const Rect r = p.rect;
  scene().push_clip(r);
  // Square units: x doubled around the painter. Its drawing keeps its own
  // opacity.
  scene().push_transform({2, 0, 0, 1, r.x, r.y});
  if (const auto& painter = el.payload<kind::Canvas>().painter) (*painter)(scene(), {r.w / 2, r.h}, now);
  scene().pop_transform();
  scene().pop_clip();
}

// Fits the bitmap whole and centred, counting a cell as 8 by 16 pixels. A 160 by 80 bitmap in 10
// by 5 cells (80 by 80 pixels) is scaled by 0.5 to 10 by 2.5 cells and starts 1.25 cells down.
void Lower::image(const ElementBase& el, const Prologue& p) {
  if (dry_) return;
  const Rect r = p.rect;
  const auto& bitmap = el.payload<kind::Image>().bitmap;
  const float pw = r.w * 8;
  const float ph = r.h * 16;
  // Keeps the divisions below from meeting a zero bitmap side.
  if (!(pw > 0 && ph > 0) || bitmap.width == 0 || bitmap.height == 0) return;
  const float bw = static_cast<float>(bitmap.width);
  const float bh = static_cast<float>(bitmap.height);
  const float k = std::min(pw / bw, ph / bh);
  const Vec2 size{bw * k / 8, bh * k / 16};
  const Rect at{r.x + (r.w - size.x) / 2, r.y + (r.h - size.y) / 2, size.x, size.y};
  const bool faded = p.alpha < 1;
  if (faded) scene().push_alpha(p.alpha);
  scene().image(at, bitmap);
  if (faded) scene().pop_alpha();
}

void Lower::icon(const ElementBase& el, const Prologue& p) {
  if (dry_) return;
  const Rect r = p.rect;
  const auto& ic = el.payload<kind::Icon>();
  // The path's 24 by 24 box, two cells wide per unit of height.
  const float k = std::min(r.w / 2, r.h) / 24;
  const Vec2 origin{r.x + (r.w - 48 * k) / 2, r.y + (r.h - 24 * k) / 2};
  const Color color = times(el.attrs.color.value_or(core.theme.text), p.alpha);
  scene().push_clip(r);
  scene().push_transform({2 * k, 0, 0, k, origin.x, origin.y});
  gfx::geom::Path path = ic.path ? *ic.path : gfx::geom::Path{};
  if (ic.stroke > 0) {
    scene().stroke_path(std::move(path), color, 2 * k * ic.stroke);
  } else {
    scene().fill_path(std::move(path), color);
  }
  scene().pop_transform();
  scene().pop_clip();
}

void Lower::leaf_region(const ElementBase& el, const Prologue& p, RegionKind rk) {
  region(el, p.key, p.visible, rk, {p.rect.w, p.rect.h}, p.rect);
}

// rect is the part left after clipping, layout_rect the full one. Also runs in dry walks, so
// elements scrolled out of view keep their place in the focus order, which follows the walk.
void Lower::region(const ElementBase& el, Key key, Rect rect, RegionKind rk, Vec2 content,
                   Rect layout_rect) {
  const element::Attrs& a = el.attrs;
  RegionBase r;
  // Controls take focus by their kind, other elements only when marked focusable; disabled rules
  // out both.
  r.focusable = !a.disabled && (rk == RegionKind::Button || rk == RegionKind::Checkbox ||
                                rk == RegionKind::Input || (rk == RegionKind::Other && a.focusable));
  if (r.focusable) out.focus_order.push_back({key, layer});
  r.text = std::string(el.own_text());
  r.key = key;
  r.rect = rect;
  r.layout_rect = layout_rect;
  r.layer = layer;
  r.content = content;
  r.font = a.font_or_cell();
  r.ignore_layers = ignore_layers;
  r.focusable_container = a.focusable;
  r.kind = rk;
  if (rk == RegionKind::Input) {
    const auto& in = el.payload<kind::InputBase>();
    r.input_view = input_view;
    r.multiline = in.multiline;
    r.submit_on_enter = in.submit_on_enter;
    r.mask = in.mask;
  } else if (rk == RegionKind::Scroll) {
    r.bars_hidden = el.payload<kind::ScrollBase>().hide_bars;
  }
  record(el, std::move(r));
}

void Lower::ghost_point(Key anchor, std::uint32_t at_layer) {
  // A dry walk adds no commands, so its position would mark no real place among the parent's
  // children.
  if (dry_ || !anchors_.contains(anchor)) return;
  // The index is the command count so far, so replay_ghosts can splice a ghost in front of
  // whatever is drawn next.
  ghost_points_.push_back({anchor, at_layer, scene().cmds.size()});
}

}  // namespace ui::runtime::lower
