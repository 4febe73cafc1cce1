/*
 * Checks measuring and placing of elements, in units of cells. `intrinsic` gives an element's
 * natural size, `wrapped_size` its size at a given width, and `arrange` a tree of `LNode`s whose
 * rects are compared with values worked out by hand. Rects are absolute, not relative to the
 * parent. Most tests go through `lay`, which passes no scroll callback and leaves positions
 * fractional unless snapping is asked for.
 */
#include <ui/element/build.hpp>
#include <ui/layout/flow.hpp>
#include <ui/layout/layout.hpp>
#include <ui/layout/wrap.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace ui::element;
using namespace ui::element::build;
using ui::layout::LNode;
namespace layout = ui::layout;

namespace {

enum class Msg { Go };

// Everything here measures in the cell font, whose widths are whole cells in
// every mode.
LNode lay(const ElementBase& e, Rect r, bool snap = false) { return layout::arrange(e, r, nullptr, snap); }

// Compares the four sides one by one, within float rounding, so that a failure names the side that
// is off as well as the case.
void expect_rect(const Rect& got, Rect want, const char* what) {
  EXPECT_FLOAT_EQ(got.x, want.x) << what;
  EXPECT_FLOAT_EQ(got.y, want.y) << what;
  EXPECT_FLOAT_EQ(got.w, want.w) << what;
  EXPECT_FLOAT_EQ(got.h, want.h) << what;
}

Span run(std::string text, bool bold = false) {
  Span s;
  s.text = std::move(text);
  s.bold = bold;
  return s;
}

// Four zero bytes for each pixel. The width is widened before multiplying so that the product is
// not computed in 32 bits; layout needs just the dimensions.
Bitmap bitmap(std::uint32_t w, std::uint32_t h) {
  Bitmap b;
  b.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::size_t{w} * h * 4, 0);
  b.width = w;
  b.height = h;
  return b;
}

}  // namespace

TEST(Intrinsic, SizesByKind) {
  struct Case {
    const char* name;
    Element<Msg> el;
    Vec2 want;
  };
  // Padding is given as top, right, bottom, left: "abc" becomes 4 + 3 + 2 = 9 wide and 1 + 1 + 3 =
  // 5 high. A fixed width replaces the whole 9, padding included, while a fill height is measured
  // as the natural 5. A column takes its widest child and adds heights and gaps; a row does the
  // reverse. An image of 40 by 32 pixels at 8 by 16 per cell takes 5 by 2, and an empty column
  // counts no gap.
  Case cases[] = {
      {"empty text", text<Msg>(""), {0, 1}},
      {"text lines", text<Msg>("a\nbcd"), {3, 2}},
      {"scaled text", text<Msg>("a\nbcd").scale(2), {6, 2}},
      {"double-width", text<Msg>("\xE6\x96\x87"), {2, 1}},
      {"spans", spans<Msg>({run("ab"), run("cde", true)}), {5, 1}},
      {"button", button("ok", Msg::Go), {6, 1}},
      {"checkbox", checkbox("pin", Msg::Go, false), {7, 1}},
      {"input", text_input("x", [](const std::string&) { return Msg::Go; }), {20, 2}},
      {"multi-line input", text_input("x", [](const std::string&) { return Msg::Go; }).multiline(true),
       {20, 5}},
      {"spacer", spacer<Msg>(), {0, 0}},
      {"canvas", canvas<Msg>([](Scene&, Vec2, float) {}), {20, 10}},
      {"image", image<Msg>(bitmap(40, 32)), {5, 2}},
      {"icon", icon<Msg>("M 0 0 L 24 24", 1.6f), {4, 2}},
      {"padded", text<Msg>("abc").padding(1, 2, 3, 4), {9, 5}},
      {"fixed wins", text<Msg>("abc").padding(1, 2, 3, 4).width(Size::Fixed(2)).height(Size::Fill(1)),
       {2, 5}},
      {"column", column<Msg>().gap(1).child(text<Msg>("ab")).child(text<Msg>("abcd")), {4, 3}},
      {"row", row<Msg>().gap(1).child(text<Msg>("ab")).child(text<Msg>("abcd\nx")), {7, 2}},
      {"stack", stack<Msg>().child(text<Msg>("ab\nc")).child(text<Msg>("abcd")), {4, 2}},
      {"scroll", scroll(text<Msg>("abc")), {3, 1}},
      {"empty column", column<Msg>().gap(3), {0, 0}},
  };
  for (Case& c : cases) {
    const Vec2 got = layout::intrinsic(c.el);
    EXPECT_FLOAT_EQ(got.x, c.want.x) << c.name;
    EXPECT_FLOAT_EQ(got.y, c.want.y) << c.name;
  }
}

TEST(WrappedSize, ParagraphsWrapToTheWidth) {
  const Element<Msg> p = paragraph<Msg>("aaa bbb");
  // At 5 cells the text breaks into two lines of 3, yet the reported width is the 5 it was
  // offered. At 7 it fits exactly and stays on one line.
  EXPECT_EQ(layout::wrapped_size(p, 5), (Vec2{5, 2}));
  EXPECT_EQ(layout::wrapped_size(p, 7), (Vec2{7, 1}));
  // Text that does not wrap ignores the width.
  EXPECT_EQ(layout::wrapped_size(text<Msg>("aaa bbb"), 5), (Vec2{7, 1}));
  // A column stacks its children's wrapped heights.
  const Element<Msg> col = column<Msg>().padding(0, 1, 0, 1).child(paragraph<Msg>("aaa bbb")).child(
      text<Msg>("x").height(Size::Fixed(3)));
  // Side padding is taken off before the children are measured: 7 - 2 = 5 cells, so the paragraph
  // needs 2 lines, and the fixed child adds 3.
  EXPECT_EQ(layout::wrapped_size(col, 7), (Vec2{7, 5}));
}

TEST(Flow, RowWithFill) {
  const Element<Msg> r = row<Msg>()
                             .gap(1)
                             .child(text<Msg>("hello"))
                             .child(spacer<Msg>().width(Size::Fill(1)))
                             .child(button("ok", Msg::Go));
  // The text, the button and two gaps use 5 + 6 + 2 = 13 of 20, which leaves 7 for the fill. The
  // spacer keeps its natural height of 0.
  const LNode n = lay(r, {0, 0, 20, 1});
  ASSERT_EQ(n.children.size(), 3u);
  expect_rect(n.children[0].rect, {0, 0, 5, 1}, "text");
  expect_rect(n.children[1].rect, {6, 0, 7, 0}, "fill");
  expect_rect(n.children[2].rect, {14, 0, 6, 1}, "button");
}

TEST(Flow, RowsShrinkColumnsDoNot) {
  // The children want 12 cells and get 10, so each is scaled by 10/12 in proportion to its natural
  // width. Without snapping the fractions remain.
  const LNode r = lay(row<Msg>().child(text<Msg>("12345678")).child(text<Msg>("1234")), {0, 0, 10, 1});
  EXPECT_FLOAT_EQ(r.children[0].rect.w, 10.0f * 8 / 12);
  EXPECT_FLOAT_EQ(r.children[1].rect.w, 10.0f * 4 / 12);
  EXPECT_FLOAT_EQ(r.children[1].rect.x, 10.0f * 8 / 12);
  const LNode c = lay(column<Msg>().child(text<Msg>("a\nb\nc\nd\ne\nf\ng\nh")).child(text<Msg>("a\nb\nc\nd")),
                      {0, 0, 10, 10});
  // The same 8 and 4 in a column of 10 keep their heights, and the second child runs 2 cells past
  // the bottom.
  EXPECT_FLOAT_EQ(c.children[0].rect.h, 8);
  EXPECT_FLOAT_EQ(c.children[1].rect.h, 4);
  EXPECT_FLOAT_EQ(c.children[1].rect.y, 8);
}

TEST(Flow, JustifyAndSnap) {
  auto centred = [] {
    return column<Msg>().justify(Justify::Center).child(text<Msg>("a\nb")).child(text<Msg>("c"));
  };
  // The children take 3 of 10 cells, so half of the remaining 7 lies above them. Snapping then
  // drops the half cell.
  EXPECT_FLOAT_EQ(lay(centred(), {0, 0, 10, 10}).children[0].rect.y, 3.5f);
  EXPECT_FLOAT_EQ(lay(centred(), {0, 0, 10, 10}, true).children[0].rect.y, 3.0f);
  const LNode end = lay(column<Msg>().justify(Justify::End).child(text<Msg>("a")), {0, 0, 4, 10});
  EXPECT_FLOAT_EQ(end.children[0].rect.y, 9);
  // Fill children take the free space: justify does not apply.
  const LNode fill = lay(row<Msg>()
                             .justify(Justify::End)
                             .child(text<Msg>("ab"))
                             .child(spacer<Msg>().width(Size::Fill(1))),
                         {0, 0, 10, 1});
  EXPECT_FLOAT_EQ(fill.children[0].rect.x, 0);
  EXPECT_FLOAT_EQ(fill.children[1].rect.w, 8);
}

TEST(Flow, CrossSizes) {
  const LNode c = lay(column<Msg>()
                          .child(spacer<Msg>().width(Size::Fixed(30)).height(Size::Fixed(30)))
                          .child(text<Msg>("abc"))
                          .child(row<Msg>())
                          .child(text<Msg>("abc").width(Size::Fill(1))),
                      {0, 0, 20, 10});
  // The cross size is cut to the column's 20, but the size along the column is not: the later
  // children start at y = 30, outside the rect. Default alignment stretches the empty row across
  // but leaves the text at its own width.
  expect_rect(c.children[0].rect, {0, 0, 20, 30}, "fixed runs past the bottom");
  expect_rect(c.children[1].rect, {0, 30, 3, 1}, "text keeps its width");
  expect_rect(c.children[2].rect, {0, 31, 20, 0}, "a row stretches");
  expect_rect(c.children[3].rect, {0, 31, 20, 1}, "fill across");

  const LNode centred =
      lay(row<Msg>().align(Align::Center).child(text<Msg>("a\nb")).child(column<Msg>().child(text<Msg>("x"))),
          {0, 0, 10, 5}, true);
  // The text is (5 - 2) / 2 = 1.5 down, snapped to 1; the one-line column is (5 - 1) / 2 = 2 down
  // and keeps height 1, as stretching needs the default alignment.
  expect_rect(centred.children[0].rect, {0, 1, 1, 2}, "centred, snapped");
  expect_rect(centred.children[1].rect, {1, 2, 1, 1}, "containers no longer stretch");
  const LNode end = lay(row<Msg>().align(Align::End).child(text<Msg>("a")), {0, 0, 10, 5});
  expect_rect(end.children[0].rect, {0, 4, 1, 1}, "end");
  // Padding moves children in and shortens both axes.
  const LNode padded = lay(column<Msg>().padding(1, 2, 3, 4).child(row<Msg>()), {0, 0, 10, 10});
  // Left 4 and top 1 set the origin, and the width left over is 10 - 4 - 2 = 4.
  expect_rect(padded.children[0].rect, {4, 1, 4, 0}, "padded");
}

TEST(Flow, FixedSizeHasNoEffectInAStackOrAtTheRoot) {
  const LNode root = lay(text<Msg>("a").width(Size::Fixed(3)), {0, 0, 10, 5});
  expect_rect(root.rect, {0, 0, 10, 5}, "root");
  const LNode st = lay(stack<Msg>().padding(1, 1, 1, 1).child(text<Msg>("a").width(Size::Fixed(3))).child(
                           spacer<Msg>()),
                       {1, 2, 10, 5});
  // Each stack child gets the stack's whole rect. The stack's padding is left out of this just as
  // the child's fixed width is.
  expect_rect(st.children[0].rect, {1, 2, 10, 5}, "stack child");
  expect_rect(st.children[1].rect, {1, 2, 10, 5}, "stack child");
}

TEST(Wrap, PackLines) {
  using layout::wrap::Lines;
  // Lines hold child indices. Two items take 4 + 1 + 4 = 9 of 10, and a third would need 14.
  // Below, 5 + 5 fills 10 exactly and still fits, no items give no lines, and the item of 12 gets
  // a line to itself instead of being dropped or leaving an empty line.
  const float three[] = {4, 4, 4};
  EXPECT_EQ(layout::wrap::pack_wrap_lines(three, 10, 1), (Lines{{0, 1}, {2}}));
  const float two[] = {5, 5};
  EXPECT_EQ(layout::wrap::pack_wrap_lines(two, 10, 0), (Lines{{0, 1}}));
  EXPECT_EQ(layout::wrap::pack_wrap_lines(std::span<const float>{}, 10, 0), Lines{});
  const float wide[] = {2, 12, 2};
  EXPECT_EQ(layout::wrap::pack_wrap_lines(wide, 10, 1), (Lines{{0}, {1}, {2}}));
  // Fill widths count as natural widths.
  const Element<Msg> w = wrap<Msg>()
                             .child(text<Msg>("abcd").width(Size::Fill(1)))
                             .child(text<Msg>("abcd"))
                             .child(text<Msg>("abcd"));
  // This overload measures the children itself; the fill child counts as its natural 4, so the
  // packing matches the first case.
  EXPECT_EQ(layout::wrap::pack_wrap_lines(w, 10, 1), (Lines{{0, 1}, {2}}));
}

TEST(Wrap, Arrange) {
  const LNode n = lay(wrap<Msg>()
                          .gap(1)
                          .padding(1, 0, 0, 1)
                          .justify(Justify::Center)
                          .child(text<Msg>("aaaa"))
                          .child(text<Msg>("bb\nbb"))
                          .child(text<Msg>("cccc")),
                      {0, 0, 11, 10}, true);
  ASSERT_EQ(n.children.size(), 3u);
  // Line 1: widths 4 + 1 + 2 = 7 in 10, centred by 1.5, snapped to 1.
  expect_rect(n.children[0].rect, {2, 1, 4, 1}, "first");
  expect_rect(n.children[1].rect, {7, 1, 2, 2}, "second");
  // Line 2 starts below the taller child and the gap; 4 in 10, 3 in.
  expect_rect(n.children[2].rect, {4, 4, 4, 1}, "third");

  // Packing uses natural widths 2 + 1 + 0, so all three share a line. The fill child then takes
  // what the others leave, 10 - 1 - 0 = 9, and the line is as high as its tallest child, 3.
  const LNode fills = lay(wrap<Msg>()
                              .align(Align::Stretch)
                              .child(text<Msg>("ab").width(Size::Fill(1)))
                              .child(text<Msg>("a\nb\nc"))
                              .child(column<Msg>()),
                          {0, 0, 10, 10});
  expect_rect(fills.children[0].rect, {0, 0, 9, 1}, "fill grows");
  expect_rect(fills.children[1].rect, {9, 0, 1, 3}, "text keeps its height");
  expect_rect(fills.children[2].rect, {10, 0, 0, 3}, "a container stretches to the line");
}

// A paragraph wider than the wrap's line is laid out at the line's width, the
// width it was measured at, so it wraps inside the line instead of running
// past it.
TEST(Wrap, ParagraphNeverOverflowsItsLine) {
  const Element<Msg> w = wrap<Msg>()
                             .gap(1)
                             .child(paragraph<Msg>("aaaa bbbb cccc dddd"))
                             .child(text<Msg>("next"));
  // The paragraph is 19 cells long and breaks into two lines of 9 within the 10. The next child
  // starts below it and the gap, at y = 2 + 1 = 3.
  const LNode n = lay(w, {0, 0, 10, 20});
  expect_rect(n.children[0].rect, {0, 0, 10, 2}, "paragraph");
  expect_rect(n.children[1].rect, {0, 3, 4, 1}, "next line");
  // Measuring must agree with placing, or a parent would reserve the wrong height: 2 + 1 + 1 = 4
  // here as well.
  EXPECT_EQ(layout::wrapped_size(w, 10), (Vec2{10, 4}));
  // A fixed width wider than the line is cut to the line as well.
  const LNode fixed = lay(wrap<Msg>().child(spacer<Msg>().width(Size::Fixed(30))), {0, 0, 10, 5});
  EXPECT_FLOAT_EQ(fixed.children[0].rect.w, 10);
}

TEST(ScrollLayout, ContentAndOffset) {
  Vec2 seen_content;
  Rect seen_rect;
  // The callback receives the view's rect and the content size and returns the offset, which is
  // subtracted from the child's position: y = 0 - 5. Storing the arguments shows that it sees the
  // same content size as the node records.
  const layout::ScrollFn at5 = [&](const ElementBase&, Rect r, Vec2 content) {
    seen_rect = r;
    seen_content = content;
    return Vec2{0, 5};
  };
  const Element<Msg> tall = scroll(spacer<Msg>().height(Size::Fixed(30)));
  const Element<Msg> tall_col = scroll(column<Msg>().child(spacer<Msg>().height(Size::Fixed(30))));
  const LNode n = layout::arrange(tall_col, {0, 0, 20, 10}, at5, false);
  expect_rect(n.children[0].rect, {0, -5, 20, 30}, "scrolled child");
  EXPECT_EQ(n.content, (Vec2{20, 30}));
  EXPECT_EQ(seen_content, (Vec2{20, 30}));
  expect_rect(seen_rect, {0, 0, 20, 10}, "rect given to the callback");
  (void)tall;

  const Element<Msg> short_col = scroll(column<Msg>().child(spacer<Msg>().height(Size::Fixed(4))));
  const LNode s = layout::arrange(short_col, {0, 0, 20, 10}, nullptr, false);
  // With no callback the offset is zero. The child is given the view's full height of 10, while
  // `content` keeps the measured 4, so a short list does not count as scrollable.
  expect_rect(s.children[0].rect, {0, 0, 20, 10}, "short child fills the view");
  EXPECT_EQ(s.content, (Vec2{20, 4}));

  // Horizontal scroll views measure the content's width too.
  const Element<Msg> wide = scroll(text<Msg>(std::string(30, 'x'))).horizontal(true);
  // With the horizontal flag the content width is the text's 30 and not the view's 20. The child
  // still gets the view's height.
  const LNode h = layout::arrange(wide, {0, 0, 20, 10}, nullptr, false);
  EXPECT_EQ(h.content, (Vec2{30, 1}));
  expect_rect(h.children[0].rect, {0, 0, 30, 10}, "wide child");
}
