// Keys, characters, pastes and replaced texts: editing in the focused text
// input first, then the key bindings elements declared, then focus cycling.
#include <algorithm>

#include <tarn/utf8.hpp>
#include <ui/clipboard.hpp>
#include <ui/runtime/editing.hpp>

#include "runtime/route_call.hpp"

namespace ui::runtime {

namespace {

using gfx::input::KeyCode;
using route::Call;

bool is_control(char32_t ch) { return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F); }

// The focused region when it is a text input.
std::optional<std::size_t> focused_input(const Call& call) {
  const auto f = call.focused();
  if (f && call.at(*f).kind == RegionKind::Input) return f;
  return std::nullopt;
}

// The input's text in this call: as edited so far, else as the last build
// drew it.
std::u32string text_of(const Call& call, std::size_t i) {
  // Several events can arrive before the next build, so each edit has to start from the result of
  // the one before, not from the drawn text.
  const RegionBase& r = call.at(i);
  if (const auto it = call.edited.find(r.key); it != call.edited.end()) return it->second;
  return tarn::utf8::decode_all(r.text);
}

// The bindings of the active layer's regions, topmost first; focusable
// containers answer only while focused.
bool layer_binding(Call& call, const KeyCombo& combo) {
  // A region counts only if its own layer is the active one. The search stops at the first region
  // that has the combination bound.
  for (std::size_t i = call.regions.size(); i-- > 0;) {
    const RegionBase& r = call.at(i);
    if (r.layer != call.layer || r.focusable_container) continue;
    if (call.regions.bound(i, combo)) return true;
  }
  return false;
}

// An input being edited within one call.
struct Edit {
  // `chars` is a working copy, while the cursor and the selection anchor live in UiCore under
  // `key`. A change to `chars` takes effect outside only through emit(), so every edit of the text
  // is followed by it; plain cursor moves need none.
  Call& call;
  std::size_t index;
  Key key;
  std::u32string chars;

  Edit(Call& c, std::size_t i) : call(c), index(i), key(c.at(i).key), chars(text_of(c, i)) {}

  UiCore& core() { return call.core; }
  std::size_t n() const { return chars.size(); }
  std::size_t cursor() const { return call.core.cursor(key, chars.size()); }
  std::optional<TextRange> selection() const { return call.core.selection(key, chars.size()); }

  void emit() { core().emit_input(index, chars, call.regions, call.edited); }
  // Removes [from, to) and leaves the cursor at `at`, without a selection.
  void remove(std::size_t from, std::size_t to, std::size_t at) {
    // Expects from <= to <= n(), and `at` as an index into the text after the removal.
    chars.erase(from, to - from);
    core().anchors.erase(key);
    core().cursors[key] = at;
  }
  // Removes the selection, if any; true when something went.
  bool delete_selection() {
    // Asked before the deletion, which drops the anchor and with it the answer.
    const bool had = selection().has_value();
    core().delete_selection(key, chars);
    return had;
  }
  void insert(std::u32string_view text) {
    // Inserted text replaces the selection. Without one, this returns the clamped cursor as the
    // place to insert.
    const std::size_t at = core().delete_selection(key, chars);
    chars.insert(at, text);
    core().cursors[key] = at + text.size();
  }
  // Moves the cursor; with Shift the selection grows from where it was.
  void move_to(std::size_t to, bool shift) {
    const std::size_t from = cursor();
    if (shift) {
      // try_emplace leaves an existing anchor alone, so repeated Shift moves extend from the first
      // position: from 5, two steps right give anchor 5 and cursor 7.
      core().anchors.try_emplace(key, from);
    } else {
      core().anchors.erase(key);
    }
    core().cursors[key] = to;
  }
};

// Ctrl or Cmd with a character in a focused input: clipboard and selection
// commands. False when the binding is to be looked up instead.
bool ctrl_char_in_input(Edit& ed, char32_t ch) {
  const std::optional<TextRange> sel = ed.selection();
  switch (ch) {
    case U'c':
    case U'x': {
      // Without a selection the character is declined, so a binding on the same combination can
      // answer.
      if (!sel) return false;
      // A password stays off the clipboard: nothing is copied or cut.
      if (ed.call.at(ed.index).masked()) return true;
      (void)clipboard::set_text(
          tarn::utf8::encode(std::u32string_view(ed.chars).substr(sel->start, sel->end - sel->start)));
      if (ch == U'x') {
        ed.delete_selection();
        ed.emit();
      }
      return true;
    }
    case U'v': {
      if (auto text = clipboard::get_text()) {
        // paste() reads and writes the texts in `call.edited` and emits by itself, so `ed.chars`
        // is out of date afterwards and must not be emitted.
        ed.core().paste(*text, ed.call.regions, ed.call.layer, ed.call.edited);
      }
      return true;
    }
    case U'a':
      // In an empty text both ends are 0, which selection() reports as no selection.
      ed.core().anchors[ed.key] = 0;
      ed.core().cursors[ed.key] = ed.n();
      return true;
    case U'w': {
      // A selection goes first; only without one is the text from the word's start up to the
      // cursor removed. The key counts as handled even at the start of the text.
      if (ed.delete_selection()) {
        ed.emit();
        return true;
      }
      const std::size_t c = ed.cursor();
      const std::size_t start = editing::word_start(ed.chars, c);
      if (start < c) {
        ed.remove(start, c, start);
        ed.emit();
      }
      return true;
    }
    default:
      return false;
  }
}

// Ctrl or Cmd with a named key in a focused input: word editing and moves.
void ctrl_key_in_input(Edit& ed, const InputEvent::Key& e) {
  // Read before any deletion. It stays valid below because the branches that delete a selection
  // return at once.
  const std::size_t c = ed.cursor();
  switch (e.code) {
    case KeyCode::Backspace: {
      if (ed.delete_selection()) {
        ed.emit();
        return;
      }
      const std::size_t start = editing::word_start(ed.chars, c);
      if (start < c) {
        ed.remove(start, c, start);
        ed.emit();
      }
      return;
    }
    case KeyCode::Delete: {
      if (ed.delete_selection()) {
        ed.emit();
        return;
      }
      const std::size_t end = editing::word_end(ed.chars, c);
      if (end > c) {
        ed.remove(c, end, c);
        ed.emit();
      }
      return;
    }
    case KeyCode::Left: ed.move_to(editing::word_start(ed.chars, c), e.shift); return;
    case KeyCode::Right: ed.move_to(editing::word_end(ed.chars, c), e.shift); return;
    default: return;
  }
}

// A plain named key in a focused input; false when the key chain is to
// have it.
bool key_in_input(Edit& ed, const InputEvent::Key& e) {
  const RegionBase& r = ed.call.at(ed.index);
  const std::size_t c = ed.cursor();
  const std::optional<TextRange> sel = ed.selection();
  switch (e.code) {
    case KeyCode::Enter:
      // Declined in a single-line input, and in a multiline one that submits on Enter unless Shift
      // is held; the key chain then gets the Enter.
      if (!r.multiline || (!e.shift && r.submit_on_enter)) return false;
      ed.insert(U"\n");
      ed.emit();
      return true;
    case KeyCode::Backspace:
      if (sel) {
        ed.delete_selection();
      } else if (c == 0) {
        // With nothing to delete the key is passed on, so Backspace at the start of an input can
        // still trigger a binding. Delete at the end does likewise.
        return false;
      } else {
        ed.remove(c - 1, c, c - 1);
      }
      ed.emit();
      return true;
    case KeyCode::Delete:
      if (sel) {
        ed.delete_selection();
      } else if (c >= ed.n()) {
        return false;
      } else {
        ed.remove(c, c + 1, c);
      }
      ed.emit();
      return true;
    case KeyCode::Left:
      // Without Shift, an arrow collapses the selection to its edge instead of stepping: with 2 to
      // 5 selected, Left goes to 2 and Right to 5.
      ed.move_to(sel && !e.shift ? sel->start : (c == 0 ? 0 : c - 1), e.shift);
      return true;
    case KeyCode::Right:
      ed.move_to(sel && !e.shift ? sel->end : std::min(c + 1, ed.n()), e.shift);
      return true;
    case KeyCode::Up:
    case KeyCode::Down:
      if (!r.multiline) return false;
      // On the first or last line line_step returns the same index, so the key is still consumed
      // and does not go on to focus cycling.
      ed.move_to(editing::line_step(ed.chars, c, e.code == KeyCode::Up ? -1 : 1), e.shift);
      return true;
    case KeyCode::Home: ed.move_to(editing::line_start(ed.chars, c), e.shift); return true;
    case KeyCode::End: ed.move_to(editing::line_end(ed.chars, c), e.shift); return true;
    default: return false;
  }
}

// Plain keys no input took: the focused element's bindings and activation,
// the layer's bindings, then focus cycling.
void key_chain(Call& call, const InputEvent::Key& e, std::optional<std::size_t> f) {
  const KeyCombo combo = KeyCombo::Key(e.code, e.f_num);
  if (f) {
    // The focused element's own binding comes before its activation, so a bound Enter replaces the
    // click. Both come before the layer's bindings.
    if (call.regions.bound(*f, combo)) return;
    if (e.code == KeyCode::Enter && call.regions.send(*f, Handler::Click)) return;
  }
  if (layer_binding(call, combo)) return;
  // Tab leaves an input, but Up and Down do not, so a single-line input that declined them keeps
  // the focus.
  const bool in_input = f && call.at(*f).kind == RegionKind::Input;
  switch (e.code) {
    case KeyCode::Tab: call.core.cycle_focus(call.order, call.layer, 1); break;
    case KeyCode::Down:
      if (!in_input) call.core.cycle_focus(call.order, call.layer, 1);
      break;
    case KeyCode::Up:
      if (!in_input) call.core.cycle_focus(call.order, call.layer, -1);
      break;
    default: break;
  }
}

}  // namespace

namespace keys {

// Modifiers are sorted out first, so a character with Ctrl, Cmd or Alt is never typed into an
// input. A plain character goes to the focused input, and only without one to activation and
// bindings.
void on_char(Call& call, const InputEvent::Char& e) {
  UiCore& core = call.core;
  if (e.ctrl_or_cmd) {
    if (const auto f = focused_input(call)) {
      Edit ed(call, *f);
      if (ctrl_char_in_input(ed, e.ch)) return;
    }
    // Reached when no input has the focus or the input declined the character.
    core.combo(core.focused, KeyCombo::Ctrl(e.ch), call.regions, call.layer);
    return;
  }
  if (e.alt) {
    core.combo(core.focused, KeyCombo::Alt(e.ch), call.regions, call.layer);
    return;
  }
  const auto f = call.focused();
  if (f && call.at(*f).kind == RegionKind::Input) {
    // Swallowed: a control character is neither inserted nor looked up as a binding while an input
    // has the focus.
    if (is_control(e.ch)) return;
    Edit ed(call, *f);
    ed.insert(std::u32string_view(&e.ch, 1));
    ed.emit();
    return;
  }
  // Space activates the focused element only if it takes clicks; otherwise it is looked up like
  // other characters.
  if (f && e.ch == U' ' && call.regions.send(*f, Handler::Click)) return;
  core.combo(core.focused, KeyCombo::Char(e.ch), call.regions, call.layer);
}

void on_key(Call& call, const InputEvent::Key& e) {
  UiCore& core = call.core;
  // Handled ahead of everything else, so no input or binding sees Tab with Shift.
  if (e.code == KeyCode::Tab && e.shift) {
    core.cycle_focus(call.order, call.layer, -1);
    return;
  }
  if (e.ctrl_or_cmd) {
    if (const auto f = focused_input(call)) {
      Edit ed(call, *f);
      ctrl_key_in_input(ed, e);
    }
    // Named keys with Ctrl or Cmd end here, with or without a focused input, and do not reach the
    // key chain.
    return;
  }
  if (e.alt) {
    core.combo(core.focused, KeyCombo::AltKey(e.code, e.f_num), call.regions, call.layer);
    return;
  }
  const auto f = call.focused();
  if (f && call.at(*f).kind == RegionKind::Input) {
    Edit ed(call, *f);
    if (key_in_input(ed, e)) return;
  }
  key_chain(call, e, f);
}

void on_replace_text(Call& call, const InputEvent::ReplaceText& e) {
  const auto f = focused_input(call);
  if (!f) return;
  std::u32string chars = tarn::utf8::decode_all(e.text);
  // A single-line input cannot hold line breaks. They are removed before the cursor is clamped, so
  // the stored index fits the text that is emitted: "ab\ncd" with cursor 5 ends up with 4.
  if (!call.at(*f).multiline) std::erase_if(chars, [](char32_t c) { return c == U'\n' || c == U'\r'; });
  const Key key = call.at(*f).key;
  call.core.cursors[key] = std::min<std::size_t>(e.cursor, chars.size());
  call.core.anchors.erase(key);
  call.core.emit_input(*f, chars, call.regions, call.edited);
}

}  // namespace keys

// The focused region is asked first, then the active layer from the last region to the first. The
// second pass leaves out focusable containers, so their bindings answer only through the first.
// Returns whether a binding was found.
bool UiCore::combo(std::optional<Key> focus, const KeyCombo& c, Regions& regions, std::uint32_t active_layer) {
  const route::RegionsAt at{regions, active_layer};
  if (focus) {
    for (std::size_t i = 0; i < regions.size(); ++i) {
      if (regions[i].key == *focus && at.live(i)) {
        if (regions.bound(i, c)) return true;
        break;
      }
    }
  }
  for (std::size_t i = regions.size(); i-- > 0;) {
    const RegionBase& r = regions[i];
    if (r.layer != active_layer || r.focusable_container) continue;
    if (regions.bound(i, c)) return true;
  }
  return false;
}

void UiCore::paste(std::string_view text, Regions& regions, std::uint32_t active_layer, EditedTexts& edited) {
  const route::RegionsAt at{regions, active_layer};
  const auto f = at.focused(*this);
  if (!f || regions[*f].kind != RegionKind::Input) return;
  const bool multiline = regions[*f].multiline;
  std::u32string add = tarn::utf8::decode_all(text);
  // Line feeds survive only in a multiline input: "a\r\nb" becomes "a\nb" there and "ab" in a
  // single-line one. Tabs are removed in both.
  std::erase_if(add, [&](char32_t c) { return is_control(c) && !(multiline && c == U'\n'); });
  // Leaves before the selection is deleted, so a paste with nothing usable in it changes nothing.
  if (add.empty()) return;
  const Key key = regions[*f].key;
  std::u32string chars;
  if (const auto it = edited.find(key); it != edited.end()) {
    chars = it->second;
  } else {
    chars = tarn::utf8::decode_all(regions[*f].text);
  }
  const std::size_t pos = delete_selection(key, chars);
  chars.insert(pos, add);
  cursors[key] = pos + add.size();
  emit_input(*f, chars, regions, edited);
}

// The one way out for edited text: it is recorded in `edited` for later events of the same call
// and in `input_texts`, and then handed to the region's input handler.
void UiCore::emit_input(std::size_t region, std::u32string_view chars, Regions& regions, EditedTexts& edited) {
  const Key key = regions[region].key;
  std::string text = tarn::utf8::encode(chars);
  edited[key] = std::u32string(chars);
  input_texts[key] = text;
  regions.input(region, text);
}

void UiCore::cycle_focus(std::span<const FocusEntry> focus_order, std::uint32_t active_layer, int step) {
  std::vector<Key> keys;
  for (const FocusEntry& e : focus_order) {
    if (e.layer == active_layer) keys.push_back(e.key);
  }
  if (keys.empty()) return;
  const auto it = focused ? std::find(keys.begin(), keys.end(), *focused) : keys.end();
  // Without a focus in this layer, cycling begins at the first entry, whatever the direction.
  if (it == keys.end()) {
    focused = keys.front();
    return;
  }
  const auto n = static_cast<std::ptrdiff_t>(keys.size());
  // Adding n keeps the sum from going negative, as C++ remainders take the sign of the dividend:
  // with 3 keys, a step of -1 from 0 gives (0 - 1 + 3) % 3 = 2.
  const std::ptrdiff_t i = ((it - keys.begin()) + step % n + n) % n;
  focused = keys[static_cast<std::size_t>(i)];
}

}  // namespace ui::runtime
