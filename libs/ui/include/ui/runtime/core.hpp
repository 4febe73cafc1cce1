#pragma once
// The retained UI state: everything that must survive from one frame to the
// next while the element tree is rebuilt from nothing. Per-element state is
// kept by the element's 64-bit key and dropped at the first build that does
// not lower the key. UiCore is used by the UI thread only.
//
// Maps whose iteration order reaches the scene (the ghosts) are ordered by key,
// so equal inputs give equal scenes; the others are hash maps.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <gfx/geom.hpp>
#include <gfx/scene.hpp>
#include <ui/element/events.hpp>
#include <ui/runtime/key_set.hpp>
#include <ui/runtime/theme.hpp>

namespace ui::element {
class ElementBase;
template <class M>
class Element;
}  // namespace ui::element

namespace ui::runtime {

template <class M>
struct Region;
template <class M>
struct BuildOut;
struct RegionBase;
struct FocusEntry;
class RegionList;
class Regions;

using element::events::KeyCombo;
using element::events::ScrollViewport;
using gfx::input::CursorShape;
using gfx::input::FrameCtx;
using gfx::input::InputEvent;
using gfx::geom::Rect;
using gfx::geom::Vec2;
using gfx::scene::DrawCmd;

template <class V>
using KeyMap = std::unordered_map<Key, V>;

// The primary-button press in progress.
struct PressGesture {
  std::optional<Key> target;  // the pressed element that is focusable or clickable
  std::optional<Key> input;   // the pressed text input, whose text a drag selects
  std::optional<Key> scroll;  // the scroll container under the press, which a drag pans
  Vec2 start;
  Vec2 current;
  Vec2 velocity;  // offset units per second
  float start_time = 0;
  float move_time = 0;  // the last velocity update
  bool selects = false;  // a drag selects text on the screen
  bool moved = false;    // the pointer has left the 1-cell slop
};

enum class DragAxis : std::uint8_t { Horizontal = 0, Vertical = 1, None = 2 };

// The scrollbar thumb being dragged.
struct ScrollbarDrag {
  Key key = 0;
  float grab = 0;  // from the thumb's start to the grab point, along the bar
  DragAxis axis = DragAxis::None;
};

enum class SwipeState : std::uint8_t { Tracking = 0, Fired = 1, Idle = 2 };

struct CellPos {
  std::uint64_t col = 0;
  std::uint64_t row = 0;
  bool operator==(const CellPos&) const = default;
};

// The cell rectangle being or last dragged on the screen.
struct ScreenSelection {
  CellPos anchor;
  CellPos head;
  std::optional<Rect> clip;  // the scroll container the press started in
};

// The glide of one element between two layout rects.
struct RectAnim {
  Rect from;
  Rect to;
  float start = 0;
};

using CmdList = std::shared_ptr<const std::vector<DrawCmd>>;

// Where captured commands were drawn: the clip in force there (in scene
// coordinates), the translation the enclosing glides applied, and the layer.
// Commands replayed outside their own place are put back inside the clip and
// translation, so a fading row never draws outside the viewport it was in.
struct DrawContext {
  Rect clip;
  Vec2 translate;
  std::uint32_t layer = 0;  // the input layer it was drawn on
};

// What an element with an explicit id and an animation drew in the last build.
struct GhostSrc {
  std::optional<Key> parent;  // the nearest enclosing capturing element
  CmdList cmds;
  float duration = 0;
  std::optional<Key> anchor;  // the element whose children it was among
  DrawContext context;
};

// A fading copy of an element that disappeared.
struct Ghost {
  std::optional<Key> parent;
  CmdList cmds;
  float start = 0;
  float duration = 0;
  std::optional<Key> anchor;
  DrawContext context;
};

// A selection of an input's text: start < end, in characters.
struct TextRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const TextRange&) const = default;
};

// An input's text as edited within one routing call, by key.
using EditedTexts = KeyMap<std::u32string>;

// What a scroll view's reveal request was at the last build, and the size
// of its content then.
struct RevealSeen {
  Rect reveal;
  std::uint64_t revision = 0;
  Vec2 content;
};

class UiCore {
 public:
  // Focus and pointer.
  std::optional<Key> focused;
  // Topmost live element under the pointer that is focusable, clickable or has
  // a pointer handler; moves only while no button is down.
  std::optional<Key> hovered;
  std::optional<Key> captured;
  std::optional<Vec2> pointer;
  std::uint64_t click_count = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> viewport_size;  // columns, rows
  // The last build was for the terminal: a pointer position there names a
  // whole cell, and routing hits the regions that cell overlaps.
  bool whole_cells = false;

  // Gestures.
  std::optional<PressGesture> press;
  ScrollbarDrag scrollbar_drag;
  std::optional<Key> held_scroll;
  std::optional<Key> wheel_latch;
  float wheel_latch_time = 0;
  float swipe_sum = 0;
  float swipe_time = 0;
  SwipeState swipe_state = SwipeState::Idle;

  // Text editing: cursors and anchors are character indices; without a cursor
  // the cursor is at the end, without an anchor there is no selection.
  KeyMap<std::uint64_t> cursors;
  KeyMap<std::uint64_t> anchors;
  KeyMap<std::string> input_texts;  // the text each input last emitted
  KeyMap<std::uint64_t> focus_signals;

  // Scrolling.
  KeyMap<Vec2> scroll_offsets;
  KeyMap<Vec2> scroll_extents;  // content minus view, at least 0 per axis
  KeyMap<Vec2> wheel_targets;
  KeyMap<Vec2> fling_velocities;  // cells per second
  KeySet scrolled;  // moved by input or physics since the last routed event
  KeyMap<ScrollViewport> viewports;

  // Animation.
  KeyMap<float> appear_starts;
  KeyMap<float> hover_levels;
  KeyMap<RectAnim> rect_anims;
  std::map<Key, GhostSrc> ghost_srcs;
  std::map<Key, Ghost> ghosts;
  KeySet seen_last;  // every key lowered in the last build

  // Screen selection.
  std::optional<ScreenSelection> screen_selection;
  std::optional<std::string> selection_text;  // never empty
  bool copy_selection = false;

  // Palette and clock.
  Theme theme = Theme::dark();
  float now = 0;
  float last_time = 0;
  float dt = 0;  // now minus the previous build's time, within [0, 0.1]

  // The key's scroll offset, or (0, 0).
  Vec2 offset_of(Key key) const;

  // Records the signal; a signal that differs from the one seen before under
  // the key focuses it and puts its cursor at `cursor`, without a selection.
  void apply_focus_signal(Key key, std::uint64_t signal, std::uint64_t cursor);

  // The stored cursor clamped to n, or n when none is stored.
  std::size_t cursor(Key key, std::size_t n) const;
  // The selection between the anchor and the cursor, both clamped to n; none
  // without an anchor or when the two meet.
  std::optional<TextRange> selection(Key key, std::size_t n) const;
  // Removes the selected characters, if any; drops the anchor, stores the
  // cursor and returns it.
  std::size_t delete_selection(Key key, std::u32string& chars);

  // Routing: one input event becomes the application's messages, against
  // the regions and focus order of the last build. The typed entry point is
  // in <ui/runtime/route.hpp>.
  template <class M>
  std::vector<M> route(const InputEvent& event, const std::vector<Region<M>>& regions,
                       const std::vector<FocusEntry>& focus_order);
  void route_into(const InputEvent& event, Regions& regions, std::span<const FocusEntry> focus_order);
  // Appends the message of the binding for `combo`: the focused region's
  // first, then the non-container regions of the active layer, topmost
  // first. True when one matched.
  bool combo(std::optional<Key> focus, const KeyCombo& combo, Regions& regions,
             std::uint32_t active_layer);
  // Inserts the text into the focused input, without control characters
  // (line breaks stay in a multi-line input).
  void paste(std::string_view text, Regions& regions, std::uint32_t active_layer, EditedTexts& edited);
  // Publishes region i's edited text: kept for the rest of the call and in
  // input_texts, and handed to the input's text callable.
  void emit_input(std::size_t region, std::u32string_view chars, Regions& regions, EditedTexts& edited);
  // Moves focus by `step` (±1) through the active layer's focus order,
  // wrapping; to its first entry when nothing there is focused.
  void cycle_focus(std::span<const FocusEntry> focus_order, std::uint32_t active_layer, int step);

  // Scrolling. pan moves a scroll region's offset by the pointer's negated
  // movement with a rubber band past the ends; ease_scrolls moves wheeled
  // containers toward their targets; step_scroll_physics advances flings
  // and springs over dt.
  void pan(const RegionBase& scroll, float dx, float dy);
  void ease_scrolls();
  void step_scroll_physics();
  // Called once per build; there is no long-press behaviour.
  void arm_long_press();
  // Whether routing may move the container: only a scroll view with an
  // explicit id keeps its offset from one build to the next.
  bool keeps_offset(Key key) const;

  // The build pass, in <ui/runtime/build.hpp>: view tree to scene, regions
  // and focus order.
  // `recycled`, the last build's regions, lends its memory to the new list.
  template <class M>
  BuildOut<M> build(const element::Element<M>& root, const FrameCtx& ctx,
                    std::vector<Region<M>> recycled = {});
  // The layout callback for a scroll view: its offset, kept by id.
  Vec2 scroll_layout(const element::ElementBase& scroll, Rect rect, Vec2 content);
  // The pointer's cursor over the regions of the last build.
  template <class M>
  CursorShape cursor_shape(const std::vector<Region<M>>& regions) const;
  CursorShape cursor_shape(const Regions& regions) const;
  // The messages of viewport handlers whose viewport changed.
  template <class M>
  std::vector<M> viewport_msgs(const std::vector<Region<M>>& regions);
  void viewport_msgs_into(Regions& regions);

  // Last build's reveal requests by scroll key: a reveal moves the view
  // only when it asks for something new.
  KeyMap<RevealSeen> reveals;

 private:
  // The parts of a build that do not depend on the message type.
  Rect begin_build(const FrameCtx& ctx);
  void end_build(KeySet&& seen, gfx::scene::Scene& scene);

  // The seen set before last, whose memory the next build reuses.
  KeySet spare_seen_;
};

}  // namespace ui::runtime
