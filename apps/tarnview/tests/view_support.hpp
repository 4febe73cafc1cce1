#pragma once
// The screens as a user sees them in the terminal: an application without
// a connection whose state the test sets, run through the UI runtime and
// drawn into a grid of cells by the cell rasterizer, with the grid's lines
// as text; and the messages an input event would send, read from the
// regions of the last frame without delivering them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gfx/cells.hpp>
#include <tarn/utf8.hpp>
#include <ui/app.hpp>

#include "app/app.hpp"
#include "views/views.hpp"

namespace view_test {

using app::Msg;
using app::Page;
using app::TarnviewApp;
using gfx::input::InputEvent;
using gfx::input::KeyCode;
using state::Loadable;
namespace types = state::types;

inline std::string utf8_of(char32_t c) {
  std::string out;
  tarn::utf8::append(out, c);
  return out;
}

// An application with nothing loaded and no connection: the working screen
// (the login form is dropped), the statistics line and window controls on.
inline TarnviewApp bare_app() {
  TarnviewApp a = TarnviewApp::disconnected();
  a.show_stats = true;
  return a;
}

// A is the application the runtime drives: TarnviewApp, or a test's
// variant of it.
template <class A>
struct BasicScreen {
  ui::app::Runtime<A> rt;
  std::uint32_t cols = 100;
  std::uint32_t rows = 30;
  float time = 1;
  std::vector<std::string> lines;  // the last frame, one text per row

  explicit BasicScreen(A a, std::uint32_t c = 100, std::uint32_t r = 30) : rt(std::move(a)), cols(c), rows(r) {}

  A& app() { return rt.app; }

  // The frame context sees the events through a span: they live here.
  gfx::input::FrameCtx ctx(std::vector<InputEvent> events = {}) {
    events_ = std::move(events);
    gfx::input::FrameCtx c;
    c.size = {static_cast<float>(cols), static_cast<float>(rows)};
    c.time = time;
    c.events = events_;
    return c;
  }

  // One frame with these events, drawn into the grid; the frames run far
  // enough apart that every animation has ended.
  void frame(std::vector<InputEvent> events = {}) {
    gfx::input::FrameCtx c = ctx(std::move(events));
    time += 1.0f;
    app().now = time;
    std::optional<gfx::scene::Scene> scene = rt.frame(c);
    ASSERT_TRUE(scene.has_value()) << "the application quit";
    grid = gfx::cells::rasterize(*scene, cols, rows);
    lines.assign(rows, std::string());
    for (std::uint32_t y = 0; y < rows; ++y) {
      for (std::uint32_t x = 0; x < cols; ++x) {
        const char32_t ch = grid[y * cols + x].ch;
        if (ch != 0) lines[y] += utf8_of(ch);
      }
    }
  }
  // Two frames: the first lets retained state (focus, scroll) settle.
  void show() {
    frame();
    frame();
  }

  // The whole grid, one line per row, for failure messages.
  std::string dump() const {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
  bool has(std::string_view text) const {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // The first row holding the text, or -1.
  int row_of(std::string_view text) const {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
  }
  // The column (in cells) where the text starts on its first row, or -1.
  int col_of(std::string_view text) const {
    const int r = row_of(text);
    if (r < 0) return -1;
    const std::string& l = lines[static_cast<std::size_t>(r)];
    const std::size_t at = l.find(text);
    return static_cast<int>(tarn::utf8::count(std::string_view(l).substr(0, at)));
  }
  const gfx::cells::Cell& cell(int x, int y) const {
    return grid[static_cast<std::size_t>(y) * cols + static_cast<std::size_t>(x)];
  }
  // The foreground colour of the first character of the text.
  gfx::geom::Color color_of(std::string_view text) const { return cell(col_of(text), row_of(text)).fg; }

  // The messages the event would send now, without delivering them.
  std::vector<Msg> route(const InputEvent& e) { return rt.core.route(e, rt.regions, rt.focus_order); }

  // The visible rect of the element with this id in the last frame.
  std::optional<gfx::geom::Rect> rect_of(std::uint64_t id) const {
    for (const auto& r : rt.regions)
      if (r.key == id && r.rect.w > 0 && r.rect.h > 0) return r.rect;
    return std::nullopt;
  }
  // A press and release in the middle of the element with this id.
  std::vector<InputEvent> click_on(std::uint64_t id) const {
    const auto r = rect_of(id);
    EXPECT_TRUE(r.has_value()) << "no element with this id on screen";
    if (!r) return {};
    // A quarter cell below the top edge: a horizontal scroll bar takes the
    // last line of its container.
    const gfx::geom::Vec2 c{r->x + r->w / 2, r->y + std::min(r->h / 2, 0.25f)};
    return {InputEvent::PointerDown{c}, InputEvent::PointerUp{c}};
  }
  // The messages a click on the element would send.
  std::vector<Msg> route_click(std::uint64_t id) {
    std::vector<Msg> out;
    for (const InputEvent& e : click_on(id))
      for (Msg& m : route(e)) out.push_back(std::move(m));
    return out;
  }

  std::vector<gfx::cells::Cell> grid;

 private:
  std::vector<InputEvent> events_;
};

using Screen = BasicScreen<TarnviewApp>;

template <class... K>
std::uint64_t id(const K&... parts) {
  return ui::element::key::hash_key(parts...);
}

inline InputEvent key(KeyCode k) { return InputEvent::Key{k, 0, false, false, false}; }
inline InputEvent fkey(std::uint8_t n) { return InputEvent::Key{KeyCode::F, n, false, false, false}; }
inline InputEvent ch(char32_t c) { return InputEvent::Char{c, false, false, false}; }
inline InputEvent ctrl(char32_t c) { return InputEvent::Char{c, true, false, false}; }
inline InputEvent down(float x, float y) { return InputEvent::PointerDown{{x, y}}; }
inline InputEvent up(float x, float y) { return InputEvent::PointerUp{{x, y}}; }
// A click on the cell at (x, y).
inline std::vector<InputEvent> click(int x, int y) {
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  return {down(fx, fy), up(fx, fy)};
}

// Colours compared as the grid holds them.
inline bool same(const gfx::geom::Color& a, const gfx::geom::Color& b) {
  auto near = [](float x, float y) { return x - y < 0.02f && y - x < 0.02f; };
  return near(a.r, b.r) && near(a.g, b.g) && near(a.b, b.b);
}

// ---- records ----

inline types::Entry file(std::uint64_t ino, std::string name, std::uint64_t size = 2048) {
  types::Entry e;
  e.ino = ino;
  e.parent_ino = 1;
  e.name = std::move(name);
  e.size = size;
  e.remote_id = "r" + std::to_string(ino);
  return e;
}
inline types::Entry folder(std::uint64_t ino, std::string name) {
  types::Entry e = file(ino, std::move(name), 0);
  e.entry_type = types::EntryType::Directory;
  return e;
}

// The files page showing a listing in the root folder.
inline void open_listing(TarnviewApp& a, std::vector<types::Entry> entries) {
  a.page = Page::Files;
  a.browser.path.clear();
  a.browser.path.push_back(
      state::files::DirNode{Loadable<std::vector<types::Entry>>::Loaded{std::move(entries)}, "root", 1});
}

}  // namespace view_test
