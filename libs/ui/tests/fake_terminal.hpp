#pragma once
// A terminal for driving the terminal backend's loop in tests: its input is
// a list of batches, one batch per frame, and its output a log of writes.
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include <gfx/tui.hpp>

namespace fake {

namespace term = gfx::tui::term;

class Terminal final : public term::Output, public term::Input {
 public:
  std::vector<std::string> writes;
  term::Size size_{40, 12};

  // The events of the next frame; an empty batch makes a frame without input.
  void frame(std::vector<term::Event> events) { batches_.emplace_back(events.begin(), events.end()); }

  gfx::error::Result<void> write(std::string_view b) override {
    writes.emplace_back(b);
    return {};
  }
  gfx::error::Result<void> flush() override { return {}; }
  // True while the current frame's batch has events; an emptied batch ends
  // the frame and makes way for the next.
  gfx::error::Result<bool> wait(std::chrono::milliseconds) override {
    if (batches_.empty()) return false;
    if (batches_.front().empty()) {
      batches_.pop_front();
      return false;
    }
    return true;
  }
  gfx::error::Result<term::Event> read() override {
    term::Event e = std::move(batches_.front().front());
    batches_.front().pop_front();
    return e;
  }
  gfx::error::Result<term::Size> size() override { return size_; }

  // Everything written, in one string.
  std::string all() const {
    std::string s;
    for (const std::string& w : writes) s += w;
    return s;
  }

 private:
  std::deque<std::deque<term::Event>> batches_;
};

inline term::Event key(char32_t ch, std::uint8_t mods = 0) {
  term::KeyEvent k;
  k.ch = ch;
  k.mods = mods;
  return k;
}

inline term::Event named(term::Key code, std::uint8_t mods = 0) {
  term::KeyEvent k;
  k.code = code;
  k.mods = mods;
  return k;
}

inline term::Event mouse(term::MouseKind kind, std::uint16_t col, std::uint16_t row) {
  term::MouseEvent m;
  m.kind = kind;
  m.col = col;
  m.row = row;
  return m;
}

}  // namespace fake
