#pragma once
// The window backend's Vulkan renderer: skips unchanged frames, rebuilds the
// swapchain when the surface changed, brings the atlases up to date,
// tessellates, uploads and draws one batch per clip rectangle, then presents.
// A lost surface is made anew once; when that fails the renderer goes quiet.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gfx/scene.hpp>
#include <gfx/window/app.hpp>

#include "window/gpu/context.hpp"
#include "window/gpu/pipeline.hpp"
#include "window/gpu/renderer.hpp"
#include "window/gpu/tessellate.hpp"

namespace gfx::window::gpu {

// The pre-rotation of the uniform block for a surface transform, with W × H
// the size the scene is drawn at.
pipeline::Ubo ubo_for(std::uint32_t transform, VkExtent2D extent, float width, float height);

// The scissor of a batch within the swapchain image; nothing when it is empty.
std::optional<VkRect2D> scissor_for(const geom::Rect& clip, VkExtent2D extent);

// The distinct cell-font characters (font 0) and proportional keys of the
// scene's texts, without U+0020, each in order of first appearance.
struct SceneGlyphs {
  std::vector<char32_t> chars;
  std::vector<font::prop::PropKey> keys;
};
SceneGlyphs scene_glyphs(const scene::Scene& scene);
// The scene's bitmaps, one per id, in order of first appearance.
std::vector<const bitmap::Bitmap*> scene_images(const scene::Scene& scene);

class GpuRenderer final : public app::Render {
 public:
  // Context, pipeline and resources on the given entry point and window.
  // `keep` is held so that the window outlives the surface.
  static vk::Result<std::unique_ptr<GpuRenderer>> create(vk::Entry entry,
                                                         context::WindowSource window,
                                                         std::shared_ptr<void> keep);
  ~GpuRenderer() override;

  tarn::Result<bool, std::string> render(scene::Scene scene, std::uint32_t width,
                                         std::uint32_t height, app::Zoom zoom) override;
  void resize(std::uint32_t width, std::uint32_t height) override;
  std::optional<app::PixelSize> surface_size() override;
  // Releases the pipeline and the resources; the context goes with the
  // renderer. Safe to call more than once.
  void destroy() override;

  void record_draw(std::span<const tessellate::Batch> batches);
  vk::Result<void> submit_and_present(std::uint32_t index);

  context::VulkanContext& context() { return *context_; }
  const pipeline::VulkanPipeline& pipeline() const { return pipeline_; }
  const renderer::VulkanRenderer& resources() const { return renderer_; }
  bool needs_recreate() const { return needs_recreate_; }
  bool surface_lost() const { return surface_lost_; }
  bool has_prev() const { return prev_.has_value(); }

 private:
  struct Prev {
    scene::Scene scene;
    std::uint32_t width = 0, height = 0;
    app::Zoom zoom;
  };

  GpuRenderer() = default;
  renderer::Gpu gpu() const;
  // The lost-surface path: a text with "SURFACE_LOST" gets one new surface
  // and swapchain; true when drawing can go on.
  tarn::Result<bool, std::string> recover(const std::string& error, std::uint32_t width,
                                          std::uint32_t height);
  tarn::Result<bool, std::string> rebuild_framebuffers();
  void lose_surface();

  // Declared first, released last: the window outlives its surface.
  std::shared_ptr<void> keep_;
  std::unique_ptr<context::VulkanContext> context_;
  pipeline::VulkanPipeline pipeline_;
  renderer::VulkanRenderer renderer_;
  std::optional<Prev> prev_;
  VkPhysicalDeviceMemoryProperties memory_properties_{};
  std::uint32_t requested_width_ = 0, requested_height_ = 0;
  bool needs_recreate_ = false;
  bool surface_lost_ = false;
  bool destroyed_ = false;
};

// The factory on a given entry point loader; gpu::factory() loads the
// system's Vulkan library.
app::Factory factory_with(std::function<vk::Result<vk::Entry>()> load);

}  // namespace gfx::window::gpu
