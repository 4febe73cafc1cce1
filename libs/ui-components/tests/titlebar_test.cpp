// The title bar: its command queue and the window controls.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include <ui-components/titlebar.hpp>

#include "tree.hpp"

namespace {

using namespace widgets_test;
using gfx::input::WindowCmd;
using ui::element::Size;
using namespace ui_components::titlebar;

// Follows the title bar from message to window command, then from its controls down to the points
// of a drawn dot. update() turns messages into commands queued in cmds and returns true only for
// Close, which it leaves to the caller instead of queueing. The controls are three canvases, so
// their colours are read by running each painter into an empty scene and looking at the path it
// leaves there.
TEST(TitleBar, QueueOfAtMostEight) {
  TitleBar t;
  // The ninth drag finds the queue full and is dropped, with the same return value as the others.
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(t.update(TitleBarMsg::Drag));
  EXPECT_EQ(t.cmds, std::vector<WindowCmd>(8, WindowCmd{WindowCmd::DragWindow, 0}));
  // Close is still reported with a full queue, because it takes no place in it.
  EXPECT_TRUE(t.update(TitleBarMsg::Close));
  EXPECT_EQ(t.cmds.size(), 8u);

  TitleBar u;
  EXPECT_FALSE(u.update(TitleBarMsg::Minimize));
  EXPECT_FALSE(u.update(TitleBarMsg::Maximize));
  EXPECT_TRUE(u.update(TitleBarMsg::Close));
  EXPECT_EQ(u.cmds, (std::vector<WindowCmd>{{WindowCmd::Minimize, 0}, {WindowCmd::ToggleMaximize, 0}}));
}

TEST(TitleBar, ControlsInOrder) {
  const Element<TitleBarMsg> c = TitleBar{}.controls(theme());
  EXPECT_EQ(c.attrs.padding, (ui::element::Padding{0, 0.5f, 0, 0.5f}));
  ASSERT_EQ(count(c), 3u);
  // The three arrays run in parallel: index i names the id, message and colour of the light at
  // position i from the left.
  const char* ids[] = {"win-min", "win-max", "win-close"};
  const TitleBarMsg msgs[] = {TitleBarMsg::Minimize, TitleBarMsg::Maximize, TitleBarMsg::Close};
  const ui::element::Color colors[] = {MINIMIZE_COLOR, MAXIMIZE_COLOR, CLOSE_COLOR};
  for (std::size_t i = 0; i < 3; ++i) {
    const Element<TitleBarMsg>& light = at(c, {i});
    EXPECT_EQ(light.attrs.id, id_of(ids[i]));
    EXPECT_EQ(light.handlers.on_click, msgs[i]);
    EXPECT_EQ(light.attrs.width, Size::Fixed(1.25f));
    const auto& canvas = std::get<ui::element::kind::Canvas>(at(light, {0}).kind);
    // The size passed on the next line is half the light's width, 1.25 / 2 = 0.625, since a canvas
    // doubles x when it is drawn.
    gfx::scene::Scene scene;
    (*canvas.painter)(scene, {0.625f, 1.0f}, 3.0f);
    ASSERT_EQ(scene.cmds.size(), 1u);
    EXPECT_EQ(scene.cmds[0].get<gfx::scene::DrawCmd::Path>()->fill, colors[i]);
  }
}

TEST(TrafficLight, DotRadiusAndShape) {
  EXPECT_NEAR(light_radius(1.0f), 0.3f, 1e-6);
  // At half the height the radius shrinks to 0.2, so the dot is 0.4 tall and still fits in 0.5.
  EXPECT_NEAR(light_radius(0.5f), 0.2f, 1e-6);
  gfx::scene::Scene scene;
  (*light_painter(CLOSE_COLOR))(scene, {0.625f, 0.5f}, 0);
  // The reference points into scene's command list, so the scene has to outlive it and take no
  // further commands.
  const auto& path = scene.cmds.at(0).get<gfx::scene::DrawCmd::Path>()->path;
  std::vector<gfx::geom::Vec2> pts;
  for (int k = 0; k < 24; ++k) {
    // The dot is a polygon of 24 points, 15 degrees apart, starting to the right of the centre.
    // The centre is the middle of the box: 0.625 / 2 = 0.3125 and 0.5 / 2 = 0.25.
    const float a = static_cast<float>(k) * 15.0f * (3.14159265f / 180.0f);
    pts.push_back({0.3125f + 0.2f * std::cos(a), 0.25f + 0.2f * std::sin(a)});
  }
  const gfx::geom::Path want = gfx::geom::Path::polygon(pts);
  ASSERT_EQ(path.cmds.size(), want.cmds.size());
  for (std::size_t i = 0; i < pts.size(); ++i) {
    // A polygon opens with a MoveTo and goes on with LineTo, and get() has to be asked for the
    // matching kind.
    const gfx::geom::Vec2 got = i == 0 ? path.cmds[i].get<gfx::geom::PathCmd::MoveTo>()->to
                                       : path.cmds[i].get<gfx::geom::PathCmd::LineTo>()->to;
    EXPECT_NEAR(got.x, pts[i].x, 1e-6);
    EXPECT_NEAR(got.y, pts[i].y, 1e-6);
  }
}

}  // namespace
