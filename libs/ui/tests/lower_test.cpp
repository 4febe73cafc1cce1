/*
 * Checks what a build produces and what it remembers. Each test passes an element tree to
 * `harness::frame`, which lays it out, lowers it into regions, a focus order and draw commands,
 * then replays ghosts. Hover levels, animations, ghosts and the keys seen last live in the
 * `UiCore`, so the order and times of calls on one core matter, and a scenario that must start
 * without history takes a new one. Keys of elements without an id come from their position below
 * the root key, which is 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "lower_harness.hpp"

using namespace ui::element;
using namespace ui::element::build;
using namespace harness;
using DC = gfx::scene::DrawCmd;
using gfx::input::InputEvent;

namespace {

enum class Msg { A, B, C };

constexpr Color kRed{1, 0, 0, 1};
constexpr Color kBlue{0, 0, 1, 1};

Key child(Key parent, std::uint64_t i) { return key::child_key(parent, i); }

// Finds the first command equal in every field, starting at `from`. The result is empty when there
// is none, so callers assert it before dereferencing.
std::optional<std::size_t> index_of(const Scene& s, const DC& cmd, std::size_t from = 0) {
  for (std::size_t i = from; i < s.cmds.size(); ++i) {
    if (s.cmds[i] == cmd) return i;
  }
  return std::nullopt;
}

}  // namespace

TEST(Regions, ContainersRecordARegionOnlyWhenInputReachesIt) {
  struct Case {
    const char* name;
    Element<Msg> el;
    bool region;
  };
  // The handlers that give a container a region are set one at a time, so that none hides the
  // effect of another. File drop, raw key, right click and viewport handlers do not create one by
  // themselves.
  Case cases[] = {
      {"plain", column<Msg>(), false},
      {"click outside", column<Msg>().on_click_outside(Msg::A), true},
      {"click", column<Msg>().on_click(Msg::A), true},
      {"key binding", column<Msg>().key(KeyCombo::Char(U'k'), Msg::A), true},
      {"pointer", column<Msg>().on_pointer([](const Pointer&) { return std::optional<Msg>(); }), true},
      {"wheel", column<Msg>().on_scroll([](const ScrollEvent&) { return std::optional<Msg>(); }), true},
      {"focusable", column<Msg>().focusable(true), true},
      {"file drop only", column<Msg>().on_file_drop([](const std::string&) { return std::optional<Msg>(); }),
       false},
      {"raw keys only", column<Msg>().on_key([](const InputEvent&) { return std::optional<Msg>(); }), false},
      {"right click only", column<Msg>().on_right_click(Msg::A), false},
      {"viewport only",
       column<Msg>().on_viewport([](const ScrollViewport&) { return std::optional<Msg>(); }), false},
  };
  for (Case& c : cases) {
    // A new core for each case: they all use the root key, and its state would otherwise carry
    // over.
    UiCore core;
    const BuildOut<Msg> out = frame(core, c.el, {10, 5}, 0);
    ASSERT_EQ(out.regions.size(), c.region ? 1u : 0u) << c.name;
    if (c.region) {
      EXPECT_EQ(out.regions[0].kind, RegionKind::Other) << c.name;
      EXPECT_EQ(out.regions[0].key, key::ROOT) << c.name;
    }
  }
}

TEST(Regions, RecordsInTreeOrderWithTheirFields) {
  UiCore core;
  const Element<Msg> root = column<Msg>()
                                .on_click(Msg::A)
                                .child(text<Msg>("hello").font(3))
                                .child(scroll(column<Msg>().child(spacer<Msg>().height(Size::Fixed(30))))
                                           .height(Size::Fixed(4))
                                           .hide_bars(true))
                                .child(button("ok", Msg::B).on_blur(Msg::C));
  const BuildOut<Msg> out = frame(core, root, {10, 3}, 0);
  ASSERT_EQ(out.regions.size(), 5u);
  const Key text_key = child(0, 0);
  const Key scroll_key = child(0, 1);
  // The column inside the scroll view has no handlers and records no region, but it still counts
  // as a level in the key of the spacer below it.
  const Key spacer_key = child(child(scroll_key, 0), 0);
  const Key button_key = child(0, 2);
  std::vector<Key> order;
  for (const auto& r : out.regions) order.push_back(r.key);
  // Parents come before their children and siblings follow in order.
  EXPECT_EQ(order, (std::vector<Key>{0, text_key, scroll_key, spacer_key, button_key}));

  const Region<Msg>& t = out.regions[1];
  EXPECT_EQ(t.kind, RegionKind::Text);
  EXPECT_EQ(t.text, "hello");
  EXPECT_EQ(t.font, 3);
  EXPECT_EQ(t.content, (Vec2{t.rect.w, 1}));
  const Region<Msg>& s = out.regions[2];
  EXPECT_EQ(s.kind, RegionKind::Scroll);
  EXPECT_EQ(s.content, (Vec2{10, 30}));
  EXPECT_TRUE(s.bars_hidden);
  // The scroll view runs past the frame: its visible rect is cut, its
  // layout rect is not.
  EXPECT_EQ(s.rect, (Rect{0, 1, 10, 2}));
  EXPECT_EQ(s.layout_rect, (Rect{0, 1, 10, 4}));
  const Region<Msg>& b = out.regions[4];
  EXPECT_EQ(b.kind, RegionKind::Button);
  EXPECT_EQ(b.text, "ok");
  EXPECT_EQ(b.on_click, Msg::B);
  EXPECT_EQ(b.rare().on_blur, Msg::C);
  // The button starts at 1 + 4 = 5, below the frame's height of 3. Its region stays, with the
  // visible height cut to 0, and it keeps its place in the focus order.
  EXPECT_EQ(b.rect, (Rect{0, 5, 6, 0}));
  EXPECT_TRUE(b.focusable);
  EXPECT_EQ(out.focus_order, (std::vector<FocusEntry>{{button_key, 0}}));
}

TEST(Regions, DisabledElementsKeepOnlyPassiveHandlers) {
  UiCore core;
  const Element<Msg> root =
      column<Msg>()
          .child(button("x", Msg::A)
                     .disabled(true)
                     .key(KeyCombo::Char(U'k'), Msg::B)
                     .on_focus(Msg::C)
                     .on_pointer([](const Pointer&) -> std::optional<Msg> { return Msg::C; })
                     .on_key([](const InputEvent&) -> std::optional<Msg> { return Msg::A; }))
          .child(text_input("v", [](const std::string&) { return Msg::A; }).disabled(true));
  // Disabling removes the click, the key bindings, the raw key handler and the focus, but not the
  // region itself. The focus and pointer handlers stay and can still be called.
  const BuildOut<Msg> out = frame(core, root, {20, 5}, 0);
  ASSERT_EQ(out.regions.size(), 2u);
  const Region<Msg>& b = out.regions[0];
  EXPECT_FALSE(b.on_click);
  EXPECT_TRUE(b.rare().keys.empty());
  EXPECT_FALSE(b.rare().on_key);
  EXPECT_FALSE(b.focusable);
  EXPECT_EQ(b.rare().on_focus, Msg::C);
  ASSERT_TRUE(b.rare().on_pointer);
  EXPECT_EQ((*b.rare().on_pointer)(Pointer{}), Msg::C);
  // A disabled input also keeps its region, without the callable that would turn typed text into a
  // message.
  EXPECT_FALSE(out.regions[1].rare().on_input);
  EXPECT_FALSE(out.regions[1].focusable);
  EXPECT_TRUE(out.focus_order.empty());

  // Enabled, the input carries its text callable.
  UiCore core2;
  const BuildOut<Msg> live =
      frame(core2, Element<Msg>(text_input("v", [](const std::string&) { return Msg::B; })), {20, 5}, 0);
  ASSERT_TRUE(live.regions[0].rare().on_input);
  EXPECT_EQ((*live.regions[0].rare().on_input)("w"), Msg::B);
}

TEST(Regions, FocusOrder) {
  UiCore core;
  const Element<Msg> root = column<Msg>()
                                .child(button("b", Msg::A))
                                .child(checkbox("c", Msg::A, false))
                                .child(text_input("i", [](const std::string&) { return Msg::A; }))
                                .child(row<Msg>().focusable(true))
                                .child(scroll(column<Msg>()).focusable(true))
                                .child(text<Msg>("t").focusable(true))
                                .child(canvas<Msg>([](Scene&, Vec2, float) {}).focusable(true))
                                .child(spacer<Msg>().focusable(true));
  const BuildOut<Msg> out = frame(core, root, {20, 30}, 0);
  std::vector<Key> keys;
  for (const FocusEntry& f : out.focus_order) keys.push_back(f.key);
  // Buttons, checkboxes and inputs take focus without being asked to; the row and the spacer do so
  // through the flag. On the scroll view, text and canvas, children 4 to 6, the flag adds no
  // entry.
  EXPECT_EQ(keys, (std::vector<Key>{child(0, 0), child(0, 1), child(0, 2), child(0, 3), child(0, 7)}));
}

TEST(Layers, StacksOpenLayersInTreeOrder) {
  UiCore core;
  const Element<Msg> root =
      column<Msg>()
          .child(stack<Msg>().child(text<Msg>("a")).child(text<Msg>("b")).child(text<Msg>("c")))
          .child(stack<Msg>()
                     .child(text<Msg>("d"))
                     .child(column<Msg>().ignore_layers(true).child(text<Msg>("e")))
                     .child(column<Msg>().child(text<Msg>("f").ignore_layers(true))));
  const BuildOut<Msg> out = frame(core, root, {10, 5}, 0);
  std::vector<std::uint32_t> layers;
  std::vector<bool> ignore;
  for (const auto& r : out.regions) {
    layers.push_back(r.layer);
    ignore.push_back(r.ignore_layers);
  }
  // A stack's first child stays on the layer the stack is in, and each later child opens the next
  // unused number. The second stack therefore gives 0, 3, 4 and not 0, 1, 2. The columns have no
  // region, so the list holds just the six texts.
  EXPECT_EQ(layers, (std::vector<std::uint32_t>{0, 1, 2, 0, 3, 4}));
  // Only a stack's direct child passes the flag to its subtree.
  EXPECT_EQ(ignore, (std::vector<bool>{false, false, false, false, true, false}));
}

TEST(ScrollBars, ThumbsFollowTheOffset) {
  UiCore core;
  const Key list = key::hash_key("list");
  // Set before the build, since the harness reads the offset by id during layout. The content is
  // 100 high in a view of 10, so 45 is half of the possible 90.
  core.scroll_offsets[list] = {0, 45};
  const Element<Msg> v = scroll(column<Msg>().child(spacer<Msg>().height(Size::Fixed(100)))).id("list");
  const BuildOut<Msg> out = frame(core, v, {20, 10}, 0);
  // `times` scales the alpha and leaves the colour. The bar is 0.7 thick and sits 0.15 inside the
  // view's edge, which gives the 0.85 below; the same 0.15 is taken off both ends of the thumb.
  const Color thumb = times(core.theme.muted, 0.7f);
  // Thumb max(10 · 10 / 100, 1) = 1 drawn 0.3 shorter; travel 9 · 45 / 90.
  EXPECT_EQ(out.scene.cmds, (std::vector<DC>{DC::PushClip{{0, 0, 20, 10}}, DC::PopClip{},
                                             DC::FillRounded{{20 - 0.85f, 4.5f + 0.15f, 0.7f, 0.7f}, thumb, 0.35f}}));

  const Key wide = key::hash_key("wide");
  core.scroll_offsets[wide] = {10, 0};
  // The content is 40 wide in a view of 20, so the offset of 10 is again halfway and the thumb
  // starts at 5 of its 10 cells of travel.
  const Element<Msg> h =
      scroll(row<Msg>().child(spacer<Msg>().width(Size::Fixed(40)))).id("wide").horizontal(true);
  const BuildOut<Msg> hout = frame(core, h, {20, 10}, 0);
  // Thumb max(20 · 20 / 40, 2) = 10; travel 10 · 10 / 20.
  EXPECT_EQ(hout.scene.cmds.back(), DC(DC::FillRounded{{5 + 0.15f, 10 - 0.85f, 9.7f, 0.7f}, thumb, 0.35f}));

  const Element<Msg> hidden =
      scroll(column<Msg>().child(spacer<Msg>().height(Size::Fixed(100)))).id("list").hide_bars(true);
  // Hiding the bars takes away the thumb alone; the view still clips its content, which leaves the
  // push and the pop.
  EXPECT_EQ(frame(core, hidden, {20, 10}, 0).scene.cmds.size(), 2u);
}

TEST(Decoration, OrderAndFeedback) {
  UiCore core;
  const Shadow sh{{0, 0, 0, 0.5f}, {0.5f, 1}, 2};
  // A function and not a value, because `frame` moves the element out of the builder it is given
  // and each build needs a new one.
  auto view = [&] {
    return row<Msg>().background(kRed).border(kBlue).shadow(sh).radius(0.5f).on_click(Msg::A).opacity(0.5f);
  };
  const Rect r{0, 0, 10, 2};
  // Pressed: the press overlay at full strength between background and border.
  core.press = PressGesture{};
  core.press->target = key::ROOT;
  const BuildOut<Msg> pressed = frame(core, view(), {10, 2}, 0);
  // The whole list is compared because order is the point: shadow, background, overlay, border,
  // each drawn over the one before. The opacity of 0.5 is multiplied into each colour and not
  // pushed as a separate alpha command.
  EXPECT_EQ(pressed.scene.cmds,
            (std::vector<DC>{DC::Shadow{r, times(sh.color, 0.5f), 0.5f, 2, {0.5f, 1}},
                             DC::FillRounded{r, times(kRed, 0.5f), 0.5f},
                             DC::FillRounded{r, times(core.theme.press, 0.5f), 0.5f},
                             DC::BorderRounded{r, times(kBlue, 0.5f), 0.5f}}));
  // A press dragged past the slop shows no press overlay.
  core.press->moved = true;
  EXPECT_EQ(frame(core, view(), {10, 2}, 0).scene.cmds.size(), 3u);
  // The gesture would otherwise still be in place during the focus check.
  core.press.reset();

  // Focused and focusable: the accent ring replaces the border.
  core.focused = key::ROOT;
  const BuildOut<Msg> focused = frame(core, Element<Msg>(view().focusable(true)), {10, 2}, 0);
  // The ring comes last, where the border was, and takes the same radius and opacity. Being
  // focused is not enough: the element is also made focusable here.
  EXPECT_EQ(focused.scene.cmds.back(), DC(DC::BorderRounded{r, times(core.theme.accent, 0.5f), 0.5f}));
}

TEST(Decoration, HoverLevelEases) {
  UiCore core;
  const Element<Msg> v = row<Msg>().on_click(Msg::A);
  core.hovered = key::ROOT;
  frame(core, v, {10, 2}, 0);  // no time has passed: nothing yet
  EXPECT_FALSE(core.hover_levels.contains(key::ROOT));
  // After 0.028 s the level is about halfway up. It is kept in the core by key, so the next build
  // goes on from it.
  const BuildOut<Msg> up = frame(core, v, {10, 2}, 0.028f);
  const float level = core.hover_levels.at(key::ROOT);
  EXPECT_NEAR(level, 0.5f, 0.01f);
  ASSERT_EQ(up.scene.cmds.size(), 1u);
  // The row has no background of its own, so the overlay is its single command and its alpha is
  // the theme's hover alpha times the level.
  EXPECT_EQ(up.scene.cmds[0], DC(DC::FillRounded{{0, 0, 10, 2}, times(core.theme.hover, level), 0}));
  core.hovered.reset();
  // Fading out is slower than fading in: 0.083 s to lose half, against 0.028 s to gain it.
  frame(core, v, {10, 2}, 0.028f + 0.083f);
  EXPECT_NEAR(core.hover_levels.at(key::ROOT), level / 2, 0.01f);
  // The harness limits the time step to 0.1 s, so one long jump would not let the level run out.
  // Twenty steps of about that length do.
  for (int i = 0; i < 20; ++i) frame(core, v, {10, 2}, 0.2f + 0.1f * static_cast<float>(i));
  // A level too faint to see is dropped.
  EXPECT_FALSE(core.hover_levels.contains(key::ROOT));
}

TEST(Appear, FadesAndSlidesIn) {
  UiCore core;
  auto view = [] { return text<Msg>("").background(kRed).animate(0.3f).appear_from({0, 2}); };
  // Takes the first fill without checking that there is one, so the background has to be emitted
  // even at alpha 0.
  auto first_fill_alpha = [](const BuildOut<Msg>& out) { return only<DC::FillRounded>(out.scene)[0].color.a; };
  // Reads the vertical part of the first transform. An empty result means that no transform was
  // pushed, which is not the same as a shift of 0.
  auto shift = [](const BuildOut<Msg>& out) -> std::optional<float> {
    const auto t = only<DC::PushTransform>(out.scene);
    if (t.empty()) return std::nullopt;
    return t[0].transform.f;
  };
  // The animation starts at the build in which the element first appears, here at 10 s, and not at
  // time zero.
  const BuildOut<Msg> at0 = frame(core, view(), {10, 2}, 10.0f);
  EXPECT_FLOAT_EQ(first_fill_alpha(at0), 0);
  EXPECT_EQ(shift(at0), 2.0f);
  // Half of the 0.3 s has passed. The alpha rises in a straight line, while the slide slows down
  // towards its end.
  const BuildOut<Msg> half = frame(core, view(), {10, 2}, 10.15f);
  EXPECT_NEAR(first_fill_alpha(half), 0.5f, 1e-4);
  // 2 · (1 − 0.5)³ = 0.25 cells lower, drawn on the whole cell.
  EXPECT_EQ(shift(half), 0.0f);
  const BuildOut<Msg> done = frame(core, view(), {10, 2}, 10.3f);
  EXPECT_FLOAT_EQ(first_fill_alpha(done), 1);
  // Once finished, the transform is left out altogether. At half time it was still pushed although
  // it had rounded to 0.
  EXPECT_EQ(shift(done), std::nullopt);

  // Without an appear offset an element fades but does not move.
  UiCore fresh;
  // On the first core the root key has already been seen, so the fade would not start again there.
  const BuildOut<Msg> still =
      frame(fresh, Element<Msg>(text<Msg>("").background(kRed).animate(0.3f)), {10, 2}, 1.0f);
  EXPECT_FLOAT_EQ(first_fill_alpha(still), 0);
  EXPECT_EQ(shift(still), std::nullopt);
}

TEST(Appear, ElementsAlreadyShownDoNotFadeIn) {
  UiCore core;
  frame(core, Element<Msg>(text<Msg>("").background(kRed)), {10, 2}, 1.0f);
  // The first build put the root key among those seen. Adding an animation 0.05 s later is
  // therefore no appearance, and the fill is at full alpha at once.
  const BuildOut<Msg> out =
      frame(core, Element<Msg>(text<Msg>("").background(kRed).animate(0.3f)), {10, 2}, 1.05f);
  EXPECT_FLOAT_EQ(only<DC::FillRounded>(out.scene)[0].color.a, 1);
}

TEST(Glide, MovesEaseAndRestartFromWhereShown) {
  UiCore core;
  // The leading spacer sets the text's x position. The explicit id keeps the text's animation
  // under a key the test can look up.
  auto view = [](float lead) {
    return row<Msg>()
        .child(spacer<Msg>().width(Size::Fixed(lead)))
        .child(text<Msg>("x").id("g").animate(1.0f));
  };
  auto shift = [](const BuildOut<Msg>& out) -> std::optional<float> {
    const auto t = only<DC::PushTransform>(out.scene);
    if (t.empty()) return std::nullopt;
    return t[0].transform.e;
  };
  EXPECT_EQ(shift(frame(core, view(0), {40, 1}, 0)), std::nullopt);
  // Layout puts the text at 10 at once; the shift of -10 draws it where it was. The build before
  // had no earlier position and so gave no shift.
  EXPECT_EQ(shift(frame(core, view(10), {40, 1}, 0)), -10.0f);
  // At half time the glide shows x = 10 · (1 − 0.5³) = 8.75, on whole cells.
  EXPECT_EQ(shift(frame(core, view(10), {40, 1}, 0.5f)), -1.0f);
  const Key g = key::hash_key("g");
  EXPECT_EQ(core.rect_anims.at(g).from.x, 0);
  // A new target mid-flight starts from where the element is shown.
  EXPECT_EQ(shift(frame(core, view(20), {40, 1}, 0.5f)), -11.0f);
  // Rounding to whole cells applies to drawing alone. The stored start keeps 8.75, shown as 9,
  // which gives the shift 9 - 20 = -11.
  EXPECT_FLOAT_EQ(core.rect_anims.at(g).from.x, 8.75f);
  // The restart at 0.5 s runs its full second, up to 1.5 s. Glides go by the clock and not by the
  // limited time step, so a single build reaches the end.
  EXPECT_EQ(shift(frame(core, view(20), {40, 1}, 1.5f)), std::nullopt);

  // A spacer glides in size too, without a transform.
  UiCore sp;
  auto bar = [](float w) { return row<Msg>().child(spacer<Msg>().id("bar").animate(1.0f).background(kRed).width(Size::Fixed(w)).height(Size::Fixed(1))); };
  frame(sp, Element<Msg>(bar(4)), {40, 1}, 10);
  frame(sp, Element<Msg>(bar(8)), {40, 1}, 10);
  // Halfway through, the width is 4 + 4 · (1 - 0.5³) = 7.5. The size stays fractional, unlike the
  // shift of a moving text.
  const BuildOut<Msg> mid = frame(sp, Element<Msg>(bar(8)), {40, 1}, 10.5f);
  EXPECT_TRUE(only<DC::PushTransform>(mid.scene).empty());
  EXPECT_FLOAT_EQ(only<DC::FillRounded>(mid.scene)[0].rect.w, 4 + 4 * 0.875f);
  // Its region follows the drawn rect.
  EXPECT_FLOAT_EQ(mid.regions.back().rect.w, 4 + 4 * 0.875f);
}

TEST(Ghosts, FadeOutWhereTheyWereAndGo) {
  UiCore core;
  auto view = [](bool shown) {
    auto col = column<Msg>().child(text<Msg>("a"));
    if (shown) col.child(text<Msg>("g").id("ghost").animate(1.0f).background(kRed));
    return Element<Msg>(std::move(col));
  };
  frame(core, view(true), {10, 5}, 0);
  // Built again after the one second fade-in is over, so that the commands kept for the ghost have
  // their full alpha.
  const BuildOut<Msg> shown = frame(core, view(true), {10, 5}, 2);
  // The commands of the element's last build.
  const std::vector<DC> last(shown.scene.cmds.begin() + 1, shown.scene.cmds.end());
  ASSERT_EQ(last.size(), 2u);

  // The expected scene: the remaining text, then the element's own commands unchanged between an
  // alpha push and its pop. The fade lies in the pushed alpha alone.
  auto replay = [&](float alpha) {
    std::vector<DC> want{shown.scene.cmds[0], DC::PushAlpha{alpha}};
    want.insert(want.end(), last.begin(), last.end());
    want.push_back(DC::PopAlpha{});
    return want;
  };
  // The ghost's time starts at the first build without the element, at 3 s, and not at the last
  // one with it at 2 s. So it begins at alpha 1, and at 3.5 s it is (1 - 0.5)³ = 0.125.
  EXPECT_EQ(frame(core, view(false), {10, 5}, 3).scene.cmds, replay(1));
  EXPECT_EQ(frame(core, view(false), {10, 5}, 3.5f).scene.cmds, replay(0.125f));
  EXPECT_EQ(frame(core, view(false), {10, 5}, 4).scene.cmds.size(), 1u);
  EXPECT_TRUE(core.ghosts.empty());

  // Shown again before its time is up, the ghost goes at once.
  frame(core, view(true), {10, 5}, 10);
  frame(core, view(true), {10, 5}, 12);
  frame(core, view(false), {10, 5}, 13);
  EXPECT_EQ(core.ghosts.size(), 1u);
  // Only 0.2 s of the ghost's second have passed. Keeping it would draw the element twice, once
  // live and once fading.
  const BuildOut<Msg> back = frame(core, view(true), {10, 5}, 13.2f);
  EXPECT_TRUE(core.ghosts.empty());
  EXPECT_TRUE(only<DC::PushAlpha>(back.scene).empty());
}

TEST(Ghosts, NestedGhostsAreDrawnOnce) {
  UiCore core;
  auto view = [](bool shown) {
    auto col = column<Msg>();
    if (shown) {
      col.child(column<Msg>().id("outer").animate(1.0f).background(kRed).child(
          text<Msg>("inner").id("inner").animate(1.0f)));
    }
    return Element<Msg>(std::move(col));
  };
  frame(core, view(true), {10, 5}, 0);
  frame(core, view(true), {10, 5}, 2);
  const BuildOut<Msg> gone = frame(core, view(false), {10, 5}, 3);
  // Both elements leave a ghost, but the commands kept for the outer one already contain the inner
  // text. Replaying both would draw that text twice, and too strongly.
  EXPECT_EQ(core.ghosts.size(), 2u);
  EXPECT_EQ(only<DC::PushAlpha>(gone.scene).size(), 1u);
  EXPECT_EQ(only<DC::Text>(gone.scene).size(), 1u);
}

TEST(Ghosts, ZeroDurationNeverDraws) {
  UiCore core;
  auto view = [](bool shown) {
    auto col = column<Msg>().child(text<Msg>("a"));
    if (shown) col.child(text<Msg>("g").id("g").animate(0).background(kRed));
    return Element<Msg>(std::move(col));
  };
  frame(core, view(true), {10, 5}, 0);
  const BuildOut<Msg> gone = frame(core, view(false), {10, 5}, 1);
  // With no time to fade, the element leaves no ghost behind even in the first build without it.
  EXPECT_TRUE(core.ghosts.empty());
  EXPECT_TRUE(only<DC::PushAlpha>(gone.scene).empty());
}

// A row that vanishes from a scrolled list fades inside the list's viewport,
// under anything drawn on a later layer, such as a modal.
TEST(Ghosts, StayInsideTheirViewportAndUnderLaterLayers) {
  UiCore core;
  const Key list = key::hash_key("list");
  // One row is scrolled out above the view, so its two visible lines show rows 1 and 2.
  core.scroll_offsets[list] = {0, 1};
  auto view = [](bool row_shown, bool modal, bool list_shown) {
    auto rows = column<Msg>();
    for (int i = 0; i < 3; ++i) {
      if (i == 1 && !row_shown) continue;
      // The id uses the loop index and not the position, so leaving out row 1 does not turn row 2
      // into row 1.
      rows.child(text<Msg>("row").id("row", i).animate(0.5f).background(kRed));
    }
    auto screen = stack<Msg>();
    if (list_shown) {
      screen.child(column<Msg>().padding(1, 0, 0, 0).child(
          scroll(std::move(rows)).id("list").height(Size::Fixed(2))));
    } else {
      // Holds the list's place in the stack, so that a modal would still be the second child.
      screen.child(spacer<Msg>());
    }
    if (modal) screen.child(column<Msg>().background(kBlue).child(text<Msg>("modal")));
    return Element<Msg>(std::move(screen));
  };
  frame(core, view(true, false, true), {10, 6}, 0);
  frame(core, view(true, false, true), {10, 6}, 5);
  // The builds before this one were 5 s apart, so the fade-in of 0.5 s is long over. This build
  // drops row 1 and opens the modal together.
  const BuildOut<Msg> out = frame(core, view(false, true, true), {10, 6}, 5.1f);

  const Scene& s = out.scene;
  const auto clip = index_of(s, DC::PushClip{{0, 1, 10, 2}});
  ASSERT_TRUE(clip);
  // The search starts at the list's clip and so finds the first pop after it. The ghost has to lie
  // between the two, and also before the modal's background.
  const auto pop = index_of(s, DC::PopClip{}, *clip);
  const auto ghost = std::find_if(s.cmds.begin(), s.cmds.end(), [](const DC& c) { return c.get<DC::PushAlpha>(); });
  const auto modal = index_of(s, DC::FillRounded{{0, 0, 10, 6}, kBlue, 0});
  ASSERT_TRUE(pop && modal);
  ASSERT_NE(ghost, s.cmds.end());
  const auto at = static_cast<std::size_t>(ghost - s.cmds.begin());
  EXPECT_GT(at, *clip);
  EXPECT_LT(at, *pop);
  EXPECT_LT(at, *modal);

  // When the list goes as well, the rows' ghosts are drawn on top, inside the
  // viewport they were drawn in.
  UiCore c2;
  // Offsets belong to a core, so the new one needs the same setting for the same rows to be
  // visible.
  c2.scroll_offsets[list] = {0, 1};
  frame(c2, view(true, false, true), {10, 6}, 0);
  frame(c2, view(true, false, true), {10, 6}, 5);
  const BuildOut<Msg> gone = frame(c2, view(true, false, false), {10, 6}, 5.1f);
  const auto& cmds = gone.scene.cmds;
  ASSERT_GE(cmds.size(), 2u);
  EXPECT_EQ(cmds.front(), DC(DC::PushClip{{0, 1, 10, 2}}));
  EXPECT_EQ(cmds.back(), DC(DC::PopClip{}));
  // The first row was scrolled out of view and left no ghost.
  EXPECT_EQ(only<DC::PushAlpha>(gone.scene).size(), 2u);
  // The list no longer pushes a clip of its own, so each of the two ghosts brings the one it was
  // drawn in.
  EXPECT_EQ(only<DC::PushClip>(gone.scene).size(), 2u);
}

TEST(Culling, OffScreenElementsKeepRegionsAndStateButDrawNothing) {
  UiCore core;
  const Element<Msg> root =
      column<Msg>()
          .child(spacer<Msg>().height(Size::Fixed(4.5f)))
          .child(text<Msg>("half").background(kRed))
          .child(text<Msg>("below").background(kRed).on_click(Msg::A))
          .child(text_input("typed", [](const std::string&) { return Msg::A; }));
  // The spacer puts the first text at 4.5, half inside the frame of 5, which is enough to draw it.
  // The next text starts at 5.5 and the input below that, so neither is drawn.
  const BuildOut<Msg> out = frame(core, root, {10, 5}, 0);
  const auto texts = only<DC::Text>(out.scene);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text, "half");
  ASSERT_EQ(out.regions.size(), 4u);
  EXPECT_EQ(out.regions[2].rect.h, 0);
  // The visible height is 0 but the handler is still there: culling leaves out drawing, not
  // recording.
  EXPECT_EQ(out.regions[2].on_click, Msg::A);
  const Key input = child(0, 3);
  // Culling must not skip this bookkeeping. The input's text is stored and its cursor placed at
  // the end, 5 for "typed", though nothing of it is on screen.
  EXPECT_EQ(core.input_texts.at(input), "typed");
  EXPECT_EQ(core.cursors.at(input), 5u);
  // The seen set also decides what counts as new or gone, so an element outside the frame must
  // stay in it.
  EXPECT_TRUE(core.seen_last.contains(input));
}

TEST(Canvas, PainterDrawsInSquareUnits) {
  UiCore core;
  Vec2 got_size;
  float got_time = -1;
  // The painter writes to locals of the test, which works because it is called during `frame`,
  // while they are alive.
  const Element<Msg> root = row<Msg>().child(canvas<Msg>([&](Scene& s, Vec2 size, float t) {
                                                 got_size = size;
                                                 got_time = t;
                                                 s.fill({0, 0, 1, 1}, kRed);
                                               })
                                                 .opacity(0.5f)
                                                 .width(Size::Fixed(8))
                                                 .height(Size::Fixed(3)));
  const BuildOut<Msg> out = frame(core, root, {20, 5}, 7);
  // A cell counts as twice as high as wide, so 8 by 3 cells are 4 by 3 square units. The transform
  // below scales x by 2 to get back to cells. The time passed is the build's clock.
  EXPECT_EQ(got_size, (Vec2{4, 3}));
  EXPECT_EQ(got_time, 7);
  // The painter's commands are enclosed by the clip and the transform, and both are undone
  // afterwards. The element's opacity does not change the colour the painter chose.
  EXPECT_EQ(out.scene.cmds,
            (std::vector<DC>{DC::PushClip{{0, 0, 8, 3}}, DC::PushTransform{{2, 0, 0, 1, 0, 0}},
                             DC::FillRounded{{0, 0, 1, 1}, kRed, 0}, DC::PopTransform{}, DC::PopClip{}}));
  EXPECT_EQ(out.regions[0].kind, RegionKind::Canvas);
}

TEST(ImageAndIcon, FitTheirRect) {
  UiCore core;
  Bitmap b;
  b.pixels = std::make_shared<const std::vector<std::uint8_t>>(16 * 16 * 4, 255);
  b.id = 9;
  b.width = 16;
  b.height = 16;
  // 10 by 2 cells hold 80 by 32 pixels: the square image is scaled by 2.
  const BuildOut<Msg> out = frame(core, image<Msg>(b).opacity(0.5f), {10, 2}, 0);
  // The scaled image is 32 by 32 pixels, or 4 by 2 cells, centred at x = (10 - 4) / 2 = 3. An
  // image has no colour to multiply, so its opacity is pushed as an alpha.
  EXPECT_EQ(out.scene.cmds, (std::vector<DC>{DC::PushAlpha{0.5f}, DC::Image{{3, 0, 4, 2}, b}, DC::PopAlpha{}}));

  const BuildOut<Msg> ic = frame(core, Element<Msg>(icon<Msg>("M 0 0 L 24 24", 1.5f).color(kRed)), {8, 2}, 0);
  // The 24 units of the path must fit 2 cells of height, which is tighter than the 8 cells of
  // width. In x the scale is 2k, so the icon is 4 cells wide and starts at (8 - 4) / 2 = 2.
  const float k = 2.0f / 24;
  ASSERT_EQ(ic.scene.cmds.size(), 5u);
  EXPECT_EQ(ic.scene.cmds[1], DC(DC::PushTransform{{2 * k, 0, 0, k, 2, 0}}));
  const auto* path = ic.scene.cmds[2].get<DC::Path>();
  ASSERT_NE(path, nullptr);
  ASSERT_TRUE(path->stroke);
  // The stroke width scales with the icon and is measured in cell widths, hence the factor 2: 2 ·
  // 2/24 · 1.5 = 0.25.
  EXPECT_FLOAT_EQ(path->stroke->width, 2 * k * 1.5f);
  EXPECT_EQ(path->stroke->color, kRed);
}

TEST(LowerTest, ARecycledSeenSetStartsEmpty) {
  UiCore core;
  KeySet old;
  old.insert(12345);
  BuildOut<Msg> out;
  const Element<Msg> root = column<Msg>().child(text<Msg>("a"));
  const ui::layout::LNode ln = ui::layout::arrange(root, {0, 0, 10, 2}, nullptr, false);
  // Lowers directly and not through the harness, which has no way to pass in a used set. The set
  // is handed over for reuse, and a key left in it would count as shown in this build.
  lower::LowerFor<Msg> lw(core, out, 0, {0, 0, 10, 2}, std::move(old));
  lw.node(root, ln, key::ROOT, {0, 0, 10, 2}, 1);
  EXPECT_FALSE(lw.seen.contains(12345));
  EXPECT_TRUE(lw.seen.contains(key::ROOT));
  EXPECT_TRUE(lw.seen.contains(child(0, 0)));
  // Exactly the root and its text. The column records no region, but its key is still marked as
  // seen.
  EXPECT_EQ(lw.seen.size(), 2u);
  EXPECT_EQ(out.scene.background, core.theme.bg);
}
