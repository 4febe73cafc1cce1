/*
 * Draws scenes to a window through Vulkan and keeps the swapchain in step with the surface.
 * GpuRenderer::create builds the context, the pipeline and the renderer in that order, since each
 * needs the one before. render then takes a scene through collecting glyphs and images, updating
 * the atlases, tessellating, recording and presenting, with one fence that lets a single frame be
 * in flight. Three pieces of state steer it between calls: needs_recreate_ asks for a new
 * swapchain, prev_ lets an unchanged frame be skipped, and surface_lost_ stops drawing. The
 * factories at the end wrap creation for the application.
 */
#include "window/gpu/gpu.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include <fmt/format.h>

#include <gfx/font.hpp>
#include <tarn/saturate.hpp>

namespace gfx::window::gpu {

// Width and height are the window's size before rotation, while extent is the swapchain's. With
// rot_a and rot_b as the images of the x and y axes, the 90 degree case takes (x, y) to (y, width
// - x): in an 800 by 600 window the origin lands at (0, 800) of a 600 by 800 image.
pipeline::Ubo ubo_for(std::uint32_t transform, VkExtent2D extent, float width, float height) {
  pipeline::Ubo u{{static_cast<float>(extent.width), static_cast<float>(extent.height)},
                  {1, 0},
                  {0, 1},
                  {0, 0}};
  auto set = [&](float ax, float ay, float bx, float by, float tx, float ty) {
    u.rot_a[0] = ax, u.rot_a[1] = ay, u.rot_b[0] = bx, u.rot_b[1] = by;
    u.rot_t[0] = tx, u.rot_t[1] = ty;
  };
  if (transform & VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR)
    set(0, -1, 1, 0, 0, width);
  else if (transform & VK_SURFACE_TRANSFORM_ROTATE_180_BIT_KHR)
    set(-1, 0, 0, -1, width, height);
  else if (transform & VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR)
    set(0, 1, -1, 0, height, 0);
  return u;
}

// Rounds outwards, so partly covered pixels stay inside, and cuts to the image. For x -3.5 and
// width 10 the edges are -4, raised to 0, and 7, which gives a width of 7. Nothing is returned
// when no pixel is left.
std::optional<VkRect2D> scissor_for(const geom::Rect& clip, VkExtent2D extent) {
  auto start = [](float v, std::uint32_t limit) {
    return std::clamp<std::int64_t>(tarn::sat_floor<std::int64_t>(v), 0, limit);
  };
  const std::int64_t x0 = start(clip.x, extent.width);
  const std::int64_t y0 = start(clip.y, extent.height);
  const std::int64_t x1 = std::max<std::int64_t>(tarn::sat_ceil<std::int64_t>(clip.x + clip.w), 0);
  const std::int64_t y1 = std::max<std::int64_t>(tarn::sat_ceil<std::int64_t>(clip.y + clip.h), 0);
  const std::int64_t sw = std::min<std::int64_t>(std::max<std::int64_t>(x1 - x0, 0), extent.width - x0);
  const std::int64_t sh = std::min<std::int64_t>(std::max<std::int64_t>(y1 - y0, 0), extent.height - y0);
  if (sw <= 0 || sh <= 0) return std::nullopt;
  return VkRect2D{{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0)},
                  {static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh)}};
}

// The order of first appearance matters: when the texture is too large, update_atlas drops glyphs
// from the end of these lists.
SceneGlyphs scene_glyphs(const scene::Scene& scene) {
  SceneGlyphs g;
  std::unordered_set<char32_t> seen_chars;
  std::unordered_set<font::prop::PropKey, renderer::PropKeyHash> seen_keys;
  for (const scene::DrawCmd& cmd : scene.cmds) {
    const auto* t = cmd.get<scene::DrawCmd::Text>();
    if (!t) continue;
    const font::GlyphVariant variant{t->style.bold != 0, t->style.italic != 0};
    for (std::size_t i = 0; i < t->text.size();) {
      // next_char has to move i forward, as the loop has no step of its own.
      const char32_t ch = font::next_char(t->text, i);
      if (ch == U' ') continue;
      // Font 0 is collected by character alone because the cell atlas holds each character in all
      // four styles. Other fonts need one key per style.
      if (t->style.font == 0) {
        if (seen_chars.insert(ch).second) g.chars.push_back(ch);
      } else {
        const font::prop::PropKey key{ch, t->style.font, variant};
        if (seen_keys.insert(key).second) g.keys.push_back(key);
      }
    }
  }
  return g;
}

// The pointers lead into the scene, so they are good only while it is neither changed nor
// destroyed. Bitmaps count as equal when their ids are.
std::vector<const bitmap::Bitmap*> scene_images(const scene::Scene& scene) {
  std::vector<const bitmap::Bitmap*> out;
  std::unordered_set<std::uint64_t> seen;
  for (const scene::DrawCmd& cmd : scene.cmds)
    if (const auto* im = cmd.get<scene::DrawCmd::Image>())
      if (seen.insert(im->bitmap.id).second) out.push_back(&im->bitmap);
  return out;
}

vk::Result<std::unique_ptr<GpuRenderer>> GpuRenderer::create(vk::Entry entry,
                                                              context::WindowSource window,
                                                              std::shared_ptr<void> keep) {
  std::unique_ptr<GpuRenderer> g(new GpuRenderer());
  g->keep_ = std::move(keep);
  // Whatever fails below, dropping `g` releases what exists, pipeline and
  // resources before the context.
  auto ctx = context::VulkanContext::create(std::move(entry), std::move(window));
  if (!ctx) return tarn::err(std::move(ctx).error());
  g->context_ = std::move(*ctx);
  context::VulkanContext& c = *g->context_;
  auto p = pipeline::VulkanPipeline::create(c.fns, c.device, c.format, c.extent.width,
                                            c.extent.height, c.image_views);
  if (!p) return tarn::err(std::move(p).error());
  g->pipeline_ = std::move(*p);
  // Has to precede the first gpu() call, which copies these properties for the renderer.
  c.fns.vkGetPhysicalDeviceMemoryProperties(c.physical_device, &g->memory_properties_);
  auto r = renderer::VulkanRenderer::create(g->gpu());
  if (!r) return tarn::err(std::move(r).error());
  g->renderer_ = std::move(*r);
  // A surface without an area at the start gets its swapchain later.
  g->needs_recreate_ = c.swapchain == VK_NULL_HANDLE;
  return g;
}

GpuRenderer::~GpuRenderer() { destroy(); }

// Collects handles without owning them. It reads both the context and the pipeline, so both must
// exist, and a fresh copy is made for each use.
renderer::Gpu GpuRenderer::gpu() const {
  renderer::Gpu g;
  g.fns = &context_->fns;
  g.device = context_->device;
  g.memory = memory_properties_;
  g.pool = context_->command_pool;
  g.queue = context_->queue;
  g.set = pipeline_.descriptor_set;
  g.max_image_dimension = context_->max_image_dimension;
  return g;
}

// Can be called repeatedly; the flag makes later calls do nothing. The device must be idle first,
// since the GPU may still be using the buffers and pipeline objects released here.
void GpuRenderer::destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  // Reached without a context when create failed early; there is nothing of the renderer or
  // pipeline to release then.
  if (!context_ || context_->device == VK_NULL_HANDLE) return;
  context_->fns.vkDeviceWaitIdle(context_->device);
  renderer_.destroy(gpu());
  pipeline_.destroy(context_->fns, context_->device);
}

// After this, render returns false and surface_size returns nothing.
void GpuRenderer::lose_surface() {
  surface_lost_ = true;
  prev_.reset();
}

// Needed after each new swapchain, because framebuffers refer to its image views and have its
// size. Success is always true; failure comes as the error.
tarn::Result<bool, std::string> GpuRenderer::rebuild_framebuffers() {
  context::VulkanContext& c = *context_;
  pipeline_.destroy_framebuffers(c.fns, c.device);
  auto fbs = pipeline::VulkanPipeline::create_framebuffers_impl(
      c.fns, c.device, pipeline_.render_pass, c.image_views, c.extent.width, c.extent.height);
  if (!fbs) return tarn::err(std::move(fbs).error());
  pipeline_.framebuffers = std::move(*fbs);
  return true;
}

// Gives true when a new surface is ready to draw on, false when there is nothing to draw on for
// now or the surface is given up, and an error when the failure was something else.
tarn::Result<bool, std::string> GpuRenderer::recover(const std::string& error,
                                                     std::uint32_t width, std::uint32_t height) {
  // The kind of failure is read from the message text, so callers must pass one that contains the
  // Vulkan result's name.
  if (error.find("SURFACE_LOST") == std::string::npos) return tarn::err(error);
  context::VulkanContext& c = *context_;
  prev_.reset();
  // The framebuffers go before the views they were made on.
  pipeline_.destroy_framebuffers(c.fns, c.device);
  auto r = c.recreate_surface(width, height);
  if (!r) {
    lose_surface();
    return false;
  }
  if (!*r) {
    needs_recreate_ = true;  // the new surface has no area yet
    return false;
  }
  auto fb = rebuild_framebuffers();
  if (!fb) {
    lose_surface();
    return false;
  }
  needs_recreate_ = false;
  return true;
}

// False means that nothing was drawn. True does not promise a presented frame: it is also returned
// when the image was out of date or the surface had to be replaced, and the scene is then drawn by
// a later call.
tarn::Result<bool, std::string> GpuRenderer::render(scene::Scene scene, std::uint32_t width,
                                                    std::uint32_t height, app::Zoom zoom) {
  if (surface_lost_ || destroyed_) return false;
  context::VulkanContext& c = *context_;
  const vk::Fns& f = c.fns;

  // 2. A changed pre-transform asks for a new swapchain.
  if (!needs_recreate_) {
    VkSurfaceCapabilitiesKHR caps{};
    if (f.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(c.physical_device, c.surface, &caps) ==
            VK_SUCCESS &&
        context::choose_transform(caps) != c.transform) {
      needs_recreate_ = true;
      prev_.reset();
    }
  }
  // 3. So does a size not asked for yet; a size the surface does not take on
  // is asked for once.
  if (!needs_recreate_) {
    // Under a quarter turn the swapchain has its sides swapped, so an 800 by 600 window expects an
    // extent of 600 by 800.
    const bool rot = context::is_rotated(c.transform);
    const std::uint32_t ew = rot ? height : width, eh = rot ? width : height;
    if ((c.extent.width != ew || c.extent.height != eh) &&
        (width != requested_width_ || height != requested_height_)) {
      needs_recreate_ = true;
      prev_.reset();
    }
  }
  // 4. An unchanged frame is not drawn.
  if (!needs_recreate_ && prev_ && prev_->width == width && prev_->height == height &&
      prev_->zoom == zoom && prev_->scene == scene)
    return false;

  // 5. The swapchain and the framebuffers.
  if (needs_recreate_) {
    // Noted before the attempt. If 800 by 600 is asked for and the surface settles on 800 by 580,
    // the next call with 800 by 600 finds its request here and does not rebuild again.
    requested_width_ = width;
    requested_height_ = height;
    auto r = c.recreate_swapchain(width, height);
    // When recover succeeds it has already made the swapchain and framebuffers, so the frame goes
    // on with them.
    if (!r) {
      auto rec = recover(r.error(), width, height);
      if (!rec || !*rec) return rec;
    } else if (!*r) {
      // The surface has no area (minimised): skip the frame, keep the rebuild pending.
      prev_.reset();
      return false;
    } else if (auto fb = rebuild_framebuffers(); !fb) {
      auto rec = recover(fb.error(), width, height);
      if (!rec || !*rec) return rec;
    }
    needs_recreate_ = false;
  }

  // 6.-8. The previous frame, then an image. A failed wait (a lost device)
  // ends the frame: drawing on would rewrite buffers the GPU may still read.
  if (VkResult r = f.vkWaitForFences(c.device, 1, &c.in_flight, VK_TRUE, UINT64_MAX); r != VK_SUCCESS)
    return tarn::err(vk::failed("wait fences", r));
  std::uint32_t index = 0;
  const VkResult ar = f.vkAcquireNextImageKHR(c.device, c.swapchain, UINT64_MAX, c.image_available,
                                              VK_NULL_HANDLE, &index);
  // prev_ may still hold an equal scene, but the pending rebuild keeps the next call from skipping
  // it.
  if (ar == VK_ERROR_OUT_OF_DATE_KHR) {
    needs_recreate_ = true;
    return true;
  }
  if (ar == VK_ERROR_SURFACE_LOST_KHR) {
    auto rec = recover(vk::result_name(ar), width, height);
    if (!rec) return tarn::err(std::move(rec).error());
    return true;
  }
  if (ar != VK_SUCCESS && ar != VK_SUBOPTIMAL_KHR) return tarn::err(vk::failed("acquire image", ar));
  // The index picks both the framebuffer and the semaphore that presentation waits on, so it must
  // be valid for both lists.
  if (index >= pipeline_.framebuffers.size() || index >= c.render_finished.size())
    return tarn::err(fmt::format("acquire image: index {} beyond {} images", index,
                                 pipeline_.framebuffers.size()));
  // Reset only now: every way out before the submission keeps it signalled.
  if (VkResult r = f.vkResetFences(c.device, 1, &c.in_flight); r != VK_SUCCESS)
    return tarn::err(vk::failed("reset fences", r));

  // 9.-13. Atlases, geometry, upload.
  const renderer::Gpu g = gpu();
  const SceneGlyphs glyphs = scene_glyphs(scene);
  if (auto r = renderer_.ensure_atlas(g, zoom, glyphs.chars, glyphs.keys); !r)
    return tarn::err(std::move(r).error());
  const std::vector<const bitmap::Bitmap*> images = scene_images(scene);
  if (auto r = renderer_.ensure_images(g, images); !r) return tarn::err(std::move(r).error());
  // Comes after the atlas and image updates because the vertices take their texture positions from
  // glyph_atlas and image_uvs, which those steps may replace.
  const tessellate::Tessellation t =
      tessellate::tessellate(scene, zoom.level(), renderer_.glyph_atlas, renderer_.images.image_uvs,
                             static_cast<float>(width), static_cast<float>(height));
  if (auto r = renderer_.upload_buffers(g, t.vertices, t.indices); !r)
    return tarn::err(std::move(r).error());

  // 14. The uniform block.
  const pipeline::Ubo ubo =
      ubo_for(c.transform, c.extent, static_cast<float>(width), static_cast<float>(height));
  // Overwrites mapped memory that the previous frame read, which is allowed only because its fence
  // has been waited for.
  std::memcpy(renderer_.ubo_mapped, &ubo, sizeof ubo);

  // 15.-18. The command buffer.
  if (VkResult r = f.vkResetCommandBuffer(c.command_buffer, 0); r != VK_SUCCESS)
    return tarn::err(vk::failed("reset cmd", r));
  VkCommandBufferBeginInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (VkResult r = f.vkBeginCommandBuffer(c.command_buffer, &bi); r != VK_SUCCESS)
    return tarn::err(vk::failed("begin cmd", r));
  VkClearValue clear{};
  clear.color.float32[0] = scene.background.r;
  clear.color.float32[1] = scene.background.g;
  clear.color.float32[2] = scene.background.b;
  clear.color.float32[3] = 1.0f;
  VkRenderPassBeginInfo rp{};
  rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rp.renderPass = pipeline_.render_pass;
  rp.framebuffer = pipeline_.framebuffers[index];
  rp.renderArea = {{0, 0}, c.extent};
  rp.clearValueCount = 1;
  rp.pClearValues = &clear;
  f.vkCmdBeginRenderPass(c.command_buffer, &rp, VK_SUBPASS_CONTENTS_INLINE);
  // With nothing to draw, the render pass still runs and clears the image to the background
  // colour.
  if (!t.indices.empty()) record_draw(t.batches);
  f.vkCmdEndRenderPass(c.command_buffer);
  if (VkResult r = f.vkEndCommandBuffer(c.command_buffer); r != VK_SUCCESS)
    return tarn::err(vk::failed("end cmd", r));

  // 19. Submit and present; a surface lost on the way is made anew.
  const bool lost_before = surface_lost_;
  if (auto r = submit_and_present(index); !r) return tarn::err(std::move(r).error());
  // submit_and_present only reports the loss through the flag. It is cleared here so that recover
  // alone decides: the flag is set again if no new surface can be made.
  if (surface_lost_ && !lost_before) {
    surface_lost_ = false;
    auto rec = recover(vk::result_name(VK_ERROR_SURFACE_LOST_KHR), width, height);
    if (!rec) return tarn::err(std::move(rec).error());
    // Returns without storing the scene in prev_, so the same scene is drawn again on the new
    // surface.
    return true;
  }

  // 20.
  prev_ = Prev{std::move(scene), width, height, zoom};
  return true;
}

// Must be called inside the render pass that render has begun. Batches are drawn in their given
// order, so later ones land on top of earlier ones.
void GpuRenderer::record_draw(std::span<const tessellate::Batch> batches) {
  const context::VulkanContext& c = *context_;
  const vk::Fns& f = c.fns;
  VkCommandBuffer cb = c.command_buffer;
  f.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_.graphics_pipeline);
  f.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_.pipeline_layout, 0, 1,
                            &pipeline_.descriptor_set, 0, nullptr);
  VkViewport vp{0, 0, static_cast<float>(c.extent.width), static_cast<float>(c.extent.height), 0, 1};
  f.vkCmdSetViewport(cb, 0, 1, &vp);
  VkRect2D full{{0, 0}, c.extent};
  f.vkCmdSetScissor(cb, 0, 1, &full);
  VkDeviceSize offset = 0;
  f.vkCmdBindVertexBuffers(cb, 0, 1, &renderer_.vertex.buffer, &offset);
  f.vkCmdBindIndexBuffer(cb, renderer_.index.buffer, 0, VK_INDEX_TYPE_UINT32);
  for (const tessellate::Batch& b : batches) {
    if (b.count == 0) continue;
    // A clip outside the image leaves no scissor rectangle, and the batch is skipped.
    const std::optional<VkRect2D> s = scissor_for(b.clip, c.extent);
    if (!s) continue;
    f.vkCmdSetScissor(cb, 0, 1, &*s);
    f.vkCmdDrawIndexed(cb, b.count, 1, b.first, 0, 0);
  }
}

// The submission waits for the acquired image and signals `done`, which presentation waits for in
// turn. It also signals the in_flight fence, on which the next render call waits before it touches
// shared buffers.
vk::Result<void> GpuRenderer::submit_and_present(std::uint32_t index) {
  context::VulkanContext& c = *context_;
  const vk::Fns& f = c.fns;
  // One semaphore per image: the fence does not tell when presentation has finished with its
  // semaphore, but acquiring the same image again does.
  VkSemaphore done = c.render_finished[index];
  // Only writing colour has to wait for the image; earlier stages such as vertex work may start
  // before it is available.
  const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.waitSemaphoreCount = 1;
  si.pWaitSemaphores = &c.image_available;
  si.pWaitDstStageMask = &wait_stage;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &c.command_buffer;
  si.signalSemaphoreCount = 1;
  si.pSignalSemaphores = &done;
  if (VkResult r = f.vkQueueSubmit(c.queue, 1, &si, c.in_flight); r != VK_SUCCESS)
    return tarn::err(vk::failed("submit", r));
  VkPresentInfoKHR pi{};
  pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  pi.waitSemaphoreCount = 1;
  pi.pWaitSemaphores = &done;
  pi.swapchainCount = 1;
  pi.pSwapchains = &c.swapchain;
  pi.pImageIndices = &index;
  const VkResult r = f.vkQueuePresentKHR(c.queue, &pi);
  if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) return {};
  // The frame counts as done here, and the next render call makes the new swapchain.
  if (r == VK_ERROR_OUT_OF_DATE_KHR) {
    needs_recreate_ = true;
    return {};
  }
  if (r == VK_ERROR_SURFACE_LOST_KHR) {
    surface_lost_ = true;
    return {};
  }
  return tarn::err(vk::failed("present", r));
}

// The size passed in is not used, because render receives the current one with each call. Clearing
// prev_ makes the next frame draw even if its scene is unchanged.
void GpuRenderer::resize(std::uint32_t, std::uint32_t) {
  needs_recreate_ = true;
  prev_.reset();
}

std::optional<app::PixelSize> GpuRenderer::surface_size() {
  if (surface_lost_ || destroyed_) return std::nullopt;
  const context::VulkanContext& c = *context_;
  VkSurfaceCapabilitiesKHR caps{};
  if (c.fns.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(c.physical_device, c.surface, &caps) !=
      VK_SUCCESS)
    return std::nullopt;
  const std::uint32_t w = caps.currentExtent.width, h = caps.currentExtent.height;
  // Vulkan reports 0xFFFFFFFF when the surface has no size of its own and takes that of the
  // swapchain. That and an empty area both count as no known size.
  if (w == 0 || w == 0xFFFFFFFFu || h == 0) return std::nullopt;
  // Swaps the sides back, so a surface of 600 by 800 under a quarter turn is reported as 800 by
  // 600, the window's own orientation.
  if (context::is_rotated(c.transform)) return app::PixelSize{h, w};
  return app::PixelSize{w, h};
}

// The loader runs each time the factory is used, so every renderer gets an entry of its own.
app::Factory factory_with(std::function<vk::Result<vk::Entry>()> load) {
  return [load = std::move(load)](const app::WindowHandle& window)
             -> tarn::Result<std::unique_ptr<app::Render>, std::string> {
    auto entry = load();
    if (!entry) return tarn::err(std::move(entry).error());
    platform::Window* w = window.get();
    context::WindowSource source;
    // Captures a plain pointer; the window handle passed to create as `keep` is stored in the
    // renderer and holds the window alive for it.
    source.handles = [w]() -> vk::Result<surface::Handles> {
      return surface::handles_of(w ? w->sdl_window() : nullptr);
    };
    source.inner_size = [w]() -> context::Size {
      if (!w) return {};
      const platform::PixelSize s = w->inner_size();
      return {s.width, s.height};
    };
    auto r = GpuRenderer::create(std::move(*entry), std::move(source), window);
    if (!r) return tarn::err(std::move(r).error());
    return std::unique_ptr<app::Render>(std::move(*r));
  };
}

app::Factory factory() {
  return factory_with([]() -> vk::Result<vk::Entry> {
    auto lib = vk::load_library();
    if (!lib) return tarn::err(std::move(lib).error());
    vk::Entry e;
    // The function pointer comes from the loaded library, so the entry also takes the library
    // itself and keeps it loaded.
    e.gipa = (*lib)->entry();
    e.library = std::move(*lib);
    return e;
  });
}

}  // namespace gfx::window::gpu
