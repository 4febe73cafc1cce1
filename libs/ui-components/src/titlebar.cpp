// Title-bar messages to window commands, and the window controls.
#include "ui-components/titlebar.hpp"

#include <algorithm>
#include <cmath>

#include <ui/element/build.hpp>

namespace ui_components::titlebar {

namespace b = ui::element::build;
using gfx::geom::Vec2;
using ui::element::Size;

// Turns title-bar messages into queued window commands and builds the three round buttons that
// carry those messages. Close never enters the queue: update answers it with true, and with false
// for the rest. Once cmds holds MAX_QUEUED entries, further commands are dropped. The message's
// numeric value becomes the command's first field, so reordering the enum changes what is sent.
bool TitleBar::update(TitleBarMsg msg) {
  if (msg == TitleBarMsg::Close) return true;
  if (cmds.size() < MAX_QUEUED) cmds.push_back(gfx::input::WindowCmd{static_cast<std::uint8_t>(msg), 0});
  return false;
}

// The cap of 0.3 applies from height 0.7 up; a height of 0.5 gives 0.2.
float light_radius(float height) { return std::min(height / 2.0f - 0.05f, 0.3f); }

ui::element::Painter light_painter(ui::element::Color color) {
  return ui::element::share<void, gfx::scene::Scene&, Vec2, float>(
      [color](gfx::scene::Scene& scene, Vec2 size, float) {
        const float cx = size.x / 2.0f;
        const float cy = size.y / 2.0f;
        const float r = light_radius(size.y);
        std::vector<Vec2> pts;
        pts.reserve(24);
        // The corners are 15 degrees apart; k stops at 23 because 24 would repeat the first one.
        for (int k = 0; k < 24; ++k) {
          const float angle = static_cast<float>(k) * 15.0f * (3.14159265f / 180.0f);
          pts.push_back({cx + r * std::cos(angle), cy + r * std::sin(angle)});
        }
        scene.fill_path(gfx::geom::Path::polygon(pts), color);
      });
}

ui::element::Element<TitleBarMsg> traffic_light(std::string_view id, ui::element::Color color,
                                                TitleBarMsg msg) {
  using M = TitleBarMsg;
  // The click handler sits on the row, so the target is the 1.25 by 1 box and not just the disc
  // painted in it.
  return b::row<M>()
      .id(id)
      .width(Size::Fixed(1.25f))
      .height(Size::Fixed(1.0f))
      .justify(ui::element::Justify::Center)
      .align(ui::element::Align::Center)
      .on_click(msg)
      .child(b::Canvas<M>(ui::element::Element<M>(ui::element::kind::Canvas{light_painter(color)}))
                 .width(Size::Fixed(1.25f))
                 .height(Size::Fixed(1.0f)));
}

ui::element::Element<TitleBarMsg> TitleBar::controls(const ui::runtime::Theme&) const {
  return b::row<TitleBarMsg>()
      .padding(0, 0.5f, 0, 0.5f)
      .gap(0.5f)
      .align(ui::element::Align::Center)
      .child(traffic_light("win-min", MINIMIZE_COLOR, TitleBarMsg::Minimize))
      .child(traffic_light("win-max", MAXIMIZE_COLOR, TitleBarMsg::Maximize))
      .child(traffic_light("win-close", CLOSE_COLOR, TitleBarMsg::Close));
}

}  // namespace ui_components::titlebar
