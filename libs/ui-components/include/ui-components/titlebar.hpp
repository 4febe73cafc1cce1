#pragma once
// The state behind the application's own title bar: title-bar messages
// become window commands for the window shell, and the three circular
// window controls.
#include <cstdint>
#include <string_view>
#include <vector>

#include <gfx/input.hpp>
#include <ui/element/element.hpp>
#include <ui/runtime/theme.hpp>

namespace ui_components::titlebar {

// The values equal the tags of the window commands they queue.
enum class TitleBarMsg : std::uint8_t { Drag = 0, Minimize = 1, Maximize = 2, Close = 3 };

inline constexpr std::size_t MAX_QUEUED = 8;

inline constexpr ui::element::Color MINIMIZE_COLOR{0.996f, 0.737f, 0.18f, 1.0f};
inline constexpr ui::element::Color MAXIMIZE_COLOR{0.157f, 0.784f, 0.251f, 1.0f};
inline constexpr ui::element::Color CLOSE_COLOR{1.0f, 0.373f, 0.341f, 1.0f};

// The radius of a control's dot in a canvas h units tall.
float light_radius(float height);
// Fills a 24-sided polygon, a circle of light_radius, centred in the canvas.
ui::element::Painter light_painter(ui::element::Color color);

struct TitleBar {
  std::vector<gfx::input::WindowCmd> cmds;  // waiting to be handed over, oldest first

  // True means quit. Commands past the eighth are dropped.
  bool update(TitleBarMsg msg);
  // Minimise, maximise and close, left to right.
  ui::element::Element<TitleBarMsg> controls(const ui::runtime::Theme& theme) const;
};

ui::element::Element<TitleBarMsg> traffic_light(std::string_view id, ui::element::Color color,
                                                TitleBarMsg msg);

}  // namespace ui_components::titlebar
