// The GPU renderer's frame loop against a fake driver: what is skipped, when
// the swapchain is rebuilt, how out-of-date, suboptimal and lost surfaces are
// handled, what a frame records, and that every way out releases everything.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tarn/utf8.hpp>

#include "vk_fake.hpp"
#include "window/gpu/gpu.hpp"

namespace {

using namespace gfx;
using gfx::geom::Color;
using gfx::geom::Rect;
using gfx::window::app::Zoom;
using gfx::window::gpu::GpuRenderer;
namespace gpu = gfx::window::gpu;

// A plain fill, a clipped fill and ASCII text. The clip makes a second batch, and the text needs
// nothing beyond the base glyph atlas at zoom 4.
scene::Scene simple_scene() {
  scene::Scene s;
  s.background = {0.2f, 0.4f, 0.6f, 1};
  s.fill({1, 1, 4, 2}, {1, 0, 0, 1});
  s.push_clip({10, 0, 5, 5});
  s.fill({0, 0, 40, 20}, {0, 1, 0, 1});
  s.pop_clip();
  s.cmds.push_back(scene::DrawCmd::Text{"hi", {2, 4}, {1, 1, 1, 1}, {}});
  return s;
}

// Gives each test a renderer on a fresh fake driver with a 640 by 480 surface. SetUp has already
// built the first swapchain, so tests take a count beforehand and compare differences.
class VkFrame : public ::testing::Test {
 protected:
  // Declared before `r` and so destroyed after it: the renderer's own teardown still calls into
  // this driver.
  vkfake::Scope fake;
  vkfake::Driver& d = fake.d;
  std::unique_ptr<GpuRenderer> r;

  void SetUp() override {
    auto g = GpuRenderer::create(vkfake::entry(), vkfake::window(), nullptr);
    ASSERT_TRUE(g) << g.error();
    r = std::move(*g);
  }

  // True when render reports a frame as handled, false when it skipped it. An error also gives
  // false, but fails the test first. True does not prove a presentation: an out-of-date acquire
  // returns it too, so use presents() for that.
  bool draw(const scene::Scene& s, std::uint32_t w = 640, std::uint32_t h = 480, Zoom z = Zoom{4}) {
    auto res = r->render(s, w, h, z);
    EXPECT_TRUE(res) << res.error();
    return res && *res;
  }
  std::size_t presents() const { return d.count("vkQueuePresentKHR"); }
  void expect_all_released() { EXPECT_TRUE(vkfake::all_released(d)); }
};

// Five of the seven draws present: the first, the one after resize, the zoom change and both with
// NaN. The other two repeat the scene, size and zoom of the draw before and are skipped.
TEST_F(VkFrame, UnchangedSceneIsSkippedAndResizeZoomAndNaNRedraw) {
  const scene::Scene s = simple_scene();
  EXPECT_TRUE(draw(s));
  EXPECT_FALSE(draw(s));
  EXPECT_EQ(presents(), 1u);
  r->resize(640, 480);
  EXPECT_TRUE(draw(s));  // even at the same size
  EXPECT_FALSE(draw(s));
  EXPECT_TRUE(draw(s, 640, 480, Zoom{5}));
  scene::Scene n = s;
  n.background.g = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(draw(n));
  // NaN compares unequal to everything, so the remembered scene does not match even the very same
  // one. The outcome is a redraw, not a frame wrongly held back.
  EXPECT_TRUE(draw(n));  // never equal to itself
  EXPECT_EQ(presents(), 5u);
}

TEST_F(VkFrame, ASizeTheSurfaceDoesNotTakeIsAskedForOnce) {
  // The surface insists on 990 wide while the window asks for 1000, so comparing the swapchain's
  // extent with the request would differ on each frame and rebuild for ever.
  d.caps.currentExtent = {990, 700};
  const std::size_t made = d.swapchains_made;
  EXPECT_TRUE(draw(simple_scene(), 1000, 700));
  EXPECT_EQ(d.swapchains_made, made + 1);
  scene::Scene s = simple_scene();
  // A changed scene, so the next draw is not skipped as unchanged and really gets to the size
  // check.
  s.fill({0, 0, 1, 1}, {1, 1, 1, 1});
  EXPECT_TRUE(draw(s, 1000, 700));
  EXPECT_EQ(d.swapchains_made, made + 1);  // no further recreation at that size
  EXPECT_TRUE(draw(s, 1010, 700));
  EXPECT_EQ(d.swapchains_made, made + 2);  // another size asks again
}

// Turning the display changes the surface without any resize call, so the renderer has to notice
// it from the capabilities. The surface now reports 480 by 640, while callers go on seeing the
// upright 640 by 480.
TEST_F(VkFrame, AChangedPreTransformRebuildsTheSwapchain) {
  EXPECT_TRUE(draw(simple_scene()));
  const std::size_t made = d.swapchains_made;
  d.caps.supportedTransforms = VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
  d.caps.currentTransform = VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
  d.caps.currentExtent = {480, 640};
  EXPECT_TRUE(draw(simple_scene()));  // the same scene, drawn again
  EXPECT_EQ(d.swapchains_made, made + 1);
  EXPECT_EQ(r->context().transform, VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR);
  auto size = r->surface_size();
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 640u);  // unrotated
  EXPECT_EQ(size->height, 480u);
  const auto* ubo = static_cast<const gpu::pipeline::Ubo*>(r->resources().ubo_mapped);
  // The shader gets the turn instead: screen_size is the turned image's width, 480, and the offset
  // is the upright width, 640. PreRotation below has the full table.
  EXPECT_EQ(ubo->rot_a[1], -1.0f);
  EXPECT_EQ(ubo->rot_t[1], 640.0f);
  EXPECT_EQ(ubo->screen_size[0], 480.0f);
}

// No image was acquired, so nothing is submitted or shown, yet the draw counts as handled and the
// rebuild waits for the next frame.
TEST_F(VkFrame, OutOfDateAcquireRebuildsOnTheNextFrame) {
  EXPECT_TRUE(draw(simple_scene()));
  const std::size_t made = d.swapchains_made;
  d.fail("vkAcquireNextImageKHR", VK_ERROR_OUT_OF_DATE_KHR);
  // Had the fence been reset with no submission to signal it, the next frame's wait would not end
  // on a real driver.
  const std::size_t resets = d.count("vkResetFences");
  scene::Scene s = simple_scene();
  s.fill({0, 0, 1, 1}, {1, 1, 1, 1});
  EXPECT_TRUE(draw(s));
  EXPECT_EQ(presents(), 1u);
  EXPECT_EQ(d.count("vkResetFences"), resets);  // the fence stays signalled
  EXPECT_TRUE(r->needs_recreate());
  EXPECT_TRUE(draw(s));
  EXPECT_EQ(d.swapchains_made, made + 1);
  EXPECT_EQ(presents(), 2u);
}

// Suboptimal is a success code: the image can still be drawn and shown. Rebuilding on it could
// repeat each frame on a surface that keeps reporting it.
TEST_F(VkFrame, SuboptimalAcquireAndPresentDrawWithoutRebuilding) {
  const std::size_t made = d.swapchains_made;
  d.fail("vkAcquireNextImageKHR", VK_SUBOPTIMAL_KHR);
  d.fail("vkQueuePresentKHR", VK_SUBOPTIMAL_KHR);
  EXPECT_TRUE(draw(simple_scene()));
  EXPECT_FALSE(r->needs_recreate());
  // Skipped as unchanged, so the suboptimal frame was remembered as drawn.
  EXPECT_FALSE(draw(simple_scene()));
  EXPECT_EQ(d.swapchains_made, made);
}

// The frame was submitted but may not have been shown, so the same scene must be drawn again after
// the rebuild instead of being skipped as unchanged.
TEST_F(VkFrame, OutOfDatePresentRebuildsOnTheNextFrame) {
  d.fail("vkQueuePresentKHR", VK_ERROR_OUT_OF_DATE_KHR);
  const std::size_t made = d.swapchains_made;
  EXPECT_TRUE(draw(simple_scene()));
  EXPECT_TRUE(r->needs_recreate());
  EXPECT_TRUE(draw(simple_scene()));  // drawn again after the rebuild
  EXPECT_EQ(d.swapchains_made, made + 1);
}

// A lost surface is made anew from the same window, whichever call reports it.
TEST_F(VkFrame, ALostSurfaceIsRecreatedOnce) {
  // The call that reports the loss, and how many calls of it succeed first.
  struct Case {
    const char* fn;
    std::size_t after;
  } cases[] = {{"vkAcquireNextImageKHR", 0},
               {"vkQueuePresentKHR", 0},
               {"vkGetPhysicalDeviceSurfaceCapabilitiesKHR", 0}};  // during a resize's rebuild
  for (const Case& c : cases) {
    const std::size_t surfaces = d.surfaces_made;
    // Forces a rebuild and a redraw. Without it an unchanged scene could be skipped, or the
    // capabilities query might not come where the case needs it.
    r->resize(0, 0);
    d.fail(c.fn, VK_ERROR_SURFACE_LOST_KHR, c.after);
    auto res = r->render(simple_scene(), 640, 480, Zoom{4});
    ASSERT_TRUE(res) << c.fn << ": " << res.error();
    EXPECT_EQ(d.surfaces_made, surfaces + 1) << c.fn;
    // One of each means that the old surface and swapchain were destroyed when the new ones were
    // made; the three framebuffers match the new swapchain's images.
    EXPECT_EQ(d.live_count("surface"), 1u) << c.fn;
    EXPECT_EQ(d.live_count("swapchain"), 1u) << c.fn;
    EXPECT_EQ(d.live_count("framebuffer"), 3u) << c.fn;
    EXPECT_FALSE(r->surface_lost()) << c.fn;
    EXPECT_TRUE(r->surface_size()) << c.fn;
    scene::Scene next = simple_scene();
    next.fill({0, 0, 1, 1}, {1, 1, 1, 1});
    EXPECT_TRUE(draw(next)) << c.fn;  // and drawing goes on
  }
  EXPECT_TRUE(d.errors.empty());
}

TEST_F(VkFrame, WhenTheSurfaceCannotBeMadeAgainTheRendererGoesQuiet) {
  EXPECT_TRUE(draw(simple_scene()));
  d.fail("vkAcquireNextImageKHR", VK_ERROR_SURFACE_LOST_KHR);
  // Fails the attempt to make the surface again as well. Render still returns success, so losing
  // the surface for good does not end the program with an error.
  d.fail("vkCreateXlibSurfaceKHR", VK_ERROR_SURFACE_LOST_KHR);
  scene::Scene s = simple_scene();
  s.fill({0, 0, 1, 1}, {1, 1, 1, 1});
  auto res = r->render(s, 640, 480, Zoom{4});
  ASSERT_TRUE(res);
  EXPECT_TRUE(*res);
  EXPECT_TRUE(r->surface_lost());
  // The log's length is the proof of quiet: the two draws and the size query below may not add a
  // single call, even with another size.
  const std::size_t calls = d.calls.size();
  EXPECT_FALSE(draw(s));
  EXPECT_FALSE(draw(simple_scene(), 800, 600));
  EXPECT_FALSE(r->surface_size());
  EXPECT_EQ(d.calls.size(), calls);  // no Vulkan work at all
  // Destroying must still work without a surface, as the device and the other objects are alive.
  r->destroy();
  r.reset();
  expect_all_released();
}

// Each failing call gives an error made of a short label and the result's name. One renderer goes
// through all the cases, so it must also be able to try a frame again after a failed one.
TEST_F(VkFrame, OtherFailuresEndTheFrameWithTheirText) {
  struct Case {
    const char* fn;
    const char* text;
  } cases[] = {
      {"vkWaitForFences", "wait fences: ERROR_DEVICE_LOST"},
      {"vkAcquireNextImageKHR", "acquire image: ERROR_DEVICE_LOST"},
      {"vkResetFences", "reset fences: ERROR_DEVICE_LOST"},
      {"vkResetCommandBuffer", "reset cmd: ERROR_DEVICE_LOST"},
      {"vkBeginCommandBuffer", "begin cmd: ERROR_DEVICE_LOST"},
      {"vkEndCommandBuffer", "end cmd: ERROR_DEVICE_LOST"},
      {"vkQueueSubmit", "submit: ERROR_DEVICE_LOST"},
      {"vkQueuePresentKHR", "present: ERROR_DEVICE_LOST"},
  };
  for (const Case& c : cases) {
    // Makes the frame go all the way through, so that the scripted call is reached even though the
    // scene is the same.
    r->resize(0, 0);
    d.fail(c.fn, VK_ERROR_DEVICE_LOST);
    auto res = r->render(simple_scene(), 640, 480, Zoom{4});
    ASSERT_FALSE(res) << c.fn;
    EXPECT_EQ(res.error(), c.text);
    // Drops any result not used up, so that it cannot strike in the next case.
    d.script.clear();
  }
  r->resize(0, 0);
  d.fail("vkCreateSwapchainKHR", VK_ERROR_DEVICE_LOST);
  auto res = r->render(simple_scene(), 640, 480, Zoom{4});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error(), "Failed to create swapchain: ERROR_DEVICE_LOST");
}

// A surface of 0 by 0 cannot have a swapchain. Draws return false rather than an error, and the
// pending rebuild is carried out once the surface has a size again.
TEST_F(VkFrame, MinimisedSurfaceBuildsNoSwapchainAndKeepsTheRebuildPending) {
  EXPECT_TRUE(draw(simple_scene()));
  const std::size_t made = d.swapchains_made;
  d.caps.currentExtent = {0, 0};
  r->resize(0, 0);
  EXPECT_FALSE(draw(simple_scene()));
  EXPECT_FALSE(draw(simple_scene()));
  EXPECT_TRUE(r->needs_recreate());
  EXPECT_EQ(d.swapchains_made, made);
  EXPECT_FALSE(r->surface_size());
  d.caps.currentExtent = {640, 480};
  EXPECT_TRUE(draw(simple_scene()));
  EXPECT_EQ(d.swapchains_made, made + 1);
}

// The background comes from the render pass alone, so with no batches the pass begins but no
// pipeline is bound.
TEST_F(VkFrame, EmptySceneClearsAndPresentsWithoutDrawing) {
  scene::Scene s;
  s.background = {0.1f, 0.2f, 0.3f, 1};
  EXPECT_TRUE(draw(s));
  EXPECT_EQ(d.count("vkCmdBeginRenderPass"), 1u);
  EXPECT_EQ(d.count("vkCmdBindPipeline"), 0u);
  EXPECT_TRUE(d.draws.empty());
  EXPECT_EQ(presents(), 1u);
}

// Image i is drawn through framebuffer i and signals and waits on
// render_finished[i].
TEST_F(VkFrame, TheAcquiredImageChoosesFramebufferAndSemaphore) {
  ASSERT_EQ(r->pipeline().framebuffers.size(), 3u);
  // Out of order on purpose: a renderer that used its own frame counter instead of the acquired
  // index would choose wrongly at once.
  for (std::uint32_t i : {2u, 0u, 1u}) {
    d.next_image = i;
    r->resize(0, 0);
    EXPECT_TRUE(draw(simple_scene()));
    EXPECT_EQ(d.begun_framebuffer, r->pipeline().framebuffers[i]) << i;
    EXPECT_EQ(d.submit_signal, r->context().render_finished[i]) << i;
    EXPECT_EQ(d.present_wait, r->context().render_finished[i]) << i;
    EXPECT_EQ(d.presented_image, i);
  }
}

// At zoom 4 a cell is 8 by 16 pixels, so the clip at column 10, 5 by 5 cells, becomes x = 80, 40
// wide and 80 high. The clip at (100, 100) starts at pixel (800, 1600), outside 640 by 480, and
// gets no draw.
TEST_F(VkFrame, OneDrawPerVisibleBatch) {
  scene::Scene s;
  s.fill({1, 1, 4, 2}, {1, 0, 0, 1});
  s.push_clip({10, 0, 5, 5});
  s.fill({0, 0, 40, 20}, {0, 1, 0, 1});
  s.pop_clip();
  s.push_clip({100, 100, 5, 5});  // off the image: drawn nowhere
  s.fill({100, 100, 5, 5}, {0, 0, 1, 1});
  s.pop_clip();
  EXPECT_TRUE(draw(s));
  ASSERT_EQ(d.draws.size(), 2u);
  // A fill is two triangles, six indices; the second draw therefore starts at index 6. The first
  // has no clip, so its scissor spans the whole image.
  EXPECT_EQ(d.draws[0].count, 6u);
  EXPECT_EQ(d.draws[0].scissor.extent.width, 640u);
  EXPECT_EQ(d.draws[1].first, 6u);
  EXPECT_EQ(d.draws[1].scissor.offset.x, 80);
  EXPECT_EQ(d.draws[1].scissor.extent.width, 40u);
  EXPECT_EQ(d.draws[1].scissor.extent.height, 80u);
}

TEST_F(VkFrame, TeardownReleasesEverythingWithOrWithoutDestroy) {
  scene::Scene s = simple_scene();
  // Four by four pixels at four bytes each, opaque white, so that teardown has an uploaded image
  // to release too.
  auto px = std::make_shared<std::vector<std::uint8_t>>(4 * 4 * 4, 255);
  bitmap::Bitmap b{px, 9, 4, 4, 1, 0};
  s.image({20, 2, 2, 1}, b);
  EXPECT_TRUE(draw(s));
  // A new zoom, so objects replaced along the way are part of what must be released.
  EXPECT_TRUE(draw(s, 640, 480, Zoom{8}));
  r->destroy();
  r->destroy();  // a second call does nothing
  EXPECT_EQ(d.live_count("pipeline"), 0u);
  EXPECT_EQ(d.live_count("buffer"), 0u);
  EXPECT_EQ(d.live_count("device"), 1u);  // the context goes with the renderer
  r.reset();
  expect_all_released();

  // Covers `fake` until the end of the test. That works because `r` is already gone; its teardown
  // would otherwise reach the wrong driver.
  vkfake::Scope other;
  auto g = GpuRenderer::create(vkfake::entry(), vkfake::window(), nullptr);
  ASSERT_TRUE(g);
  EXPECT_TRUE((*g)->render(s, 640, 480, Zoom{4}));
  g->reset();  // dropped without destroy
  EXPECT_TRUE(vkfake::all_released(other.d));
}

TEST_F(VkFrame, BuffersGrowToPowersOfTwoAndNeverShrink) {
  // The memory properties are left empty here and filled in the copy `gm` below, which is the one
  // the uploads use to find a memory type.
  const gpu::renderer::Gpu g{&r->context().fns, r->context().device, {}, r->context().command_pool,
                             r->context().queue, r->pipeline().descriptor_set, 16384};
  // Calls the upload directly, past the read-only accessor, to control the sizes exactly.
  auto& res = const_cast<gpu::renderer::VulkanRenderer&>(r->resources());
  EXPECT_EQ(d.buffer_size(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT), 65536u);
  EXPECT_EQ(d.buffer_size(VK_BUFFER_USAGE_INDEX_BUFFER_BIT), 131072u);
  VkPhysicalDeviceMemoryProperties mp{};
  r->context().fns.vkGetPhysicalDeviceMemoryProperties(r->context().physical_device, &mp);
  gpu::renderer::Gpu gm = g;
  gm.memory = mp;
  std::vector<gpu::tessellate::Vertex> v(1945);
  // 32769 indices of four bytes are 131076 bytes, four more than the first 131072, so the capacity
  // doubles to 262144. The vertices likewise just pass 65536 bytes and get 131072.
  std::vector<std::uint32_t> i(32769);
  ASSERT_TRUE(res.upload_buffers(gm, v, i));
  EXPECT_EQ(res.vertex_capacity, 131072u);
  EXPECT_EQ(res.index_capacity, 262144u);
  EXPECT_EQ(d.buffer_size(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT), 131072u);
  // Three vertices and six indices fit easily, so both buffers are kept at their grown size.
  ASSERT_TRUE(res.upload_buffers(gm, std::vector<gpu::tessellate::Vertex>(3), std::vector<std::uint32_t>(6)));
  EXPECT_EQ(res.vertex_capacity, 131072u);
  EXPECT_EQ(res.index_capacity, 262144u);
  // A failed growth leaves no buffer behind to be destroyed twice.
  d.fail("vkCreateBuffer", VK_ERROR_OUT_OF_DEVICE_MEMORY);
  auto bad = res.upload_buffers(gm, std::vector<gpu::tessellate::Vertex>(100000), {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Failed to create buffer: ERROR_OUT_OF_DEVICE_MEMORY");
  r->destroy();
  r.reset();
  expect_all_released();
}

// Glyphs beyond the base set, and a new zoom, cause a new atlas image; plain ASCII at the same
// zoom does not.
TEST_F(VkFrame, GlyphAtlasFollowsTheFrame) {
  EXPECT_TRUE(draw(simple_scene()));
  const std::size_t images = d.count("vkCreateImage");
  EXPECT_EQ(r->resources().glyph_atlas.zoom, Zoom{4});
  // Plain ASCII at zoom 4: the base atlas serves.
  EXPECT_EQ(d.count("vkCreateImage"), images);
  scene::Scene s = simple_scene();
  s.cmds.push_back(scene::DrawCmd::Text{"\u00e9", {0, 0}, {1, 1, 1, 1}, {}});
  EXPECT_TRUE(draw(s));
  EXPECT_EQ(d.count("vkCreateImage"), images + 1);
  EXPECT_TRUE(r->resources().glyph_atlas.cell_slots.count(U'\u00e9'));
  EXPECT_TRUE(draw(s, 640, 480, Zoom{6}));
  EXPECT_EQ(r->resources().glyph_atlas.zoom, Zoom{6});
  // The replaced atlases are gone. Swapchain images do not disturb this count, since the fake does
  // not list them as live.
  EXPECT_EQ(d.live_count("image"), 2u);  // glyph and image atlas only
}

// The device's largest texture side bounds the glyph atlas: what does not
// fit is left out and asks for no rebuild until the zoom changes.
TEST(VkFrameLimits, GlyphAtlasStaysWithinTheDeviceLimit) {
  vkfake::Scope fake;
  // Set ahead of create, so that the renderer works with the lower limit from the start.
  fake.d.max_image_dimension = 4096;
  auto g = GpuRenderer::create(vkfake::entry(), vkfake::window(), nullptr);
  ASSERT_TRUE(g) << g.error();
  GpuRenderer& r = **g;
  scene::Scene s;
  std::string text;
  for (char32_t c = 0x4E00; c < 0x4E00 + 300; ++c) tarn::utf8::append(text, c);  // two-cell characters
  s.cmds.push_back(scene::DrawCmd::Text{text, {0, 0}, {1, 1, 1, 1}, {}});
  auto res = r.render(s, 640, 480, Zoom{24});
  ASSERT_TRUE(res) << res.error();
  const auto& atlas = r.resources().glyph_atlas;
  EXPECT_LE(atlas.height, 4096u);
  EXPECT_LE(atlas.width, 4096u);
  EXPECT_FALSE(atlas.dropped_chars.empty());
  // The fake keeps the sizes of destroyed images as well, hence the check that the handle is still
  // live.
  for (const auto& [id, extent] : fake.d.images) {
    if (fake.d.live.count(id)) {
      EXPECT_LE(extent.height, 4096u);
    }
  }
  const std::size_t images = fake.d.count("vkCreateImage");
  scene::Scene again = s;
  // The added fill makes the scene differ, so the second frame is really drawn, with the same
  // dropped characters in it.
  again.fill({0, 0, 1, 1}, {1, 0, 0, 1});
  res = r.render(again, 640, 480, Zoom{24});
  ASSERT_TRUE(res) << res.error();
  EXPECT_TRUE(*res);
  EXPECT_EQ(fake.d.count("vkCreateImage"), images);  // the dropped ones ask for nothing
}

// Fails one creation step at a time and checks that what was made before it is released, with the
// text of the step that failed.
TEST_F(VkFrame, CreationFailingHalfWayReleasesEverything) {
  struct Case {
    const char* fn;
    // Successful calls before the failure, which picks among several users of one command:
    // vkAllocateMemory fails for an image at 0 and for a buffer at 1, and vkCreateFramebuffer at 2
    // fails on the last of three.
    std::size_t after;
    const char* text;
  } cases[] = {
      {"vkCreateRenderPass", 0, "Failed to create render pass: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkCreateDescriptorSetLayout", 0, "Failed to create descriptor set layout: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkCreatePipelineLayout", 0, "Failed to create pipeline layout: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkCreateShaderModule", 1, "Failed to create shader module: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkCreateGraphicsPipelines", 0, "Failed to create graphics pipeline: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkCreateFramebuffer", 2, "Failed to create framebuffer: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkCreateDescriptorPool", 0, "Failed to create descriptor pool: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkAllocateDescriptorSets", 0, "Failed to allocate descriptor sets: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkCreateImage", 1, "Failed to create image: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkAllocateMemory", 0, "Failed to allocate image memory: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkAllocateMemory", 1, "Failed to allocate buffer memory: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkBindImageMemory", 0, "Failed to bind image memory: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkCreateSampler", 1, "Failed to create sampler: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkCreateBuffer", 3, "Failed to create buffer: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkBindBufferMemory", 0, "Failed to bind buffer memory: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkMapMemory", 2, "Failed to map UBO memory: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkMapMemory", 0, "Failed to map staging memory: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkQueueSubmit", 0, "Failed to submit queue: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkQueueWaitIdle", 1, "Failed to wait queue idle: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkBeginCommandBuffer", 0, "Failed to begin command buffer: ERROR_OUT_OF_HOST_MEMORY"},
  };
  for (const Case& c : cases) {
    // A driver for each case, so that calls and leftovers do not mix. The fixture's renderer
    // belongs to the outer driver and must not be used while this one is installed.
    vkfake::Scope local;
    local.d.fail(c.fn, VK_ERROR_OUT_OF_HOST_MEMORY, c.after);
    auto g = GpuRenderer::create(vkfake::entry(), vkfake::window(), nullptr);
    ASSERT_FALSE(g) << c.fn;
    EXPECT_EQ(g.error(), c.text);
    EXPECT_TRUE(vkfake::all_released(local.d)) << c.fn;
  }
}

// With rot_a as the x column, rot_b as the y column and rot_t as the offset, 90 degrees takes (x,
// y) to (y, 1000 - x), and 180 degrees to (1000 - x, 700 - y). A mirror is treated as no turn at
// all.
TEST(VkFrameMath, PreRotation) {
  struct Case {
    std::uint32_t transform;
    float a0, a1, b0, b1, t0, t1;
  } cases[] = {
      {VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR, 1, 0, 0, 1, 0, 0},
      {VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR, 0, -1, 1, 0, 0, 1000},
      {VK_SURFACE_TRANSFORM_ROTATE_180_BIT_KHR, -1, 0, 0, -1, 1000, 700},
      {VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR, 0, 1, -1, 0, 700, 0},
      {VK_SURFACE_TRANSFORM_HORIZONTAL_MIRROR_BIT_KHR, 1, 0, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    // The extent differs from the upright size on purpose: screen_size has to come from the first,
    // the offsets from the second.
    const gpu::pipeline::Ubo u = gpu::ubo_for(c.transform, {800, 600}, 1000, 700);
    EXPECT_EQ(u.screen_size[0], 800.0f);
    EXPECT_EQ(u.screen_size[1], 600.0f);
    EXPECT_EQ(u.rot_a[0], c.a0) << c.transform;
    EXPECT_EQ(u.rot_a[1], c.a1) << c.transform;
    EXPECT_EQ(u.rot_b[0], c.b0) << c.transform;
    EXPECT_EQ(u.rot_b[1], c.b1) << c.transform;
    EXPECT_EQ(u.rot_t[0], c.t0) << c.transform;
    EXPECT_EQ(u.rot_t[1], c.t1) << c.transform;
  }
}

// Left and top are rounded down, right and bottom up, so partly covered pixels are kept: x from
// 10.5 to 40.5 becomes 10 to 41, 31 wide. Both edges are cut to the image, and an empty result
// gives no scissor rather than one of zero size.
TEST(VkFrameMath, ScissorIsCutToTheImage) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Rect clip;
    bool some;
    std::int32_t x, y;
    std::uint32_t w, h;
  } cases[] = {
      {{10.5f, 20.25f, 30, 40}, true, 10, 20, 31, 41},
      {{-5, -5, 20, 20}, true, 0, 0, 15, 15},
      {{630, 470, 50, 50}, true, 630, 470, 10, 10},
      {{700, 10, 5, 5}, false, 0, 0, 0, 0},
      {{10, 10, 0, 0}, false, 0, 0, 0, 0},
      {{-50, -50, 10, 10}, false, 0, 0, 0, 0},
      {{nan, 0, 10, 10}, false, 0, 0, 0, 0},  // x0 0, x1 from NaN 0: empty
      {{0, 0, 1e30f, 1e30f}, true, 0, 0, 640, 480},
  };
  for (const Case& c : cases) {
    const std::optional<VkRect2D> s = gpu::scissor_for(c.clip, {640, 480});
    ASSERT_EQ(s.has_value(), c.some) << c.clip.x << "," << c.clip.y;
    if (!s) continue;
    EXPECT_EQ(s->offset.x, c.x);
    EXPECT_EQ(s->offset.y, c.y);
    EXPECT_EQ(s->extent.width, c.w);
    EXPECT_EQ(s->extent.height, c.h);
  }
}

// Spaces are left out, and characters are collected once, in order of first use. Text in a
// proportional font goes to `keys` with its font and style, so its 'b' and 'a' come in again
// there, 'b' first.
TEST(VkFrameMath, GlyphsAndImagesOfAScene) {
  scene::Scene s;
  scene::TextStyle prop;
  prop.font = 2;
  prop.bold = 1;
  s.cmds.push_back(scene::DrawCmd::Text{"ab a\u00e9", {0, 0}, {}, {}});
  s.cmds.push_back(scene::DrawCmd::Text{"ba b", {0, 1}, {}, prop});
  s.cmds.push_back(scene::DrawCmd::Text{"cb", {0, 2}, {}, {}});
  // All three bitmaps share these pixels, so the two images found show that the id, not the pixel
  // data, tells them apart: ids 5, 3, 5 give 5, 3.
  auto px = std::make_shared<std::vector<std::uint8_t>>(4, 0);
  s.image({0, 0, 1, 1}, bitmap::Bitmap{px, 5, 1, 1, 0, 0});
  s.image({1, 0, 1, 1}, bitmap::Bitmap{px, 3, 1, 1, 0, 0});
  s.image({2, 0, 1, 1}, bitmap::Bitmap{px, 5, 1, 1, 0, 0});
  const gpu::SceneGlyphs g = gpu::scene_glyphs(s);
  EXPECT_EQ(g.chars, (std::vector<char32_t>{U'a', U'b', U'\u00e9', U'c'}));
  ASSERT_EQ(g.keys.size(), 2u);
  EXPECT_EQ(g.keys[0], (font::prop::PropKey{U'b', 2, {true, false}}));
  EXPECT_EQ(g.keys[1], (font::prop::PropKey{U'a', 2, {true, false}}));
  const auto images = gpu::scene_images(s);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0]->id, 5u);
  EXPECT_EQ(images[1]->id, 3u);
}

}  // namespace
