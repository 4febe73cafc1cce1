#pragma once
// Lowering: the laid-out element tree of one build becomes the frame's scene,
// its regions and its focus order, while the per-key state in UiCore (focus,
// cursors, hover levels, animations) is read and updated.
//
// The walk is ordinary code over ElementBase; only recording a region needs
// the message type, through LowerFor<M>. A build makes one LowerFor<M>, calls
// node() on the root with key 0, the frame's clip and alpha 1, then
// replay_ghosts(); afterwards `seen` holds every key lowered.
//
// Subtrees that culling would drop are walked without drawing: they keep
// their regions and state, and cost no draw commands.
//
// A long list lowers hundreds of thousands of elements; a runtime that hands
// in the last build's seen set and its region list (cleared) spares the
// allocation and first touch of that memory in every build.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gfx/geom.hpp>
#include <gfx/scene.hpp>
#include <ui/element/element.hpp>
#include <ui/layout/layout.hpp>
#include <ui/runtime/core.hpp>
#include <ui/runtime/key_set.hpp>
#include <ui/runtime/region.hpp>

namespace ui::runtime {

using gfx::scene::Scene;

// The result of one build without the message-typed regions.
struct BuildOutBase {
  Scene scene;                          // background Theme::bg
  std::vector<FocusEntry> focus_order;  // in the order focusable regions are recorded
};

template <class M>
struct BuildOut : BuildOutBase {
  std::vector<Region<M>> regions;  // in the order lowering records them
};

}  // namespace ui::runtime

namespace ui::runtime::lower {

using element::ElementBase;
using gfx::geom::Color;
using layout::LNode;

// One run of equal colour of an input's shown text.
struct ColoredRun {
  std::size_t start = 0;  // window position of the run's first character
  std::string text;
  Color color;
  bool operator==(const ColoredRun&) const = default;
};

class Lower {
 public:
  std::optional<Key> capture;             // the innermost enclosing ghost-capturing element
  std::optional<InputView> input_view;    // set by an input, copied into its region
  UiCore& core;
  BuildOutBase& out;
  KeySet seen;                            // keys lowered in this build
  std::map<Key, GhostSrc> ghost_srcs;     // recorded in this build
  float now = 0;
  std::uint32_t layer = 0;
  std::uint32_t layer_count = 0;          // the highest layer handed out
  bool ignore_layers = false;

  // The scene's background becomes the theme's; `frame` is the root's clip.
  // `recycled` lends its memory to `seen`.
  Lower(UiCore& core, BuildOutBase& out, float now, Rect frame, KeySet recycled = {});
  virtual ~Lower() = default;
  Lower(const Lower&) = delete;
  Lower& operator=(const Lower&) = delete;

  // Lowers one element and its subtree: identity, animation transforms,
  // culling and ghost capture.
  void node(const ElementBase& el, const LNode& ln, Key parent_key, Rect clip, float alpha);
  // Draws one element by kind and records its region; children go through node().
  void node_inner(const ElementBase& el, const LNode& ln, Key parent_key, Rect clip, float alpha);

  // Records one region and, when it takes focus, its focus-order entry.
  // `rect` is the visible part, `layout_rect` the whole layout rect.
  void region(const ElementBase& el, Key key, Rect rect, RegionKind rk, Vec2 content,
              Rect layout_rect);
  // When the element's appear animation started (stored on first use).
  float appear_start(Key key, float now, float duration);
  // Eases the key's hover level and draws the hover or press overlay.
  void click_feedback(Key key, Rect rect, float radius, float alpha);

  // The ghost steps, after the root: vanished elements of the last build
  // start fading, expired ghosts go, the rest are drawn, and this build's
  // sources replace the last build's in UiCore. A ghost is drawn where its
  // parent element's children end when that parent is lowered in this build
  // (so it stays under later layers such as a modal); otherwise on top, inside
  // the clip and translation it was drawn under.
  void replay_ghosts();

  // The runs of equal colour of an input's window chars[s..e): every
  // position starts in `base`, highlight runs colour the positions they cover
  // (later runs win) except ellipsis positions, and each run is spelled with
  // the ellipsis substitution applied.
  static std::vector<ColoredRun> highlighted_input_text(std::u32string_view chars, std::size_t s,
                                                        std::size_t e,
                                                        const std::vector<element::HighlightRun>& runs,
                                                        Color base);

 protected:
  // Appends the message-typed region of `el` built on `base`.
  virtual void record(const ElementBase& el, RegionBase&& base) = 0;

 private:
  struct Prologue {
    Key key;
    Rect rect;     // the layout rect
    Rect visible;  // within the clip
    bool focused;
    float alpha;   // the effective alpha
  };
  // Where the children of `anchor` on `layer` end: the place for the ghosts
  // of its vanished children.
  struct GhostPoint {
    Key anchor;
    std::uint32_t layer;
    std::size_t index;
  };

  Prologue prologue(const ElementBase& el, const LNode& ln, Key parent_key, Rect clip, float alpha);
  void decorate(const ElementBase& el, const Prologue& p);
  void children(const ElementBase& el, const LNode& ln, Key key, Rect clip, float alpha);
  void stack(const ElementBase& el, const LNode& ln, Key key, Rect clip, float alpha);
  void scroll(const ElementBase& el, const LNode& ln, const Prologue& p);
  void canvas(const ElementBase& el, const Prologue& p);
  void image(const ElementBase& el, const Prologue& p);
  void icon(const ElementBase& el, const Prologue& p);
  void text(const ElementBase& el, const Prologue& p, Rect clip);
  void spans(const ElementBase& el, const Prologue& p, Rect clip);
  void button(const ElementBase& el, const Prologue& p);
  void checkbox(const ElementBase& el, const Prologue& p);
  void input(const ElementBase& el, const Prologue& p);
  void input_lines(const ElementBase& el, const Prologue& p, std::u32string_view chars);
  void input_line(const ElementBase& el, const Prologue& p, std::u32string_view chars);
  void leaf_region(const ElementBase& el, const Prologue& p, RegionKind rk);
  void ghost_point(Key anchor, std::uint32_t at_layer);

  Scene& scene() { return out.scene; }

  bool dry_ = false;     // inside a culled subtree: state and regions, no drawing
  Vec2 translate_;       // the glide translations in force
  Rect frame_;           // the root's clip
  Rect scene_clip_;      // the clip in force, in scene coordinates
  std::optional<Key> parent_;  // the element whose children are being lowered
  KeySet anchors_;       // parents of the ghosts that may be drawn in this build
  std::vector<GhostPoint> ghost_points_;
};

template <class M>
class LowerFor final : public Lower {
 public:
  LowerFor(UiCore& core, BuildOut<M>& out, float now, Rect frame, KeySet recycled = {})
      : Lower(core, out, now, frame, std::move(recycled)), regions_(out.regions) {
    // At most one region per element, and about as many elements as the last build.
    regions_.reserve(core.seen_last.size());
  }

 protected:
  void record(const ElementBase& el, RegionBase&& base) override {
    const auto& e = static_cast<const element::Element<M>&>(el);
    Region<M>& r = regions_.emplace_back();
    static_cast<RegionBase&>(r) = std::move(base);
    const bool live = !e.attrs.disabled;
    const auto* input = std::get_if<element::kind::Input<M>>(&e.kind);
    if (live) {
      if (const auto* b = std::get_if<element::kind::Button<M>>(&e.kind)) {
        r.on_click = b->msg;
      } else if (const auto* c = std::get_if<element::kind::Checkbox<M>>(&e.kind)) {
        r.on_click = c->msg;
      } else {
        r.on_click = e.handlers.on_click;
      }
    }
    if (!e.handlers.has_rare() && !(input && live && input->on_input)) return;
    RareRegionHandlers<M>& rr = r.rare_mut();
    static_cast<element::RareHandlers<M>&>(rr) = e.handlers.rare();
    if (!live) {
      // Disabled: no activation, keys, text or drops; the passive handlers stay.
      rr.keys.clear();
      rr.on_right_click.reset();
      rr.on_key = nullptr;
      rr.on_file_drop = nullptr;
    } else if (input) {
      rr.on_input = input->on_input;
    }
  }

 private:
  std::vector<Region<M>>& regions_;
};

}  // namespace ui::runtime::lower
