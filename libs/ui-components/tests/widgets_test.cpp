// The stateless builders: badge, buttons, status placeholders, statistics
// card and grid.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include <ui-components/badge.hpp>
#include <ui-components/button.hpp>
#include <ui-components/layout.hpp>
#include <ui-components/status.hpp>
#include <ui/element/build.hpp>

#include "tree.hpp"

namespace {

using namespace widgets_test;
using ui::element::Size;
namespace b = ui::element::build;
namespace status = ui_components::status;

// Builds small widget trees from fixed inputs and compares their tags, attributes and handlers
// with expected values; nothing is laid out or rendered. Paths of child indices reach into a tree,
// so the tests also pin the order of children. What canvases draw is checked by calling their
// painter directly on an empty scene and reading back the recorded commands. The two message
// values exist to show that a handler carries the message it was given. The tests share no state
// and can run in any order.
enum class Msg { A, B };

// The expected strokes are 0.15 of the size, held between 0.15 and 0.6. The radii fit size / 2 -
// stroke / 2 - 0.05, which keeps the outer edge of the stroke inside the square: for size 4 that
// is 2 - 0.3 - 0.05 = 1.65.
TEST(RingGeometry, RadiusAndStroke) {
  struct Case {
    float size, radius, stroke;
  };
  for (const Case& c : std::vector<Case>{{2.0f, 0.8f, 0.3f},    // stroke within its range
                                         {4.0f, 1.65f, 0.6f},
                                         {0.5f, 0.25f, 0.15f},  // radius raised from 0.125
                                         {10.0f, 4.65f, 0.6f}}) {  // stroke lowered from 1.5
    const status::Ring r = status::ring_geometry(c.size);
    EXPECT_NEAR(r.radius, c.radius, 1e-6) << c.size;
    EXPECT_NEAR(r.stroke, c.stroke, 1e-6) << c.size;
  }
}

// The column count is the whole part of width / min_width, and at least one: 40 / 17 gives 2, so
// seven items make rows of 2, 2, 2 and 1, while 10 / 17 would give 0 and is raised to 1.
TEST(Grid, RowsOfEqualColumns) {
  struct Case {
    std::size_t items;
    float width, min_width;
    std::vector<std::size_t> rows;  // items per row
  };
  for (const Case& c : std::vector<Case>{
           {7, 40, 17, {2, 2, 2, 1}},
           {7, 10, 17, {1, 1, 1, 1, 1, 1, 1}},
           {3, 3, 0.5f, {3}},     // the divisor is at least 1
           {2, -5, 10, {1, 1}},   // a negative quotient still gives one column
           {0, 40, 10, {}},
       }) {
    std::vector<Element<Msg>> items;
    for (std::size_t i = 0; i < c.items; ++i) items.push_back(b::text<Msg>("x"));
    const Element<Msg> g = ui_components::layout::grid(items, c.width, c.min_width, 1.5f);
    EXPECT_EQ(g.tag(), Tag::Column);
    EXPECT_EQ(g.attrs.gap, 1.5f);
    // A fatal check, because the loop below indexes the rows by the table's count.
    ASSERT_EQ(count(g), c.rows.size()) << c.items << " over " << c.width;
    const std::size_t columns = ui_components::layout::grid_columns(c.width, c.min_width);
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
      const Element<Msg>& row = at(g, {r});
      EXPECT_EQ(row.attrs.gap, 1.5f);
      // A short last row must still have the full number of cells, so the count is compared with
      // the columns and not with the row's items.
      ASSERT_EQ(count(row), columns);
      for (std::size_t k = 0; k < columns; ++k) {
        const Element<Msg>& cell = at(row, {k});
        EXPECT_EQ(cell.attrs.width, Size::Fill(1.0f));
        // Spacers pad the last row so that its items keep the column width. With seven items in
        // two columns, row 3 holds a text at k = 0 and a spacer at k = 1; without the spacer the
        // lone text would fill the whole row.
        EXPECT_EQ(cell.tag(), k < c.rows[r] ? Tag::Text : Tag::Spacer);
        if (cell.tag() == Tag::Spacer) {
          // Zero height keeps the padding cell from adding to the row's height.
          EXPECT_EQ(cell.attrs.height, Size::Fixed(0));
        }
      }
    }
  }
}

TEST(Skeleton, BarWidthsAndShimmer) {
  // 3 * 0.8 is 2.4, which is raised to the minimum width of 4.
  EXPECT_EQ(status::skeleton_width(3, 0.8f), 4.0f);
  EXPECT_NEAR(status::skeleton_width(30, 0.8f), 24.0f, 1e-5);
  // The opacity rests at 0.35 and peaks at 0.65. Negative sine values count as zero, so a bar
  // never dims below its resting value.
  EXPECT_NEAR(status::skeleton_opacity(0, 0), 0.35f, 1e-6);
  // sin(2.4 t - 0.55) = 1 for the second bar.
  const float t = (static_cast<float>(M_PI) / 2 + 0.55f) / 2.4f;
  EXPECT_NEAR(status::skeleton_opacity(t, 1), 0.65f, 1e-5);

  const std::vector<float> fractions{0.8f, 0.5f};
  const Element<Msg> s = status::skeleton_state<Msg>(theme(), fractions, 0, 30);
  EXPECT_EQ(s.attrs.padding, (ui::element::Padding{1, 0, 1, 0}));
  ASSERT_EQ(count(s), 2u);
  // Each fraction becomes a row of a bar and a spacer; this is the bar of the second row, 30 * 0.5
  // = 15 cells wide.
  const Element<Msg>& bar = at(s, {1, 0});
  EXPECT_EQ(bar.attrs.width, Size::Fixed(15.0f));
  EXPECT_EQ(bar.attrs.background, theme().surface_alt);
  EXPECT_NEAR(*bar.attrs.opacity, 0.35f, 1e-6);  // sin(-0.55) < 0
  EXPECT_EQ(at(s, {1, 1}).tag(), Tag::Spacer);
}

TEST(Buttons, ClickableOnlyWithAMessage) {
  using ui_components::button::icon_button;
  using ui_components::button::primary_button;
  // Without a message the button gets neither an id nor a click handler, and its icon takes a
  // fainter colour.
  const Element<Msg> off = icon_button<Msg>(theme(), "theme", "M0 0L24 24", std::nullopt, 2.0f);
  EXPECT_FALSE(off.attrs.id);
  EXPECT_FALSE(off.handlers.on_click);
  EXPECT_EQ(at(off, {0}).attrs.color, theme().surface_alt);
  EXPECT_EQ(off.attrs.padding, (ui::element::Padding{0.5f, 0.5f, 0.5f, 0.5f}));

  const Element<Msg> a = icon_button<Msg>(theme(), "theme", "M0 0L24 24", Msg::A, 2.0f);
  const Element<Msg> bb = icon_button<Msg>(theme(), "theme", "M0 0L24 24", Msg::B, 2.0f);
  EXPECT_EQ(a.attrs.id, id_of("theme"));
  EXPECT_EQ(a.attrs.id, bb.attrs.id);  // another message changes only the message
  EXPECT_EQ(a.handlers.on_click, Msg::A);
  EXPECT_EQ(bb.handlers.on_click, Msg::B);
  EXPECT_EQ(at(a, {0}).attrs.color, theme().muted);
  // The icon size of 2 plus the padding of 0.5 on the left and right.
  EXPECT_EQ(a.attrs.width, Size::Fixed(3.0f));

  // A key may have two parts, and both enter the id, the number as a 64-bit unsigned value.
  const Element<Msg> keyed = icon_button<Msg>(theme(), {"pin", 42}, "M0 0", Msg::A, 1.0f);
  EXPECT_EQ(keyed.attrs.id, id_of("pin", std::uint64_t{42}));

  const Element<Msg> p_off = primary_button<Msg>(theme(), "save", "save", std::nullopt);
  EXPECT_FALSE(p_off.attrs.id);
  EXPECT_FALSE(p_off.handlers.on_click);
  EXPECT_EQ(p_off.attrs.background, theme().surface_alt);
  EXPECT_EQ(at(p_off, {0}).attrs.color, theme().muted);
  const Element<Msg> p_on = primary_button<Msg>(theme(), "save", "save", Msg::B);
  EXPECT_EQ(p_on.attrs.id, id_of("save"));
  EXPECT_EQ(p_on.handlers.on_click, Msg::B);
  EXPECT_EQ(p_on.attrs.background, theme().accent);
  EXPECT_EQ(at(p_on, {0}).attrs.color, (ui::element::Color{1, 1, 1, 1}));
  EXPECT_TRUE(at(p_on, {0}).attrs.bold);
}

TEST(Badge, ToneColoursDotAndLabel) {
  using ui_components::badge::BadgeTone;
  const Element<Msg> e = ui_components::badge::badge<Msg>(theme(), "idle", BadgeTone::Neutral);
  EXPECT_EQ(at(e, {1}).attrs.color, theme().muted);
  EXPECT_EQ(text(at(e, {1})), "idle");
  // Child 0 is the dot and child 1 the label. std::get throws when the kind is not a canvas, which
  // also fails the test.
  const auto& canvas = std::get<ui::element::kind::Canvas>(at(e, {0}).kind);
  gfx::scene::Scene scene;
  (*canvas.painter)(scene, {0.3f, 1.0f}, 0);
  ASSERT_EQ(scene.cmds.size(), 1u);
  const auto* path = scene.cmds[0].get<gfx::scene::DrawCmd::Path>();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->fill, theme().muted);
  // The dot sits in the middle of the 0.3 by 1 area, with a radius of 0.55 times the half width,
  // 0.0825.
  EXPECT_EQ(path->path, gfx::geom::Path::circle(0.15f, 0.5f, 0.55f * 0.15f));
}

TEST(Status, PlaceholdersAndCard) {
  const Element<Msg> empty = status::empty_state<Msg>(theme(), "nothing", "add a file");
  EXPECT_EQ(empty.attrs.justify, ui::element::Justify::Center);
  EXPECT_TRUE(at(empty, {0}).attrs.bold);
  EXPECT_EQ(at(empty, {1}).attrs.color, theme().muted);

  const Element<Msg> loading = status::loading_state<Msg>(theme(), "loading");
  EXPECT_EQ(at(loading, {0}).tag(), Tag::Canvas);
  EXPECT_EQ(at(loading, {0}).attrs.width, Size::Fixed(4.0f));
  EXPECT_EQ(at(loading, {1}).attrs.color, theme().accent);

  const Element<Msg> card = status::stat_card<Msg>(theme(), "files", "12");
  EXPECT_EQ(card.attrs.height, Size::Fixed(4.0f));
  // The order matters here: the label comes first, then the value, which is the bold child 1
  // below.
  EXPECT_EQ(texts(card), (std::vector<std::string>{"files", "12"}));
  EXPECT_TRUE(at(card, {1}).attrs.bold);
}

TEST(Spinner, TrackAndTurningArc) {
  const auto painter = status::spinner_painter(theme().surface_alt, theme().accent);
  gfx::scene::Scene scene;
  (*painter)(scene, {2.0f, 2.0f}, 0.25f);
  // The track is recorded before the arc, so that the arc is painted over it.
  ASSERT_EQ(scene.cmds.size(), 2u);
  const auto* track = scene.cmds[0].get<gfx::scene::DrawCmd::Path>();
  const auto* arc = scene.cmds[1].get<gfx::scene::DrawCmd::Path>();
  ASSERT_TRUE(track && arc);
  // The centre of a 2 by 2 area; radius 0.8 and stroke 0.3 are the ring geometry for size 2.
  EXPECT_EQ(track->path, gfx::geom::Path::circle(1, 1, 0.8f));
  EXPECT_EQ(track->stroke->color, theme().surface_alt);
  EXPECT_EQ(track->stroke->width, 0.3f);
  EXPECT_EQ(arc->stroke->color, theme().accent);
  // One MoveTo and 24 LineTo commands, so the arc is a polyline. The check is fatal because the
  // code below reads the first command and indexes up to 24.
  ASSERT_EQ(arc->path.cmds.size(), 25u);
  // A quarter second is 0.3 turns: the arc starts at 108 degrees.
  const auto* first = std::get_if<gfx::geom::PathCmd::MoveTo>(&arc->path.cmds.front().v);
  ASSERT_TRUE(first);
  // 1.2 turns a second in radians: 0.25 * 2 pi * 1.2 is about 1.885, which puts the first point
  // near (0.753, 1.761).
  const float angle = 0.25f * 6.2831855f * 1.2f;
  EXPECT_NEAR(first->to.x, 1 + 0.8f * std::cos(angle), 1e-5);
  EXPECT_NEAR(first->to.y, 1 + 0.8f * std::sin(angle), 1e-5);
  for (std::size_t i = 1; i < 25; ++i) {
    EXPECT_TRUE(std::holds_alternative<gfx::geom::PathCmd::LineTo>(arc->path.cmds[i].v)) << i;
  }
}

}  // namespace
