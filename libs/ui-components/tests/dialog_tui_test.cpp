// A dialog in the terminal, run by the terminal backend's loop with a
// scripted terminal: the shell leaves the panel at a fractional row at most
// heights, and the cell rasterizer then draws an action button over one row
// more than its height. Each button shows its label; a click on any cell a
// button is drawn on sends that button's message, and a click beside the
// buttons sends neither.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gfx/cells.hpp>
#include <tarn/utf8.hpp>
#include <ui-components/button.hpp>
#include <ui-components/dialog.hpp>
#include <ui/app.hpp>
#include <ui/backend.hpp>
#include <ui/element/build.hpp>

#include "fake_terminal.hpp"

namespace {

namespace b = ui::element::build;
namespace term = gfx::tui::term;
using gfx::cells::Cell;
using gfx::geom::Color;
using ui::element::Element;
using ui::runtime::Theme;
using M = std::string;

// A new-folder dialog over a page; Escape closes it, which ends the run.
struct DialogApp final : ui::app::App<M> {
  std::shared_ptr<std::vector<M>> got = std::make_shared<std::vector<M>>();

  bool update(M m) override {
    got->push_back(m);
    return m == "close";
  }
  Element<M> view(const Theme& theme, float w, float) override {
    ui_components::dialog::Dialog<M> d{.title = "new folder", .on_close = "close", .id = "new-folder", .width = 56};
    d.subtitle = "created in the open directory";
    d.body.push_back(ui_components::dialog::form_field_h(
        theme, "name",
        b::text_input<M>("", [](const std::string& s) { return "input:" + s; }).id("name").autofocus(), 2.0f));
    d.actions.push_back(b::button<M>("cancel", M("cancel")).id("cancel"));
    d.actions.push_back(ui_components::button::primary_button<M>(theme, "create", "create", M("create")));
    return b::stack<M>()
        .child(b::text<M>("the page"))
        .child(std::move(d).view(theme, w))
        .into_element();
  }
  bool tick(float) override { return false; }
};

struct CellPos {
  int col, row;
  auto operator<=>(const CellPos&) const = default;
};

struct Outcome {
  std::vector<M> msgs;     // every message before the closing Escape, in order
  std::vector<Cell> grid;  // the last frame before the input
};

// Runs the loop on a terminal of cols x rows: frames without input until the
// panel has risen into place, then `input` in one frame, then Escape.
Outcome run(std::uint16_t cols, std::uint16_t rows, std::vector<term::Event> input) {
  fake::Terminal t;
  t.size_ = {cols, rows};
  for (int i = 0; i < 6; ++i) t.frame({});
  if (!input.empty()) t.frame(std::move(input));
  t.frame({fake::named(term::Key::Escape)});

  DialogApp app;
  auto got = app.got;
  std::optional<std::string> failure;
  gfx::input::FrameCallback inner = ui::backend::detail::frame_callback(std::move(app), failure);
  Outcome out;
  int frames = 0;
  gfx::input::FrameCallback frame = [&](gfx::input::FrameCtx& ctx) -> std::optional<gfx::scene::Scene> {
    std::optional<gfx::scene::Scene> s = inner(ctx);
    if (s && ++frames == 6) out.grid = gfx::cells::rasterize(*s, cols, rows);
    return s;
  };
  double now = 0;
  EXPECT_TRUE(gfx::tui::run_loop(frame, t, t, [&] { return now += 0.1; }).ok());
  EXPECT_FALSE(failure) << *failure;
  out.msgs = *got;
  EXPECT_FALSE(out.msgs.empty() || out.msgs.back() != "close") << "the run did not end by Escape";
  if (!out.msgs.empty()) out.msgs.pop_back();
  return out;
}

bool same(const Color& a, const Color& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// The cells whose background is the colour.
std::set<CellPos> cells_in(const std::vector<Cell>& grid, int cols, const Color& bg) {
  std::set<CellPos> out;
  for (std::size_t i = 0; i < grid.size(); ++i) {
    if (same(grid[i].bg, bg)) out.insert({static_cast<int>(i) % cols, static_cast<int>(i) / cols});
  }
  return out;
}

// The characters on those cells, row by row.
std::string text_on(const std::vector<Cell>& grid, int cols, const std::set<CellPos>& cells) {
  std::string out;
  for (std::size_t i = 0; i < grid.size(); ++i) {
    const CellPos c{static_cast<int>(i) % cols, static_cast<int>(i) / cols};
    if (cells.contains(c) && grid[i].ch != 0 && grid[i].ch != U' ') tarn::utf8::append(out, grid[i].ch);
  }
  return out;
}

std::vector<term::Event> click(CellPos c) {
  const auto col = static_cast<std::uint16_t>(c.col), row = static_cast<std::uint16_t>(c.row);
  return {fake::mouse(term::MouseKind::Down, col, row), fake::mouse(term::MouseKind::Up, col, row)};
}

std::string where(std::uint16_t cols, std::uint16_t rows, CellPos c) {
  return std::to_string(cols) + "x" + std::to_string(rows) + " at column " + std::to_string(c.col) + ", row " +
         std::to_string(c.row);
}

TEST(DialogInTheTerminal, EveryCellOfAButtonClicksIt) {
  ui::backend::detail::use_cell_metrics();
  const Theme& theme = Theme::dark();
  // The panel is 12.5 rows high: these heights put its top a half, five
  // sixths or a sixth below a row's edge, and the buttons on a row's edge, a
  // third or two thirds below it; at 75 columns the panel also sits half a
  // cell to the side.
  const std::pair<std::uint16_t, std::uint16_t> sizes[] = {{100, 29}, {100, 30}, {100, 31}, {75, 29}, {75, 30}};
  bool straddles = false;  // a button drawn over more rows than it is high
  for (const auto& [cols, rows] : sizes) {
    const Outcome shown = run(cols, rows, {});
    EXPECT_TRUE(shown.msgs.empty());
    const struct {
      M msg;
      std::size_t height;  // in rows, as laid out
      std::set<CellPos> cells;
    } buttons[] = {{"cancel", 1, cells_in(shown.grid, cols, theme.button)},
                   {"create", 2, cells_in(shown.grid, cols, theme.accent)}};
    std::set<CellPos> all;
    for (const auto& button : buttons) {
      ASSERT_FALSE(button.cells.empty()) << button.msg << " is not drawn at " << cols << "x" << rows;
      EXPECT_EQ(text_on(shown.grid, cols, button.cells), button.msg) << "the label at " << cols << "x" << rows;
      std::set<int> button_rows;
      for (const CellPos& c : button.cells) {
        button_rows.insert(c.row);
        all.insert(c);
        EXPECT_EQ(run(cols, rows, click(c)).msgs, std::vector<M>{button.msg}) << button.msg << " " << where(cols, rows, c);
      }
      straddles = straddles || button_rows.size() > button.height;
    }
    // Around the buttons: the row above and below and the cell to each
    // side send neither message (the panel around them takes the click).
    for (const auto& button : buttons) {
      const CellPos first = *button.cells.begin(), last = *button.cells.rbegin();
      for (const CellPos c : {CellPos{first.col, first.row - 1}, CellPos{last.col, last.row + 1},
                              CellPos{first.col - 1, first.row}, CellPos{last.col + 1, last.row}}) {
        if (all.contains(c)) continue;
        EXPECT_EQ(run(cols, rows, click(c)).msgs, std::vector<M>{}) << "beside " << button.msg << " " << where(cols, rows, c);
      }
    }
  }
  EXPECT_TRUE(straddles) << "no size put a button off the cell grid";
}

}  // namespace
