// A small program on the terminal backend for the end-to-end test: a fixed
// scene that shows the last key, pointer event and paste. "q" quits, and so
// does Ctrl+C.
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include <gfx/tui.hpp>

using namespace gfx;
using input::InputEvent;
using input::KeyCode;

namespace {

// The prefixes come in the fixed order control, alt, shift, so control with alt and Up reads
// "C-M-Up". With no modifier held the result is empty and the name stands alone.
std::string mods(bool ctrl, bool alt, bool shift) {
  return std::string(ctrl ? "C-" : "") + (alt ? "M-" : "") + (shift ? "S-" : "");
}

std::string key_name(const InputEvent::Key& k) {
  // Indexed by the numeric value of KeyCode, so the order here must follow the order of its
  // enumerators; inserting one there shifts each later name.
  static const char* names[] = {"Enter", "Tab",  "Backspace", "Delete", "Escape", "Up",
                                "Down",  "Left", "Right",     "Home",   "End",    "PageUp",
                                "PageDown", "Insert"};
  const auto c = static_cast<std::size_t>(k.code);
  // F is taken before the table is consulted, because its name needs the number: f_num 5 gives
  // "F5". A code past the end of the table shows as "?".
  std::string name = k.code == KeyCode::F ? fmt::format("F{}", k.f_num)
                     : c < std::size(names) ? names[c]
                                            : "?";
  return mods(k.ctrl_or_cmd, k.alt, k.shift) + name;
}

void text(scene::Scene& s, float x, float y, std::string t, geom::Color c, bool bold = false) {
  scene::TextStyle st;
  st.bold = bold ? 1 : 0;
  s.cmds.push_back(scene::DrawCmd::Text{std::move(t), {x, y}, c, st});
}

}  // namespace

int main() {
  // These live outside the callback and are captured by reference, because ctx.events holds just
  // the current frame's events while the scene must go on showing the latest of each sort.
  std::string last = "none", pointer = "none", paste = "none";
  auto r = tui::run([&](input::FrameCtx& ctx) -> std::optional<scene::Scene> {
    for (const InputEvent& e : ctx.events) {
      if (const auto* c = e.get<InputEvent::Char>()) {
        // The modifiers are not looked at, so "q" with Alt quits too. Returning nullopt ends the
        // loop without drawing, and later events of this frame are dropped.
        if (c->ch == U'q') return std::nullopt;
        // Below 0x80 a character is one UTF-8 byte and is shown as itself. Others are spelled out,
        // so é becomes "U+00E9".
        last = mods(c->ctrl_or_cmd, c->alt, c->shift) +
               (c->ch < 0x80 ? std::string(1, static_cast<char>(c->ch)) : fmt::format("U+{:04X}", std::uint32_t(c->ch)));
      } else if (const auto* k = e.get<InputEvent::Key>()) {
        last = key_name(*k);
      } else if (const auto* p = e.get<InputEvent::Paste>()) {
        paste = p->text.substr(0, 30);
      } else if (const auto* d = e.get<InputEvent::PointerDown>()) {
        pointer = fmt::format("down {},{}", d->pos.x, d->pos.y);
      } else if (const auto* u = e.get<InputEvent::PointerUp>()) {
        pointer = fmt::format("up {},{}", u->pos.x, u->pos.y);
      } else if (const auto* m = e.get<InputEvent::PointerMove>()) {
        pointer = fmt::format("move {},{}", m->pos.x, m->pos.y);
      } else if (const auto* rc = e.get<InputEvent::RightClick>()) {
        pointer = fmt::format("right {},{}", rc->pos.x, rc->pos.y);
      } else if (const auto* w = e.get<InputEvent::Wheel>()) {
        pointer = fmt::format("wheel {},{}", w->delta.x, w->delta.y);
      }
    }
    scene::Scene s;
    s.background = {0.05f, 0.1f, 0.25f, 1};
    const geom::Color fg{0.9f, 0.9f, 0.9f, 1}, accent{1, 0.8f, 0.2f, 1};
    s.border_rounded({0, 0, ctx.size.x, ctx.size.y}, accent, 0.5f);
    text(s, 2, 1, "tarnview tui demo 漢字", accent, true);
    text(s, 2, 3, "last: " + last, fg);
    text(s, 2, 4, "pointer: " + pointer, fg);
    text(s, 2, 5, "paste: " + paste, fg);
    text(s, 2, 6, fmt::format("size: {}x{}", ctx.size.x, ctx.size.y), fg);
    s.fill({2, 8, 10, 1}, {0.2f, 0.5f, 0.3f, 1});
    return s;
  });
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n", r.error().to_string().c_str());
    return 1;
  }
  return 0;
}
