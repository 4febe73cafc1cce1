// Lowering of texts, spans, buttons, checkboxes and inputs, in the cell font
// (whole cells in every mode).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ui/runtime/region.hpp>

#include <ui/layout/text.hpp>

#include "lower_harness.hpp"
#include "ui_fonts.hpp"

using namespace ui::element;
using namespace ui::element::build;
using namespace harness;
using DC = gfx::scene::DrawCmd;
using gfx::scene::TextStyle;

namespace {

// Builds small element trees, lowers each through `frame` at a given size, and compares the draw
// commands and regions that come back with exact expected values. A `UiCore` holds focus, hover,
// scroll offsets, cursors and selection anchors between frames, so several tests write to it by
// key and then call `frame` again. The order of those writes and frames therefore matters within a
// test, while each lowering test starts from a fresh core. The last test goes the other way: it
// fills in regions by hand and maps click positions back to character indices.
enum class Msg { A, B };

// UTF-8 for "…": three bytes, but one cell wide in the cell font, so expected strings built with
// it are longer in bytes than on screen.
constexpr char kEll[] = "\xE2\x80\xA6";

Msg on_text(const std::string&) { return Msg::A; }

// Collects the text commands in draw order and keeps only their strings, so tests that care about
// position or colour read the commands themselves.
std::vector<std::string> texts(const Scene& s) {
  std::vector<std::string> v;
  for (const auto& t : only<DC::Text>(s)) v.push_back(t.text);
  return v;
}

}  // namespace

TEST(TextLowering, LinesInsideTheClipOnly) {
  UiCore core;
  // The second line's top lies on the clip's bottom edge.
  EXPECT_EQ(texts(frame(core, text<Msg>("a\nb"), {10, 1}, 0).scene), (std::vector<std::string>{"a"}));
  // A hundredth of a row of the second line is inside the clip, and that is enough for the line to
  // be drawn.
  EXPECT_EQ(texts(frame(core, text<Msg>("a\nb"), {10, 1.01f}, 0).scene),
            (std::vector<std::string>{"a", "b"}));
  // Wrapped lines, each at its row.
  const BuildOut<Msg> w = frame(core, paragraph<Msg>("aa bb cc").color({1, 0, 0, 1}).bold(true), {5, 3}, 0);
  // "aa bb" is exactly 5 cells and fills the first line, so "cc" wraps to row 1.
  const auto lines = only<DC::Text>(w.scene);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text, "cc");
  EXPECT_EQ(lines[1].pos, (Vec2{0, 1}));
  EXPECT_EQ(lines[1].color, (Color{1, 0, 0, 1}));
  // Bold in the cell font is drawn synthetic.
  EXPECT_EQ(lines[1].style, (TextStyle{1, 0, 1, 0, 0, 0}));
}

TEST(TextLowering, LongLinesEndInAnEllipsis) {
  UiCore core;
  const std::string forty(40, 'x');
  const BuildOut<Msg> cut = frame(core, text<Msg>(forty), {30, 1}, 0);
  // 29 letters plus the one-cell ellipsis fill the 30 cells exactly.
  EXPECT_EQ(texts(cut.scene), (std::vector<std::string>{std::string(29, 'x') + kEll}));
  // Only one whole cell fits in 1.5, and it goes to the letter: no ellipsis is drawn at this
  // width.
  EXPECT_EQ(texts(frame(core, text<Msg>(forty), {1.5f, 1}, 0).scene), (std::vector<std::string>{"x"}));
  // The region keeps the whole text.
  EXPECT_EQ(cut.regions[0].text, forty);
}

// In a proportional font, cuts and positions follow the font's advances.
TEST(TextLowering, ProportionalFontsMeasureByAdvances) {
  namespace text_fns = ui::layout::text;
  const FontId f = ui_test::dm_sans().regular;
  const FontId bold = ui_test::dm_sans().medium;
  UiCore core;
  const std::string label = "Cancel anyway";
  const BuildOut<Msg> out = frame(core, row<Msg>().child(button(label, Msg::A).font(f).width(Size::Fixed(6))), {20, 1}, 0);
  const auto t = only<DC::Text>(out.scene).at(0);
  // The label may use 4 of the button's 6 units, as one is kept free at each side. The cut is made
  // by advances and adds no ellipsis.
  const std::string cut = label.substr(0, text_fns::advance_cut(label, f, 4));
  EXPECT_LT(cut.size(), label.size());
  EXPECT_EQ(t.text, cut);
  // The cut label is centred by its measured width, but it never starts left of the 1-unit
  // padding.
  EXPECT_FLOAT_EQ(t.pos.x, std::max((6 - text_fns::text_width(cut, f)) / 2, 1.0f));
  EXPECT_EQ(t.style.font, f);

  // Bold text takes the linked bold face, not a synthetic bold.
  const std::string words = "aa bb cc dd ee";
  const BuildOut<Msg> para = frame(core, paragraph<Msg>(words).font(f).bold(true), {5, 9}, 0);
  const auto lines = only<DC::Text>(para.scene);
  // The expected lines are wrapped with the bold face, because its advances are the ones drawn.
  // Wrapping by the regular face could break the lines at other words.
  const std::vector<std::string> want = text_fns::wrap_text(words, bold, 5);
  ASSERT_EQ(lines.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i].text, want[i]);
  EXPECT_EQ(lines[0].style.font, bold);
  EXPECT_EQ(lines[0].style.bold, 0);
}

TEST(SpansLowering, RunsAreTrimmedAtTheClip) {
  UiCore core;
  const Key h = key::hash_key("h");
  // The offset is stored under the hash of the id given to the scroll element below. It is set
  // before the frame so that the first lowering is already scrolled.
  core.scroll_offsets[h] = {2.5f, 0};
  const Element<Msg> v =
      scroll(spans<Msg>({Span{"abcdef", Color{0, 1, 0, 1}, Color{0, 0, 1, 1}, false, false, false, false},
                         Span{"gh", std::nullopt, std::nullopt, true, false, false, false}}))
          .id("h")
          .horizontal(true)
          .hide_bars(true);
  const BuildOut<Msg> out = frame(core, v, {20, 1}, 0);
  const auto runs = only<DC::Text>(out.scene);
  ASSERT_EQ(runs.size(), 2u);
  // 'c' straddles the left edge at 0.5 and is dropped whole.
  EXPECT_EQ(runs[0].text, "def");
  // 'd' is character 3, so it lands at 3 − 2.5 = 0.5. The second span starts after six cells, at 6
  // − 2.5 = 3.5.
  EXPECT_EQ(runs[0].pos, (Vec2{0.5f, 0}));
  EXPECT_EQ(runs[0].color, (Color{0, 1, 0, 1}));
  EXPECT_EQ(runs[1].text, "gh");
  EXPECT_EQ(runs[1].pos, (Vec2{3.5f, 0}));
  // A span without a colour of its own falls back to the theme's text colour.
  EXPECT_EQ(runs[1].color, core.theme.text);
  EXPECT_EQ(runs[1].style.bold, 1);
  const auto fills = only<DC::FillRounded>(out.scene);
  // Only the first span has a background, and its fill is trimmed with the text: 3 cells for
  // "def", not 6.
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].rect, (Rect{0.5f, 0, 3, 1}));
}

TEST(ButtonLowering, LabelIsCutAndCentred) {
  UiCore core;
  const Theme& th = core.theme;
  // Of 6 cells, 4 are left for the label, giving "Canc" at (6 − 4) / 2 = 1. The button sits in a
  // row so that its fixed width applies, not the full frame.
  const Element<Msg> b = row<Msg>().child(button("Cancel", Msg::A).width(Size::Fixed(6)));
  EXPECT_EQ(frame(core, b, {20, 1}, 0).scene.cmds,
            (std::vector<DC>{DC::FillRounded{{0, 0, 6, 1}, th.button, 0.4f},
                             DC::Text{"Canc", {1, 0}, th.text, TextStyle{}}}));
  // Disabled wins over both selected and an explicit colour: the label is muted and the fill is
  // the field colour.
  const Element<Msg> off =
      row<Msg>().child(button("Cancel", Msg::A).width(Size::Fixed(6)).disabled(true).selected(true).color({1, 0, 0, 1}));
  EXPECT_EQ(frame(core, off, {20, 1}, 0).scene.cmds,
            (std::vector<DC>{DC::FillRounded{{0, 0, 6, 1}, th.field, 0.4f},
                             DC::Text{"Canc", {1, 0}, th.muted, TextStyle{}}}));
  // Focused: the active background, an accent border; selected: an accent label.
  core.focused = key::child_key(0, 0);
  // Without a fixed width, "Go" gets 2 cells on each side of its label: 2 + 2 + 2 = 6, with the
  // text at 2.
  const Element<Msg> sel = row<Msg>().child(button("Go", Msg::A).selected(true));
  EXPECT_EQ(frame(core, sel, {20, 1}, 0).scene.cmds,
            (std::vector<DC>{DC::FillRounded{{0, 0, 6, 1}, th.button_active, 0.4f},
                             DC::BorderRounded{{0, 0, 6, 1}, th.accent, 0.4f},
                             DC::Text{"Go", {2, 0}, th.accent, TextStyle{}}}));
  // Focus is cleared first so that the hover state alone decides the fill.
  core.focused.reset();
  core.hovered = key::child_key(0, 0);
  EXPECT_EQ(only<DC::FillRounded>(frame(core, row<Msg>().child(button("Go", Msg::A)), {20, 1}, 0).scene)[0].color,
            th.button_hover);
}

TEST(CheckboxLowering, MarkAndColours) {
  UiCore core;
  const Theme& th = core.theme;
  // Returns the first text command. `at` throws if nothing was drawn, so a missing label fails the
  // test instead of reading out of range.
  const auto one = [&](Element<Msg> e) { return only<DC::Text>(frame(core, std::move(e), {20, 3}, 0).scene).at(0); };
  const DC::Text checked = one(checkbox("Pin", Msg::A, true));
  EXPECT_EQ(checked.text, "[x] Pin");
  EXPECT_EQ(checked.color, th.muted);
  // The single line is centred in the 3 rows: (3 − 1) / 2 = 1.
  EXPECT_EQ(checked.pos, (Vec2{0, 1}));
  EXPECT_EQ(one(checkbox("Pin", Msg::A, false)).color, th.text);
  EXPECT_EQ(one(checkbox("Pin", Msg::A, false).color({1, 0, 0, 1})).color, (Color{1, 0, 0, 1}));
  core.focused = key::ROOT;
  // The focus accent takes precedence over the muted colour of a checked box.
  EXPECT_EQ(one(checkbox("Pin", Msg::A, true)).color, th.accent);
  // As the root element the checkbox is not cut to its fixed width. Inside a row, as in the next
  // check, the width holds and 5 cells leave "[ ] P".
  EXPECT_EQ(one(checkbox("Pinned", Msg::A, false).width(Size::Fixed(5))).text, "[ ] Pinned");
  EXPECT_EQ(texts(frame(core, row<Msg>().child(checkbox("Pinned", Msg::A, false).width(Size::Fixed(5))), {20, 3}, 0).scene),
            (std::vector<std::string>{"[ ] P"}));
}

TEST(InputLowering, WindowFollowsTheCursor) {
  UiCore core;
  const Theme& th = core.theme;
  const std::string value = "abcdefghijklmnopqrst";
  const Element<Msg> in = text_input(value, on_text);
  core.focused = key::ROOT;
  // The cursor starts at the end: the window keeps room for a leading "…".
  const BuildOut<Msg> end = frame(core, in, {14, 3}, 0);
  // The text area is 14 − 4 = 10 cells. The ellipsis and eight letters take 9, which leaves the
  // last cell for the caret after 't'.
  EXPECT_EQ(texts(end.scene), (std::vector<std::string>{std::string(kEll) + "mnopqrst"}));
  // The view starts at character 11, the 'l' that the ellipsis covers, not at the first letter
  // shown.
  EXPECT_EQ(end.regions[0].input_view, (InputView{11, 0}));
  const auto carets = only<DC::FillRounded>(end.scene);
  // The first fill is the field's background and the second is the caret.
  ASSERT_EQ(carets.size(), 2u);
  // "…" stands for 'l': the caret after 't' is 1 + (20 − 12) cells in.
  EXPECT_EQ(carets[1].rect, (Rect{11, 1, 0.16f, 1}));
  EXPECT_EQ(carets[1].color, th.accent);

  // The value stays the same between these frames, so the cursor written here is kept. A changed
  // value would move it to the end.
  core.cursors[key::ROOT] = 0;
  const BuildOut<Msg> start = frame(core, in, {14, 3}, 0);
  EXPECT_EQ(texts(start.scene), (std::vector<std::string>{"abcdefghi" + std::string(kEll)}));
  EXPECT_EQ(start.regions[0].input_view, (InputView{0, 0}));

  // A selection is highlighted within the window.
  core.anchors[key::ROOT] = 3;
  const auto sel = only<DC::FillRounded>(frame(core, in, {14, 3}, 0).scene);
  ASSERT_EQ(sel.size(), 3u);
  // Characters 0 to 3 are selected, so the highlight is 3 cells wide from the text's left edge at
  // 2.
  EXPECT_EQ(sel[1].rect, (Rect{2, 1, 3, 1}));
  EXPECT_EQ(sel[1].color, times(th.accent, 0.35f));
}

TEST(InputLowering, FocusBordersAndPlaceholder) {
  UiCore core;
  const Theme& th = core.theme;
  core.focused = key::ROOT;
  const Element<Msg> in = text_input("", on_text).placeholder("Search");
  const Rect r{0, 0, 20, 2};
  // The whole command list is compared because order matters: background, the two focus borders,
  // then text and caret between the clip commands. The placeholder still shows while focused, and
  // the caret of the empty value sits at its start.
  EXPECT_EQ(frame(core, in, {20, 2}, 0).scene.cmds,
            (std::vector<DC>{DC::FillRounded{r, th.field, 0.4f},
                             DC::BorderRounded{{0.2f, 0.1f, 20 - 0.4f, 2 - 0.2f}, times(th.accent, 0.3f), 0.4f},
                             DC::BorderRounded{{0.09f, 0.05f, 20 - 0.18f, 2 - 0.1f}, th.accent, 0.4f},
                             DC::PushClip{r}, DC::Text{"Search", {2, 0.5f}, th.muted, TextStyle{}},
                             DC::FillRounded{{2, 0.5f, 0.16f, 1}, th.accent, 0}, DC::PopClip{}}));
}

// A password field shows one mask character per character and places its
// caret by the widths of the mask, not of the hidden text.
TEST(InputLowering, MaskedInputsShowAndMeasureTheMask) {
  UiCore core;
  core.focused = key::ROOT;
  const Element<Msg> in = text_input("\xE6\x96\x87\xE5\xAD\x97", on_text).mask(U'*');
  const BuildOut<Msg> out = frame(core, in, {20, 3}, 0);
  EXPECT_EQ(texts(out.scene), (std::vector<std::string>{"**"}));
  const auto fills = only<DC::FillRounded>(out.scene);
  // Two one-cell mask characters put the caret at 2 + 2 = 4. Measured by the hidden double-width
  // characters it would be at 6.
  EXPECT_EQ(fills.back().rect, (Rect{4, 1, 0.16f, 1}));
  // The region carries the mask, so copying skips the field.
  ASSERT_TRUE(out.regions[0].masked());
  EXPECT_EQ(out.regions[0].mask, U'*');
  EXPECT_EQ(out.regions[0].text, "\xE6\x96\x87\xE5\xAD\x97");
}

TEST(InputLowering, HighlightedRuns) {
  UiCore core;
  const Color red{1, 0, 0, 1};
  const Color green{0, 1, 0, 1};
  const Element<Msg> in = text_input("let x = 1", on_text).highlight([&](const std::string&) {
    // The runs are unsorted and overlap, and one ends past the text. The later run wins at
    // character 2, so red keeps only "le", and the end at 20 is cut to the value's 9 characters.
    return std::vector<HighlightRun>{{0, 3, red}, {8, 20, green}, {2, 4, green}};
  });
  const auto runs = only<DC::Text>(frame(core, in, {20, 2}, 0).scene);
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].text, "le");
  EXPECT_EQ(runs[0].color, red);
  EXPECT_EQ(runs[1].text, "t ");
  EXPECT_EQ(runs[1].pos, (Vec2{4, 0.5f}));
  EXPECT_EQ(runs[1].color, green);
  EXPECT_EQ(runs[2].text, "x = ");
  EXPECT_EQ(runs[3].text, "1");
  EXPECT_EQ(runs[3].color, green);

  // Ellipsis positions keep the base colour.
  const auto cut = lower::Lower::highlighted_input_text(U"abcde", 1, 4, {{0, 5, red}}, green);
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[0], (lower::ColoredRun{1, kEll, green}));
  EXPECT_EQ(cut[1], (lower::ColoredRun{2, "c", red}));
  EXPECT_EQ(cut[2], (lower::ColoredRun{3, kEll, green}));
}

TEST(InputLowering, MultiLineShowsTheCursorLine) {
  UiCore core;
  std::string value;
  for (int i = 0; i < 10; ++i) value += (i ? "\nline" : "line") + std::to_string(i);
  const Element<Msg> in = text_input(value, on_text).multiline(true);
  const BuildOut<Msg> out = frame(core, in, {20, 6}, 0);
  EXPECT_EQ(texts(out.scene), (std::vector<std::string>{"line6", "line7", "line8", "line9"}));
  EXPECT_EQ(only<DC::Text>(out.scene)[0].pos, (Vec2{2, 1}));
  EXPECT_EQ(out.regions[0].input_view, (InputView{0, 6}));
  EXPECT_TRUE(out.regions[0].multiline);
  // The cursor on line 2 shows lines 0 to 3.
  core.cursors[key::ROOT] = 12;
  core.focused = key::ROOT;
  const BuildOut<Msg> top = frame(core, in, {20, 6}, 0);
  EXPECT_EQ(texts(top.scene), (std::vector<std::string>{"line0", "line1", "line2", "line3"}));
  EXPECT_EQ(only<DC::FillRounded>(top.scene).back().rect, (Rect{2, 3, 0.16f, 1}));
}

TEST(InputLowering, ReplacedValueMovesTheCursorToItsEnd) {
  UiCore core;
  // The first frame records the value that later frames are compared with. The same text again
  // keeps cursor and anchor; a different text puts the cursor at its end and drops the anchor.
  frame(core, Element<Msg>(text_input("abc", on_text)), {20, 2}, 0);
  core.cursors[key::ROOT] = 1;
  core.anchors[key::ROOT] = 0;
  frame(core, Element<Msg>(text_input("abc", on_text)), {20, 2}, 0);
  EXPECT_EQ(core.cursors.at(key::ROOT), 1u);
  EXPECT_TRUE(core.anchors.contains(key::ROOT));
  frame(core, Element<Msg>(text_input("", on_text)), {20, 2}, 0);
  EXPECT_EQ(core.cursors.at(key::ROOT), 0u);
  EXPECT_FALSE(core.anchors.contains(key::ROOT));
  EXPECT_EQ(core.input_texts.at(key::ROOT), "");
}

TEST(ClickCursor, MapsFromTheWholeLayoutRect) {
  RegionBase r;
  r.kind = RegionKind::Input;
  r.text = "abcdefghij";
  // Scrolled half out of view: the visible part starts 5 cells right of the
  // input's own left edge, where its text is drawn from.
  r.layout_rect = {-5, 0, 20, 2};
  r.rect = {0, 0, 15, 2};
  r.input_view = InputView{0, 0};
  // The text starts 2 cells inside the layout rect, at −3, so the click is 6.4 cells in and rounds
  // to 6. The next one is 0.6 in and rounds up to 1, and clicks left of the text clamp to 0.
  EXPECT_EQ(editing::click_cursor(r, {3.4f, 0}), 6u);
  EXPECT_EQ(editing::click_cursor(r, {-2.4f, 0}), 1u);
  EXPECT_EQ(editing::click_cursor(r, {-9, 0}), 0u);

  // A masked value is measured as its mask characters: two double-width
  // characters shown as "**".
  RegionBase m;
  m.kind = RegionKind::Input;
  m.text = "\xE6\x96\x87\xE5\xAD\x97";
  m.mask = U'*';
  m.layout_rect = {0, 0, 20, 2};
  m.input_view = InputView{0, 0};
  // The click is 1.6 cells into the text: nearest to the end of the second mask character, but
  // without the mask nearest to the boundary at 2, after the first wide character.
  EXPECT_EQ(editing::click_cursor(m, {3.6f, 0}), 2u);
  m.mask.reset();
  EXPECT_EQ(editing::click_cursor(m, {3.6f, 0}), 1u);

  // Multi-line: rows below the first shown line, clamped to the last line.
  RegionBase ml;
  ml.kind = RegionKind::Input;
  ml.multiline = true;
  ml.text = "ab\ncdef\ngh";
  ml.layout_rect = {0, 0, 20, 6};
  ml.input_view = InputView{0, 1};
  EXPECT_EQ(editing::click_cursor(ml, {4.6f, 1.5f}), 6u);
  // Far below the text the click lands on "gh", whose first character is index 8.
  EXPECT_EQ(editing::click_cursor(ml, {2.0f, 9}), 8u);
}
