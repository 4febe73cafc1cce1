// Window events to InputEvents.
#include <gfx/window/input.hpp>

#include <gfx/font.hpp>

namespace gfx::window::input {
namespace {

using gfx::input::KeyCode;
using E = InputEvent;

// Makes one Char event per code point, all with the same modifiers. next_char moves i forward, so
// the loop has no step of its own.
void push_chars(std::vector<InputEvent>& events, std::string_view text, const Mods& m) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t ch = font::next_char(text, i);
    events.emplace_back(E::Char{ch, m.ctrl_or_cmd, m.alt, m.shift});
  }
}

void push_named(std::vector<InputEvent>& events, const KeyValue& k, const Mods& m) {
  auto key = [&](KeyCode code, std::uint8_t f = 0) {
    events.push_back(E::Key{code, f, m.ctrl_or_cmd, m.alt, m.shift});
  };
  switch (k.named) {
    case NamedKey::Enter: return key(KeyCode::Enter);
    case NamedKey::Tab: return key(KeyCode::Tab);
    case NamedKey::Space:
      // Space is a character to the application, so it leaves as Char and not as Key.
      events.push_back(E::Char{U' ', m.ctrl_or_cmd, m.alt, m.shift});
      return;
    case NamedKey::ArrowUp: return key(KeyCode::Up);
    case NamedKey::ArrowDown: return key(KeyCode::Down);
    case NamedKey::ArrowLeft: return key(KeyCode::Left);
    case NamedKey::ArrowRight: return key(KeyCode::Right);
    case NamedKey::Home: return key(KeyCode::Home);
    case NamedKey::End: return key(KeyCode::End);
    case NamedKey::PageUp: return key(KeyCode::PageUp);
    case NamedKey::PageDown: return key(KeyCode::PageDown);
    case NamedKey::Backspace: return key(KeyCode::Backspace);
    case NamedKey::Delete: return key(KeyCode::Delete);
    case NamedKey::Insert: return key(KeyCode::Insert);
    case NamedKey::Escape:
    case NamedKey::BrowserBack: return key(KeyCode::Escape);
    case NamedKey::MediaPlayPause: return key(KeyCode::MediaPlayPause);
    case NamedKey::MediaTrackNext: return key(KeyCode::MediaNext);
    case NamedKey::MediaTrackPrevious: return key(KeyCode::MediaPrev);
    case NamedKey::MediaStop: return key(KeyCode::MediaStop);
    case NamedKey::F:
      // A function key number outside 1 to 12 is dropped without an event.
      if (k.f_num >= 1 && k.f_num <= 12) key(KeyCode::F, k.f_num);
      return;
    case NamedKey::Other: return;
  }
}

}  // namespace

// Appends the input events for one window event. pointer, mods and composing are the caller's and
// must live on between calls: button and wheel events carry no position, and keys and text are
// judged by the modifiers and pre-edit state seen before them.
void translate(const WindowEvent& event, std::vector<InputEvent>& events, Vec2& pointer,
               Mods& mods, bool& composing, float scale) {
  // Positions are handed on in cells of 8 by 16 pixels times the scale. At scale 1.5 a cell is 12
  // by 24, so pixel (120, 48) becomes cell (10, 2).
  const float cw = 8 * scale, ch = 16 * scale;
  if (const auto* e = event.get<WindowEvent::PointerMoved>()) {
    pointer = {e->x / cw, e->y / ch};
    events.push_back(E::PointerMove{pointer});
  } else if (event.get<WindowEvent::PointerLeft>()) {
    // A position outside the grid, so that nothing stays under the pointer once it has left.
    pointer = {-1, -1};
    events.push_back(E::PointerMove{pointer});
  } else if (const auto* e = event.get<WindowEvent::MouseButton>()) {
    if (e->button == Button::Left) {
      if (e->pressed) {
        events.push_back(E::PointerDown{pointer});
      } else {
        events.push_back(E::PointerUp{pointer});
      }
    } else if (e->button == Button::Right && e->pressed) {
      events.push_back(E::RightClick{pointer});
    }
  } else if (event.get<WindowEvent::WheelLines>() || event.get<WindowEvent::WheelPixels>()) {
    Vec2 delta;
    if (const auto* e = event.get<WindowEvent::WheelLines>()) {
      // One wheel line is three cells, with the sign turned: dy = 1 gives -3. Pixel deltas below
      // turn the sign too but divide by the cell size, so 32 pixels down the y axis at scale 1
      // give -2.
      delta = {e->dx * -3, e->dy * -3};
    } else {
      const auto* p = event.get<WindowEvent::WheelPixels>();
      delta = {p->px / -cw, p->py / -ch};
    }
    // Shift turns a vertical wheel sideways: (0, -3) becomes (-3, 0). A wheel that already moves
    // sideways keeps its own delta.
    if (mods.shift && delta.x == 0) delta = {delta.y, 0};
    events.push_back(E::Wheel{pointer, delta});
  } else if (const auto* e = event.get<WindowEvent::Touch>()) {
    // A touch brings its own position, so the pointer is set before the press and no move event
    // has to come first.
    pointer = {e->x / cw, e->y / ch};
    switch (e->phase) {
      case TouchPhase::Started: events.push_back(E::PointerDown{pointer}); break;
      case TouchPhase::Moved: events.push_back(E::PointerMove{pointer}); break;
      case TouchPhase::Ended:
      // A cancelled touch also releases, or the press would stay down.
      case TouchPhase::Cancelled: events.push_back(E::PointerUp{pointer}); break;
    }
  } else if (const auto* e = event.get<WindowEvent::ModifiersChanged>()) {
    mods = e->mods;
  } else if (const auto* e = event.get<WindowEvent::ImePreedit>()) {
    // An empty pre-edit means the composition was dropped, and keys count again.
    composing = !e->text.empty();
  } else if (const auto* e = event.get<WindowEvent::Text>()) {
    if (composing) {
      // A commit that ends a pre-edit carries no modifiers.
      composing = false;
      push_chars(events, e->text, Mods{});
    } else if (!mods.ctrl_or_cmd && !mods.alt) {
      // With Ctrl, Cmd or Alt held the character came with the key event.
      push_chars(events, e->text, mods);
    }
  } else if (event.get<WindowEvent::ImeToggled>()) {
    composing = false;
  } else if (const auto* e = event.get<WindowEvent::Key>()) {
    // Releases make no input events. During a composition the keys belong to the input method, so
    // even Enter or Backspace is held back here.
    if (!e->pressed || composing) return;
    // Decides which event supplies a character, so that it arrives once. Ctrl+C comes from this
    // key event, and the Text branch ignores any text for it; a plain "a" is skipped here and
    // comes from Text. Named keys are sent in both cases, while dead and unidentified ones make
    // nothing.
    const bool plain = mods.ctrl_or_cmd || mods.alt;
    const KeyValue& k = plain ? e->key_plain : e->key;
    if (k.kind == KeyValue::Kind::Named) {
      push_named(events, k, mods);
    } else if (k.kind == KeyValue::Kind::Character && plain) {
      events.push_back(E::Char{k.ch, mods.ctrl_or_cmd, mods.alt, mods.shift});
    }
  } else if (const auto* e = event.get<WindowEvent::FileDropped>()) {
    events.push_back(E::FileDrop{e->path});
  }
}

}  // namespace gfx::window::input
