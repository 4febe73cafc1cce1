#pragma once
// The software window renderer: the window as a buffer of 0x00RRGGBB pixels
// in main memory, of which only the part a new scene changed is redrawn.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <gfx/geom.hpp>
#include <gfx/scene.hpp>
#include <gfx/window/app.hpp>

namespace gfx::window::cpu {

using geom::Rect;

// r, g and b of the background, each trunc(clamp(c, 0, 1) · 255).
std::uint32_t background_pixel(const geom::Color& c);

// The damage of `next` against the presented `prev` on a grid of cols × rows
// cells: nullopt when nothing visible changed, else the rectangle in cells
// (clamped to the grid, grown by one cell) that must be redrawn.
std::optional<Rect> damage(const scene::Scene& prev, const scene::Scene& next, float cols,
                           float rows);

// The damage the renderer redraws at a zoom: as damage(), except that a run
// of cell-font text changed in place (same position, colour and style)
// damages only the pixels of its characters that differ, snapped outwards
// to cells and not grown. nullopt when nothing visible changed.
std::optional<Rect> fine_damage(const scene::Scene& prev, const scene::Scene& next, float cols,
                                float rows, app::Zoom zoom);

class CpuRenderer final : public app::Render {
 public:
  explicit CpuRenderer(std::unique_ptr<platform::SoftSurface> surface);

  tarn::Result<bool, std::string> render(scene::Scene scene, std::uint32_t width,
                                         std::uint32_t height, app::Zoom zoom) override;
  void resize(std::uint32_t width, std::uint32_t height) override;
  std::optional<app::PixelSize> surface_size() override { return std::nullopt; }
  void destroy() override;

  // The window buffer as last drawn (empty before the first frame).
  const std::vector<std::uint32_t>& pixels() const { return pixels_; }

 private:
  std::vector<std::uint32_t> pixels_;
  std::vector<std::uint32_t> before_;  // the damaged area as last presented
  std::optional<scene::Scene> prev_;
  std::uint32_t prev_width_ = 0;
  std::uint32_t prev_height_ = 0;
  app::Zoom prev_zoom_;
  std::unique_ptr<platform::SoftSurface> surface_;
};

// The software renderer's factory: creates the window's presentation surface.
app::Factory factory();

}  // namespace gfx::window::cpu
