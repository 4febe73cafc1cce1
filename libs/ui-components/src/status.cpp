// The spinner's ring and arc, and the skeleton bars' geometry.
#include "ui-components/status.hpp"

#include <algorithm>
#include <cmath>

namespace ui_components::status {

using gfx::geom::Path;
using gfx::geom::Vec2;
using gfx::scene::Scene;

// Sizes a stroked ring to fit a box, paints it with a turning arc on top, and gives skeleton bars
// their width and pulse, all from size and time without stored state.
Ring ring_geometry(float size) {
  const float half = size * 0.5f;
  const float stroke = std::clamp(half * 0.3f, 0.15f, 0.6f);
  // Half the stroke lies outside the radius, so it comes off with a 0.05 margin: size 1 gives
  // stroke 0.15 and radius 0.375.
  const float radius = std::max(half - stroke * 0.5f - 0.05f, 0.25f);
  return {radius, stroke};
}

ui::element::Painter spinner_painter(ui::element::Color track, ui::element::Color arc) {
  return ui::element::share<void, Scene&, Vec2, float>([track, arc](Scene& scene, Vec2 size, float t) {
    const Ring ring = ring_geometry(std::min(size.x, size.y));
    const float cx = size.x / 2.0f;
    const float cy = size.y / 2.0f;
    scene.stroke_path(Path::circle(cx, cy, ring.radius), track, ring.stroke);
    // 1.2 turns a second; 25 points over 300 degrees.
    constexpr float kTau = 6.2831855f;
    const float phase = t * kTau * 1.2f;
    Path path;
    for (int i = 0; i <= 24; ++i) {
      const float angle = phase + static_cast<float>(i) * (5.235988f / 24.0f);
      const float x = cx + ring.radius * std::cos(angle);
      const float y = cy + ring.radius * std::sin(angle);
      // The first point must start the path; the other 24 each add a 12.5 degree chord.
      path = i == 0 ? std::move(path).move_to(x, y) : std::move(path).line_to(x, y);
    }
    scene.stroke_path(std::move(path), arc, ring.stroke);
  });
}

float skeleton_width(float available, float fraction) { return std::max(available * fraction, 4.0f); }

float skeleton_opacity(float time, std::size_t index) {
  // Each bar lags 0.55 radians behind the one before; negative waves are cut off, so opacity rests
  // at 0.35 and peaks at 0.65.
  const float wave = std::sin(2.4f * time - 0.55f * static_cast<float>(index));
  return std::min(0.35f + 0.3f * std::max(wave, 0.0f), 1.0f);
}

}  // namespace ui_components::status
