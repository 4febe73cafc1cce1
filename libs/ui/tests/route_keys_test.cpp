// Routing of keys, characters, pastes and replaced texts, as tables of
// events in and messages out, through the runtime: each event is routed
// against the build the one before it left.
#include <gtest/gtest.h>

#include "runtime_harness.hpp"

using namespace harness;
using ui::runtime::KeyCombo;

namespace {

// Builds the view for the tables. The bindings send distinct messages, so the recorded message
// tells which route an event took. The input reports its whole text as "input:" plus the text;
// TestApp::update stores the part after the prefix in app.value, and the next build hands it back
// to the input. That is how characters typed in separate frames add up.
Element<Msg> form(TestApp& app, float, float) {
  // The children are one cell high and stacked: the input on row 0, A on row 1, B on row 2, the
  // text on row 3. Tab follows the same order, in, a, b. Moving a child changes both the focus
  // expectations and the presses at (2, 1), which must land on A.
  auto page = column<Msg>()
                  .key(KeyCombo::Char(U'q'), "char:q")
                  .key(KeyCombo::Ctrl(U'q'), "ctrl:q")
                  .key(KeyCombo::Ctrl(U'c'), "ctrl:c")
                  .key(KeyCombo::Alt(U'q'), "alt:q")
                  .key(KeyCombo::Key(KeyCode::F, 5), "f5")
                  .key(KeyCombo::Key(KeyCode::Escape), "escape")
                  .key(KeyCombo::AltKey(KeyCode::Left), "alt-left")
                  .child(text_input<Msg>(app.value, [](const std::string& s) { return "input:" + s; })
                             .id("in")
                             .width(Size::Fixed(20))
                             .height(Size::Fixed(1))
                             .on_focus("focus:in")
                             .on_blur("blur:in"))
                  .child(button("A", Msg("click:a"))
                             .id("a")
                             .width(Size::Fixed(6))
                             .height(Size::Fixed(1))
                             .on_focus("focus:a")
                             .on_blur("blur:a"))
                  .child(button("B", Msg("click:b"))
                             .id("b")
                             .width(Size::Fixed(6))
                             .height(Size::Fixed(1))
                             .on_focus("focus:b")
                             .on_blur("blur:b"))
                  .child(text<Msg>("hello world").height(Size::Fixed(1)));
  auto root = stack<Msg>().child(std::move(page));
  // The overlay is a second child of the stack, so it forms a layer above the page while the page
  // stays in the build.
  if (app.modal) {
    // The top padding of 6 places the box below the page's four rows. It binds the same q as the
    // page with another message, so a case can tell which layer answered.
    root.child(column<Msg>().padding(6, 0, 0, 0).child(
        column<Msg>()
            .key(KeyCombo::Char(U'q'), "modal:q")
            .on_click_outside("outside")
            .width(Size::Fixed(10))
            .height(Size::Fixed(2))
            .child(button("M", Msg("click:m")).id("m").height(Size::Fixed(1)).on_focus("focus:m"))));
  }
  return root;
}

InputEvent tab() { return named(KeyCode::Tab); }
InputEvent back_tab() { return named(KeyCode::Tab, true); }

// Cases fill the fields by position, so a new field belongs at the end with a default, or the
// tables shift.
struct Case {
  const char* name;
  std::vector<InputEvent> setup;  // routed first, one frame each
  InputEvent event;
  // The exact messages of the event's own frame, in order. An empty list means that no message may
  // arrive, not that messages go unchecked.
  Msgs want;
  // Left null, the case demands that nothing is focused; it does not skip the check.
  const char* focus = nullptr;  // the id focused afterwards, if any
  bool modal = false;
};

// Each case gets a fresh driver, so no focus, text or selection carries over from the case before.
void run(const Case& c) {
  Driver d(form);
  d.app().modal = c.modal;
  // The constructor has already run a frame with modal false. Since events are routed against the
  // previous build, the overlay needs this empty frame to exist before the first event.
  d.frame({});
  for (const InputEvent& e : c.setup) d.frame({e});
  // send clears the recorded messages first, so "focus:in" from a Tab in the setup does not count
  // here.
  EXPECT_EQ(d.send(c.event), c.want) << c.name;
  if (c.focus) {
    EXPECT_EQ(d.focused(), id(c.focus)) << c.name;
  } else {
    EXPECT_EQ(d.focused(), std::nullopt) << c.name;
  }
}

}  // namespace

// The number of Tabs in the setup picks the starting focus: one gives in, two give a, three give
// b. A fourth wraps to in, and the blur of b is reported before the focus of in.
TEST(RouteKeys, FocusCycling) {
  const Case cases[] = {
      {"Tab from nothing focuses the first", {}, tab(), {"focus:in"}, "in"},
      {"Shift+Tab from nothing focuses the first, not the last", {}, back_tab(), {"focus:in"}, "in"},
      {"Tab wraps to the first", {tab(), tab(), tab()}, tab(), {"blur:b", "focus:in"}, "in"},
      {"Shift+Tab wraps to the last", {tab()}, back_tab(), {"blur:in", "focus:b"}, "b"},
      {"Down moves on from a button", {tab(), tab()}, named(KeyCode::Down), {"blur:a", "focus:b"}, "b"},
      {"Up moves back from a button", {tab(), tab()}, named(KeyCode::Up), {"blur:a", "focus:in"}, "in"},
      {"Down never leaves an input", {tab()}, named(KeyCode::Down), {}, "in"},
      {"Up never leaves an input", {tab()}, named(KeyCode::Up), {}, "in"},
      {"Tab does", {tab()}, tab(), {"blur:in", "focus:a"}, "a"},
      {"under a modal only its layer cycles", {}, tab(), {"focus:m"}, "m", true},
  };
  // run uses EXPECT checks only, so a failing case prints its name and the remaining ones still
  // run.
  for (const Case& c : cases) run(c);
}

TEST(RouteKeys, BindingsAndEditing) {
  // Setups type one character per frame. For Shift+Left, a and b give "ab", the selection covers
  // b, and z replaces it, giving "az". A plain F key carries number 0 and so does not match the
  // binding for number 5, hence its empty result.
  const Case cases[] = {
      {"a Char binding without focus", {}, ch(U'q'), {"char:q"}},
      {"a Char binding with a button focused", {tab(), tab()}, ch(U'q'), {"char:q"}, "a"},
      {"typing goes into the input, not to the binding", {tab()}, ch(U'q'), {"input:q"}, "in"},
      {"control characters are dropped", {tab()}, ch(0x7F), {}, "in"},
      {"Ctrl with a character the input does not take", {tab()}, ctrl(U'q'), {"ctrl:q"}, "in"},
      {"Ctrl+C without a selection reaches the binding", {tab(), ch(U'x')}, ctrl(U'c'), {"ctrl:c"}, "in"},
      {"Ctrl+C with a selection copies and ends there", {tab(), ch(U'x'), ctrl(U'a')}, ctrl(U'c'), {}, "in"},
      {"Ctrl+X cuts even when the clipboard fails", {tab(), ch(U'x'), ch(U'y'), ctrl(U'a')}, ctrl(U'x'),
       {"input:"}, "in"},
      {"Alt binding, even in an input", {tab()}, alt(U'q'), {"alt:q"}, "in"},
      {"AltKey binding", {}, alt_named(KeyCode::Left), {"alt-left"}},
      {"Key binding of the layer", {}, named(KeyCode::F), {}},
      {"F5", {}, InputEvent::Key{KeyCode::F, 5, false, false, false}, {"f5"}},
      {"Escape reaches the layer's binding from an input", {tab()}, named(KeyCode::Escape), {"escape"}, "in"},
      {"Backspace removes a character", {tab(), ch(U'a'), ch(U'b')}, named(KeyCode::Backspace), {"input:a"}, "in"},
      {"Backspace at the start goes on to the chain", {tab()}, named(KeyCode::Backspace), {}, "in"},
      {"Ctrl+W removes the word before the cursor", {tab(), ch(U'a'), ch(U'b'), ch(U' '), ch(U'c')}, ctrl(U'w'),
       {"input:ab "}, "in"},
      {"Ctrl+Backspace too", {tab(), ch(U'a'), ch(U' '), ch(U'c'), ch(U'd')}, ctrl_named(KeyCode::Backspace),
       {"input:a "}, "in"},
      {"Shift+Left selects, typing replaces", {tab(), ch(U'a'), ch(U'b'), named(KeyCode::Left, true)}, ch(U'z'),
       {"input:az"}, "in"},
      {"Enter in a single-line input is the chain's", {tab()}, named(KeyCode::Enter), {}, "in"},
      {"paste drops control characters", {tab()}, InputEvent::Paste{"a\tb\nc\x7f"}, {"input:abc"}, "in"},
      {"paste of nothing usable does nothing", {tab()}, InputEvent::Paste{"\n\t"}, {}, "in"},
      {"paste without an input does nothing", {}, InputEvent::Paste{"abc"}, {}},
      {"a single-line input loses the line breaks of a replaced text", {tab()},
       InputEvent::ReplaceText{"one\ntwo", 99}, {"input:onetwo"}, "in"},
      {"under a modal the page's bindings are out of reach", {}, InputEvent::Key{KeyCode::F, 5, false, false, false},
       {}, nullptr, true},
      {"under a modal its own bindings answer", {}, ch(U'q'), {"modal:q"}, nullptr, true},
  };
  for (const Case& c : cases) run(c);
}

TEST(RouteKeys, Activation) {
  // A press alone sends nothing and leaves the focus on the input, as the last row expects; the
  // messages come with the release, checked after the loop.
  const Case cases[] = {
      {"Space activates a focused button", {tab(), tab()}, ch(U' '), {"click:a"}, "a"},
      {"Enter activates a focused button", {tab(), tab()}, named(KeyCode::Enter), {"click:a"}, "a"},
      {"Space types into an input", {tab()}, ch(U' '), {"input: "}, "in"},
      {"a click while an input has focus: activation, then blur, then focus", {tab()}, down(2, 1), {}, "in"},
  };
  for (const Case& c : cases) run(c);
  // The order of the messages of a click that moves focus.
  Driver d(form);
  // Focus starts on the input so that the click on A has something to blur.
  d.send(tab());
  d.send(down(2, 1));
  // Only the release's messages are compared: the click is delivered before the focus moves, so
  // the application handles "click:a" while the input still counts as focused.
  EXPECT_EQ(d.send(up(2, 1)), (Msgs{"click:a", "blur:in", "focus:a"}));
}

TEST(RouteKeys, RawKeyHandlerComesFirst) {
  Driver d([](TestApp& app, float, float) -> Element<Msg> {
    return column<Msg>().child(text_input<Msg>(app.value, [](const std::string& s) { return "input:" + s; })
                                   .id("in")
                                   .height(Size::Fixed(1))
                                   .autofocus()
                                   .on_key([](const InputEvent& e) -> std::optional<Msg> {
                                     // A returned message ends the routing, so the pasted text
                                     // never enters the input. That is why the later k yields
                                     // "input:k" and not "input:abck".
                                     if (e.get<InputEvent::Paste>()) return "raw:paste";
                                     if (const auto* k = e.get<InputEvent::Key>(); k && k->code == KeyCode::Escape) {
                                       return "raw:escape";
                                     }
                                     // No message means the handler declines the event, and it
                                     // goes on to the input's normal editing.
                                     return std::nullopt;
                                   }))
        .child(text<Msg>("some text to select").height(Size::Fixed(1)));
  });
  d.frame({});
  // An ASSERT, because without focus on the input the events below would not reach its handler.
  ASSERT_EQ(d.focused(), id("in"));
  EXPECT_EQ(d.send(InputEvent::Paste{"abc"}), (Msgs{"raw:paste"}));
  EXPECT_EQ(d.send(ch(U'k')), (Msgs{"input:k"}));
  // A drag across the text selects it on the screen; Escape drops the
  // selection even though the handler takes the key.
  d.send({down(0, 1), move(6, 1)});
  // Without a selection at this point, the last check would pass without showing that Escape
  // dropped anything.
  ASSERT_TRUE(d.core().screen_selection);
  EXPECT_EQ(d.send(named(KeyCode::Escape)), (Msgs{"raw:escape"}));
  EXPECT_FALSE(d.core().screen_selection);
}
