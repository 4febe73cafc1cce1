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
#include <string>
#include <unordered_map>
#include <vector>

#include <gfx/geom.hpp>
#include <gfx/scene.hpp>
#include <ui/element/events.hpp>
#include <ui/runtime/key_set.hpp>
#include <ui/runtime/theme.hpp>

namespace ui::runtime {

using element::events::ScrollViewport;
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
};

}  // namespace ui::runtime
