// The badge's colours and its dot.
#include "ui-components/badge.hpp"

#include <algorithm>

namespace ui_components::badge {

using ui::element::Color;

Color tone_color(const Theme& theme, BadgeTone tone) {
  switch (tone) {
    case BadgeTone::Success:
      return theme.success;
    case BadgeTone::Warning:
      return theme.warning;
    case BadgeTone::Danger:
      return theme.danger;
    case BadgeTone::Neutral:
      return theme.muted;
    case BadgeTone::Info:
      // Info leaves the switch instead of returning, so it shares the accent colour below with any
      // value that matches no enumerator.
      break;
  }
  return theme.accent;
}

ui::element::Painter dot_painter(Color color) {
  return ui::element::share<void, gfx::scene::Scene&, gfx::geom::Vec2, float>(
      [color](gfx::scene::Scene& scene, gfx::geom::Vec2 size, float) {
        // The radius is 0.55 of half the shorter side, so the dot stays inside a canvas of any
        // shape: 4 by 2 gives 0.55, centred at (2, 1).
        const float r = 0.55f * (std::min(size.x, size.y) * 0.5f);
        scene.fill_path(gfx::geom::Path::circle(size.x * 0.5f, size.y * 0.5f, r), color);
      });
}

}  // namespace ui_components::badge
