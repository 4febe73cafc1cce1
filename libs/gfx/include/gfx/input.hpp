#pragma once
// The vocabulary shared by the backends and the UI framework: the per-frame
// context, backend-neutral input events, window commands and the frame
// callback type the backends call. Positions and sizes are in cells.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <gfx/geom.hpp>
#include <gfx/scene.hpp>

namespace gfx::input {

using geom::Vec2;

// Space is never a key code: it arrives as InputEvent::Char U+0020.
enum class KeyCode : std::uint8_t {
  Enter = 0,
  Tab = 1,
  Backspace = 2,
  Delete = 3,
  Escape = 4,
  Up = 5,
  Down = 6,
  Left = 7,
  Right = 8,
  Home = 9,
  End = 10,
  PageUp = 11,
  PageDown = 12,
  Insert = 13,
  F = 14,  // number in f_num
  MediaPlayPause = 15,
  MediaNext = 16,
  MediaPrev = 17,
  MediaStop = 18,
};

// One input event; the variant index is the event's number.
struct InputEvent {
  struct Char {
    char32_t ch = 0;
    bool ctrl_or_cmd = false;  // Control, or Command in the window
    bool alt = false;
    bool shift = false;
    bool operator==(const Char&) const = default;
  };
  struct Key {
    KeyCode code = KeyCode::Enter;
    std::uint8_t f_num = 0;  // meaningful only for KeyCode::F
    bool ctrl_or_cmd = false;
    bool alt = false;
    bool shift = false;
    bool operator==(const Key&) const = default;
  };
  struct Paste {
    std::string text;  // UTF-8
    bool operator==(const Paste&) const = default;
  };
  struct PointerDown {
    Vec2 pos;
    bool operator==(const PointerDown&) const = default;
  };
  struct PointerUp {
    Vec2 pos;
    bool operator==(const PointerUp&) const = default;
  };
  struct PointerMove {
    Vec2 pos;  // (-1, -1): the pointer left the window
    bool operator==(const PointerMove&) const = default;
  };
  struct RightClick {
    Vec2 pos;
    bool operator==(const RightClick&) const = default;
  };
  struct Wheel {
    Vec2 pos;
    Vec2 delta;  // positive y scrolls toward the end, positive x right
    bool operator==(const Wheel&) const = default;
  };
  struct FileDrop {
    std::string path;  // the operating system's own bytes
    bool operator==(const FileDrop&) const = default;
  };
  struct ReplaceText {
    std::string text;   // UTF-8
    std::size_t cursor = 0;  // character index
    bool operator==(const ReplaceText&) const = default;
  };

  using Variant = std::variant<Char, Key, Paste, PointerDown, PointerUp, PointerMove, RightClick,
                               Wheel, FileDrop, ReplaceText>;

  Variant v;

  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, InputEvent> &&
             std::is_constructible_v<Variant, T &&>)
  InputEvent(T&& e) : v(std::forward<T>(e)) {}

  std::size_t index() const { return v.index(); }
  template <class T>
  const T* get() const { return std::get_if<T>(&v); }
  template <class T>
  T* get() { return std::get_if<T>(&v); }

  bool operator==(const InputEvent&) const = default;
};

enum class CursorShape : std::uint8_t {
  Default = 0,  // arrow
  Pointer = 1,  // hand, over clickable elements
  Text = 2,     // I-beam, over text
};

// A request from the UI to the window: a tag and a payload byte (0 for tags
// 0 to 3).
struct WindowCmd {
  enum Tag : std::uint8_t {
    DragWindow = 0,
    Minimize = 1,
    ToggleMaximize = 2,
    ToggleFullscreen = 3,
    SetCursor = 4,      // payload: CursorShape
    SetImeAllowed = 5,  // payload: 0 or 1
  };

  std::uint8_t tag = 0;
  std::uint8_t payload = 0;

  // The queue's notion of a duplicate: the tag alone for tags 0 to 3, the
  // tag and the payload otherwise.
  bool same_as(const WindowCmd& o) const;

  bool operator==(const WindowCmd&) const = default;
};

struct Insets {
  float left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Insets&) const = default;
};

struct FrameStats {
  float render_ms = 0;    // start of the last presented redraw to the end of its render
  float interval_ms = 0;  // between the starts of the last two presented redraws
  bool operator==(const FrameStats&) const = default;
};

// The context of one frame, built by the backend and lent to the callback.
struct FrameCtx {
  static constexpr std::size_t kMaxCmds = 8;

  std::vector<WindowCmd> cmds;              // filled only through window_cmd
  Insets insets;                            // both backends pass zeros
  std::span<const InputEvent> events;       // since the previous frame, oldest first
  Vec2 size;                                // columns (x) and rows (y)
  float time = 0;                           // seconds since the loop started
  std::optional<Vec2> cell_px;              // (2z, 4z) in the window; absent in the terminal
  std::optional<FrameStats> frame_stats;    // window only, once a frame was presented

  // Queues (tag, payload) unless 8 are queued or a duplicate is; a command
  // that is not queued is dropped silently.
  void window_cmd(std::uint8_t tag, std::uint8_t payload = 0);
};

// The frame callback the backends call once per frame: a move-only owner of
// the callable (the UI framework's runtime lives inside it). A scene is drawn;
// no scene ends the loop.
class FrameCallback {
 public:
  FrameCallback() = default;
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FrameCallback> &&
             std::is_invocable_r_v<std::optional<scene::Scene>, F&, FrameCtx&>)
  FrameCallback(F&& f) : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}

  explicit operator bool() const { return impl_ != nullptr; }
  // An empty callback asks to quit.
  std::optional<scene::Scene> operator()(FrameCtx& ctx) {
    if (!impl_) return std::nullopt;
    return impl_->call(ctx);
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual std::optional<scene::Scene> call(FrameCtx& ctx) = 0;
  };
  template <class F>
  struct Model final : Concept {
    explicit Model(F&& f) : f(std::move(f)) {}
    explicit Model(const F& f) : f(f) {}
    std::optional<scene::Scene> call(FrameCtx& ctx) override { return f(ctx); }
    F f;
  };
  std::unique_ptr<Concept> impl_;
};

}  // namespace gfx::input
