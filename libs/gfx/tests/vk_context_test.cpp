// The Vulkan context against a fake driver: swapchain arithmetic, what is
// enabled, the choice of device, recreation, and that every way out of
// creation and teardown releases what was made, in teardown order.
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vk_fake.hpp"
#include "window/gpu/context.hpp"

namespace {

using namespace gfx::window::gpu;
using context::VulkanContext;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Capabilities of a surface without a size of its own: Vulkan marks that with 0xFFFFFFFF in both
// sides of currentExtent, and the requested size then counts, within the limits set here. A
// maximum image count of 0 means no limit.
VkSurfaceCapabilitiesKHR caps(std::uint32_t min_images, std::uint32_t max_images) {
  VkSurfaceCapabilitiesKHR c{};
  c.minImageCount = min_images;
  c.maxImageCount = max_images;
  c.currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
  c.minImageExtent = {1, 1};
  c.maxImageExtent = {4096, 4096};
  c.supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  c.currentTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  return c;
}

// The rule is one image more than the minimum, held to the maximum unless that is 0. So 2/0 gives
// 3, 2/2 stays at 2, and 3/8 gives 4.
TEST(VkSwapchainMath, ImageCount) {
  struct Case {
    std::uint32_t min, max, want;
  } cases[] = {{2, 0, 3}, {2, 2, 2}, {3, 8, 4}, {3, 4, 4}, {1, 3, 2}};
  for (const Case& c : cases)
    EXPECT_EQ(context::choose_image_count(caps(c.min, c.max)), c.want) << c.min << "/" << c.max;
}

TEST(VkSwapchainMath, ExtentTakesTheSurfacesOwnWhenItHasOne) {
  VkSurfaceCapabilitiesKHR c = caps(2, 0);
  // Any size other than the special value is binding, so the 1000 asked for below gives way to
  // 990.
  c.currentExtent = {990, 700};
  const VkExtent2D e = context::choose_extent(c, 1000, 700, VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR);
  EXPECT_EQ(e.width, 990u);
  EXPECT_EQ(e.height, 700u);
}

TEST(VkSwapchainMath, ExtentSwapsUnderAQuarterTurnAndClamps) {
  struct Case {
    std::uint32_t transform, w, h, want_w, want_h;
  } cases[] = {
      {VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR, 1000, 700, 1000, 700},
      {VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR, 1000, 700, 700, 1000},
      {VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR, 1000, 700, 700, 1000},
      {VK_SURFACE_TRANSFORM_ROTATE_180_BIT_KHR, 1000, 700, 1000, 700},
      {VK_SURFACE_TRANSFORM_HORIZONTAL_MIRROR_ROTATE_90_BIT_KHR, 1000, 700, 1000, 700},
      {VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR, 9000, 0, 4096, 1},
  };
  // Only the plain turns by 90 and 270 degrees swap the sides; the mirrored quarter turn keeps
  // them. The last case clamps both ways: 9000 comes down to 4096 and 0 goes up to 1.
  for (const Case& c : cases) {
    const VkExtent2D e = context::choose_extent(caps(2, 0), c.w, c.h, c.transform);
    EXPECT_EQ(e.width, c.want_w) << c.transform;
    EXPECT_EQ(e.height, c.want_h) << c.transform;
  }
}

TEST(VkSwapchainMath, TransformPrefersIdentity) {
  VkSurfaceCapabilitiesKHR c = caps(2, 0);
  // The surface is currently turned, yet identity wins because it is supported. Without it, the
  // current transform is taken.
  c.supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR | VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
  c.currentTransform = VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
  EXPECT_EQ(context::choose_transform(c), VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR);
  c.supportedTransforms = VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
  EXPECT_EQ(context::choose_transform(c), VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR);
  // A half turn doesn't count as rotated, because width and height keep their places.
  EXPECT_TRUE(context::is_rotated(VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR));
  EXPECT_FALSE(context::is_rotated(VK_SURFACE_TRANSFORM_ROTATE_180_BIT_KHR));
}

TEST(VkSwapchainMath, CompositeAlphaOpaqueElseInheritPreThenPost) {
  struct Case {
    VkCompositeAlphaFlagsKHR supported;
    VkCompositeAlphaFlagBitsKHR want;
  } cases[] = {
      {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR | VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR, VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR},
      {VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR | VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
       VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR},
      {VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR | VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR,
       VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR},
      {VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR},
  };
  for (const Case& c : cases) {
    VkSurfaceCapabilitiesKHR k = caps(2, 0);
    // `caps` leaves this mask at zero, so each case has to fill it in. The choice follows a fixed
    // order of preference and not the order of the bits in the mask.
    k.supportedCompositeAlpha = c.supported;
    EXPECT_EQ(context::choose_composite_alpha(k), c.want) << c.supported;
  }
}

TEST(VkSwapchainMath, FormatPrefersUnormSrgbElseTheFirstPair) {
  // The wanted pair comes second, so the whole list has to be searched before the first entry is
  // used as a fallback.
  const VkSurfaceFormatKHR with[] = {{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
                                     {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
  EXPECT_EQ(context::choose_format(with).format, VK_FORMAT_B8G8R8A8_UNORM);
  // The second entry has the preferred format but another colour space. Format and colour space
  // must match together, so this isn't a hit and the first pair is taken whole.
  const VkSurfaceFormatKHR without[] = {{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT},
                                        {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT}};
  const VkSurfaceFormatKHR f = context::choose_format(without);
  EXPECT_EQ(f.format, VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(f.colorSpace, VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT);
}

// Each test gets a fresh fake driver. `d` refers into `fake` and must be declared after it,
// because members are initialised in the order of declaration.
class VkContext : public ::testing::Test {
 protected:
  vkfake::Scope fake;
  vkfake::Driver& d = fake.d;

  // The result owns the context, so teardown runs when it goes out of scope. Tests that look at
  // teardown put it in an inner block for that reason.
  vk::Result<std::unique_ptr<VulkanContext>> make(std::uint32_t w = 640, std::uint32_t h = 480) {
    return VulkanContext::create(vkfake::entry(), vkfake::window(w, h));
  }
  // Holds only once the context is gone or its creation has failed; a live context still owns its
  // objects.
  void expect_all_released() { EXPECT_TRUE(vkfake::all_released(d)); }
};

TEST_F(VkContext, CreatesEverythingAndTearsItDownInOrder) {
  {
    auto c = make();
    ASSERT_TRUE(c) << c.error();
    VulkanContext& ctx = **c;
    EXPECT_EQ(ctx.images.size(), 3u);  // min 2 + 1, no maximum
    EXPECT_EQ(ctx.image_views.size(), 3u);
    EXPECT_EQ(ctx.render_finished.size(), 3u);
    EXPECT_EQ(ctx.format, VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(ctx.extent.width, 640u);
    EXPECT_EQ(ctx.max_image_dimension, 16384u);
    // FIFO is the one present mode that Vulkan requires wherever presenting is supported, so no
    // fallback is needed.
    EXPECT_EQ(d.swapchain_info.presentMode, VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_EQ(d.swapchain_info.compositeAlpha, VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
    EXPECT_EQ(d.swapchain_info.imageColorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
    EXPECT_EQ(d.swapchain_info.oldSwapchain, VK_NULL_HANDLE);
    // Drops the calls made during creation, so the log below holds teardown alone.
    d.calls.clear();
  }
  std::vector<std::string> order;
  // Folds repeats that follow each other, so the expected order doesn't depend on the number of
  // images. A call that came back later would still show up twice.
  for (const std::string& c : d.calls)
    if (order.empty() || order.back() != c) order.push_back(c);
  // The wait comes first because the device may still be using these objects. After that, children
  // go before parents: views before their swapchain, the swapchain before its surface, and the
  // device and surface before the instance.
  EXPECT_THAT(order, ElementsAre("vkDeviceWaitIdle", "vkDestroySemaphore", "vkDestroyFence",
                                 "vkDestroyCommandPool", "vkDestroyImageView", "vkDestroySwapchainKHR",
                                 "vkDestroySurfaceKHR", "vkDestroyDevice", "vkDestroyInstance"));
  EXPECT_EQ(d.count("vkDestroySemaphore"), 4u);  // image_available and one per image
  expect_all_released();
}

TEST_F(VkContext, InstanceExtensionsFollowWhatTheLoaderLists) {
  {
    auto c = make();
    ASSERT_TRUE(c) << c.error();
    EXPECT_THAT(d.enabled_instance_extensions, ElementsAre("VK_KHR_xlib_surface", "VK_KHR_surface"));
    // No portability flag may be set when the loader doesn't list the extension that defines it.
    EXPECT_EQ(d.instance_flags, 0u);
    EXPECT_THAT(d.enabled_device_extensions, ElementsAre("VK_KHR_swapchain"));
  }
  // The fake outlives the first context, so the second one is created against the same driver with
  // longer lists.
  d.instance_extensions.push_back("VK_KHR_portability_enumeration");
  d.instance_extensions.push_back("VK_KHR_get_physical_device_properties2");
  d.devices[0].extensions.push_back("VK_KHR_portability_subset");
  {
    auto c = make();
    ASSERT_TRUE(c) << c.error();
    EXPECT_THAT(d.enabled_instance_extensions,
                ElementsAre("VK_KHR_xlib_surface", "VK_KHR_surface", "VK_KHR_portability_enumeration",
                            "VK_KHR_get_physical_device_properties2"));
    // Without this flag the loader leaves out drivers that implement only part of Vulkan, and the
    // flag is valid only with the enumeration extension enabled.
    EXPECT_EQ(d.instance_flags, VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR);
    // A device that lists the portability subset must have it enabled, so it is added only when
    // listed.
    EXPECT_THAT(d.enabled_device_extensions, ElementsAre("VK_KHR_swapchain", "VK_KHR_portability_subset"));
  }
  expect_all_released();
}

TEST_F(VkContext, TakesTheFirstDeviceWithAPresentingGraphicsFamily) {
  // Each family is its queue flags and whether it can present. This device can present but has no
  // graphics queue, so it must be passed over.
  vkfake::PhysicalDevice compute_only;
  compute_only.families = {{VK_QUEUE_COMPUTE_BIT, true}};
  vkfake::PhysicalDevice second_family;
  // The first family can draw but not present, so the search has to go on within the same device.
  second_family.families = {{VK_QUEUE_GRAPHICS_BIT, false}, {VK_QUEUE_GRAPHICS_BIT, true}};
  d.devices = {compute_only, second_family, vkfake::PhysicalDevice{}};
  auto c = make();
  ASSERT_TRUE(c) << c.error();
  // Both indices are 1, for different reasons: device 0 has no graphics queue, and family 0 of
  // device 1 can't present. The third device is not chosen, because the first match wins.
  EXPECT_EQ(vkfake::device_index((*c)->physical_device), 1u);
  EXPECT_EQ((*c)->queue_family, 1u);
}

TEST_F(VkContext, FailingSupportQueryOnlySkipsThatFamily) {
  d.devices[0].families = {{VK_QUEUE_GRAPHICS_BIT, true}, {VK_QUEUE_GRAPHICS_BIT, true}};
  // The failure hits one call only, the query for family 0. Family 1 is then asked as usual and
  // chosen, so one failed query ends neither the search nor the creation.
  d.fail("vkGetPhysicalDeviceSurfaceSupportKHR", VK_ERROR_SURFACE_LOST_KHR);
  auto c = make();
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ((*c)->queue_family, 1u);
}

TEST_F(VkContext, NoPresentingFamilyAnywhere) {
  d.devices = {vkfake::PhysicalDevice{}, vkfake::PhysicalDevice{}};
  for (auto& dev : d.devices) dev.families = {{VK_QUEUE_GRAPHICS_BIT, false}};
  auto c = make();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "Could not find suitable physical device");
  // Asking about presenting needs a surface, so by this point an instance and a surface exist and
  // must both be released.
  expect_all_released();
}

TEST_F(VkContext, EmptyFormatListIsAnError) {
  // No call is told to fail here; a list without entries is itself treated as an error, since
  // there would be no first pair to fall back on.
  d.formats.clear();
  auto c = make();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "Failed to get surface formats: ERROR_FORMAT_NOT_SUPPORTED");
  expect_all_released();
}

// Every step that can fail fails once: the text names it and nothing is left.
TEST_F(VkContext, AFailingStepReleasesEverythingMadeBeforeIt) {
  // The cases follow the order of creation, so each one leaves more behind to clean up than those
  // before it. Where `after` is 2, two objects of the same kind already exist when the third
  // fails, which tests the release of a half-filled list.
  struct Case {
    const char* fn;
    std::size_t after;  // calls that succeed first
    VkResult r;
    const char* text;
  } cases[] = {
      {"vkCreateInstance", 0, VK_ERROR_INCOMPATIBLE_DRIVER, "Failed to create instance: ERROR_INCOMPATIBLE_DRIVER"},
      {"vkCreateXlibSurfaceKHR", 0, VK_ERROR_OUT_OF_HOST_MEMORY,
       "failed to create surface: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkEnumeratePhysicalDevices", 0, VK_ERROR_INITIALIZATION_FAILED,
       "Failed to enumerate physical devices: ERROR_INITIALIZATION_FAILED"},
      {"vkCreateDevice", 0, VK_ERROR_DEVICE_LOST, "Failed to create logical device: ERROR_DEVICE_LOST"},
      {"vkGetPhysicalDeviceSurfaceCapabilitiesKHR", 0, VK_ERROR_SURFACE_LOST_KHR,
       "Failed to get surface capabilities: ERROR_SURFACE_LOST_KHR"},
      {"vkCreateSwapchainKHR", 0, VK_ERROR_NATIVE_WINDOW_IN_USE_KHR,
       "Failed to create swapchain: ERROR_NATIVE_WINDOW_IN_USE_KHR"},
      {"vkGetSwapchainImagesKHR", 0, VK_ERROR_OUT_OF_HOST_MEMORY,
       "Failed to get swapchain images: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkCreateImageView", 2, VK_ERROR_OUT_OF_HOST_MEMORY, "Failed to create image view: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkCreateCommandPool", 0, VK_ERROR_OUT_OF_HOST_MEMORY,
       "Failed to create command pool: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkAllocateCommandBuffers", 0, VK_ERROR_OUT_OF_DEVICE_MEMORY,
       "Failed to allocate command buffers: ERROR_OUT_OF_DEVICE_MEMORY"},
      {"vkCreateSemaphore", 0, VK_ERROR_OUT_OF_HOST_MEMORY, "Failed to create semaphore: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkCreateSemaphore", 2, VK_ERROR_OUT_OF_HOST_MEMORY, "Failed to create semaphore: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkCreateFence", 0, VK_ERROR_OUT_OF_HOST_MEMORY, "Failed to create fence: ERROR_OUT_OF_HOST_MEMORY"},
  };
  for (const Case& c : cases) {
    // A driver of its own for each case, so neither a planned failure nor a leaked object carries
    // over to the next one.
    vkfake::Scope local;
    local.d.fail(c.fn, c.r, c.after);
    auto ctx = VulkanContext::create(vkfake::entry(), vkfake::window());
    ASSERT_FALSE(ctx) << c.fn;
    // The text joins the step's own wording and the result name, so a changed message in the
    // context has to be changed here too.
    EXPECT_EQ(ctx.error(), c.text);
    EXPECT_TRUE(vkfake::all_released(local.d)) << c.fn;
  }
}

TEST_F(VkContext, WindowWithoutHandles) {
  context::WindowSource w = vkfake::window();
  // The window's own error text must come through unchanged, with nothing put in front of it.
  w.handles = [] { return vk::Result<surface::Handles>(tarn::err(std::string("Failed to get window handle: x"))); };
  auto c = VulkanContext::create(vkfake::entry(), w);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "Failed to get window handle: x");
  w = vkfake::window();
  // The kinds keep their defaults and only the name is set; the message uses that one name for
  // both the display and the window.
  w.handles = [] {
    surface::Handles h;
    h.other_name = "cocoa";
    return vk::Result<surface::Handles>(h);
  };
  c = VulkanContext::create(vkfake::entry(), w);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "unsupported display/window handle pair: cocoa / cocoa");
  // The kinds match and are supported, but the display itself is not filled in. That has to be
  // caught as an error of its own.
  w.handles = [] {
    surface::Handles h;
    h.display_kind = h.window_kind = surface::Kind::Xlib;
    return vk::Result<surface::Handles>(h);
  };
  c = VulkanContext::create(vkfake::entry(), w);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "xlib display handle without a display");
  expect_all_released();
}

TEST_F(VkContext, RecreationRetiresTheOldSwapchain) {
  auto c = make();
  ASSERT_TRUE(c);
  VulkanContext& ctx = **c;
  const VkSwapchainKHR old = ctx.swapchain;
  // The surface now has a fixed size, and its minimum of 3 with no maximum leads to 3 + 1 = 4
  // images, so every per-image list must change its length.
  d.caps.currentExtent = {800, 600};
  d.caps.minImageCount = 3;
  auto r = ctx.recreate_swapchain(800, 600);
  ASSERT_TRUE(r) << r.error();
  // The result has two levels: an error if a step failed, otherwise a bool that tells whether
  // there is a swapchain now.
  EXPECT_TRUE(*r);
  // The old swapchain is handed to the create call, so it must still be alive then and may be
  // destroyed only afterwards.
  EXPECT_EQ(d.swapchain_info.oldSwapchain, old);
  EXPECT_NE(ctx.swapchain, old);
  EXPECT_FALSE(d.live.count(vkfake::id_of(old)));
  EXPECT_EQ(ctx.extent.width, 800u);
  EXPECT_EQ(ctx.images.size(), 4u);
  EXPECT_EQ(ctx.image_views.size(), 4u);
  EXPECT_EQ(ctx.render_finished.size(), 4u);
  EXPECT_EQ(d.live_count("image view"), 4u);
  // One for each of the 4 images plus image_available. The 3 semaphores of the old images must be
  // gone.
  EXPECT_EQ(d.live_count("semaphore"), 5u);
}

TEST_F(VkContext, FailedRecreationKeepsTheOldSwapchainAndViews) {
  auto c = make();
  ASSERT_TRUE(c);
  VulkanContext& ctx = **c;
  const VkSwapchainKHR old = ctx.swapchain;
  const std::vector<VkImageView> views = ctx.image_views;
  // With `after` at 1, the first new view or semaphore is made and the second fails, so a
  // half-built set has to be undone while the old one stays.
  struct Case {
    const char* fn;
    std::size_t after;
    const char* text;
  } cases[] = {
      {"vkDeviceWaitIdle", 0, "Failed waiting for device idle: ERROR_DEVICE_LOST"},
      {"vkCreateSwapchainKHR", 0, "Failed to create swapchain: ERROR_DEVICE_LOST"},
      {"vkCreateImageView", 1, "Failed to create image view: ERROR_DEVICE_LOST"},
      {"vkCreateSemaphore", 1, "Failed to create semaphore: ERROR_DEVICE_LOST"},
  };
  // All cases run on the same context, so each one also shows that the failure before it left a
  // context that can try again.
  for (const Case& k : cases) {
    d.fail(k.fn, VK_ERROR_DEVICE_LOST, k.after);
    auto r = ctx.recreate_swapchain(800, 600);
    ASSERT_FALSE(r) << k.fn;
    EXPECT_EQ(r.error(), k.text);
    // New objects may replace the members only after every step has succeeded; otherwise the
    // context would hold a mix of old and new.
    EXPECT_EQ(ctx.swapchain, old) << k.fn;
    EXPECT_EQ(ctx.image_views, views) << k.fn;
    EXPECT_EQ(ctx.render_finished.size(), ctx.images.size()) << k.fn;
    // Only the retired swapchain's own objects are alive: nothing new leaked.
    EXPECT_EQ(d.live_count("swapchain"), 1u) << k.fn;
    EXPECT_EQ(d.live_count("image view"), 3u) << k.fn;
    // Three for the old images plus image_available.
    EXPECT_EQ(d.live_count("semaphore"), 4u) << k.fn;
  }
}

TEST_F(VkContext, NoSwapchainWhileTheSurfaceHasNoArea) {
  // A window can have no area, for instance while minimised, and Vulkan allows no swapchain of
  // size zero. Creation must still succeed, with the swapchain left out.
  d.caps.currentExtent = {0, 0};
  {
    auto c = make();
    ASSERT_TRUE(c) << c.error();
    VulkanContext& ctx = **c;
    EXPECT_EQ(ctx.swapchain, VK_NULL_HANDLE);
    EXPECT_TRUE(ctx.images.empty());
    EXPECT_EQ(ctx.format, VK_FORMAT_B8G8R8A8_UNORM);  // known all the same
    EXPECT_EQ(d.count("vkCreateSwapchainKHR"), 0u);
    auto r = ctx.recreate_swapchain(640, 480);
    ASSERT_TRUE(r);
    // False without an error means that there is nothing to draw to yet and the caller may try
    // again later.
    EXPECT_FALSE(*r);
    d.caps.currentExtent = {640, 480};
    // The surface has an area now, so the same call builds the swapchain, its images and their
    // semaphores from nothing, with no old swapchain to hand over.
    r = ctx.recreate_swapchain(640, 480);
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
    EXPECT_EQ(ctx.images.size(), 3u);
    EXPECT_EQ(ctx.render_finished.size(), 3u);
  }
  expect_all_released();
}

TEST_F(VkContext, ALostSurfaceIsMadeAgainFromTheSameWindow) {
  auto c = make();
  ASSERT_TRUE(c);
  VulkanContext& ctx = **c;
  const VkSurfaceKHR first = ctx.surface;
  // A swapchain belongs to its surface, so both are destroyed and made again, along with the
  // views.
  auto r = ctx.recreate_surface(640, 480);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_NE(ctx.surface, first);
  // Two made and one alive: the first surface was destroyed, not just replaced.
  EXPECT_EQ(d.surfaces_made, 2u);
  EXPECT_EQ(d.live_count("surface"), 1u);
  EXPECT_EQ(d.live_count("swapchain"), 1u);
  EXPECT_EQ(d.swapchain_info.oldSwapchain, VK_NULL_HANDLE);  // the lost one was destroyed first
  EXPECT_EQ(ctx.image_views.size(), 3u);

  // The old surface and swapchain are already destroyed when the new surface fails, so there is
  // nothing to go back to. The handle must be null, or teardown at the end of the test would
  // destroy the old surface a second time.
  d.fail("vkCreateXlibSurfaceKHR", VK_ERROR_OUT_OF_HOST_MEMORY);
  r = ctx.recreate_surface(640, 480);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to create surface: ERROR_OUT_OF_HOST_MEMORY");
  EXPECT_EQ(ctx.surface, VK_NULL_HANDLE);
  EXPECT_EQ(d.live_count("surface"), 0u);
  EXPECT_EQ(d.live_count("swapchain"), 0u);
}

TEST(VkResultNames, NamesWithoutPrefix) {
  EXPECT_EQ(vk::result_name(VK_ERROR_SURFACE_LOST_KHR), "ERROR_SURFACE_LOST_KHR");
  EXPECT_EQ(vk::result_name(VK_SUBOPTIMAL_KHR), "SUBOPTIMAL_KHR");
  EXPECT_EQ(vk::result_name(VK_SUCCESS), "SUCCESS");
  // A value without a known name is shown as its number, so an error text always says something
  // useful.
  EXPECT_EQ(vk::result_name(static_cast<VkResult>(-12345)), "VkResult(-12345)");
}

TEST(VkLoader, NoLibraryGivesTheFirstReasonAndTheHint) {
  // The names are tried in this order, and neither can be loaded.
  vk::set_library_names({"libtarn-no-such-vulkan.so.1", "/nonexistent/libvulkan.so"});
  auto lib = vk::load_library();
  // Emptied before the ASSERT, which leaves the test on failure and would otherwise keep these
  // names in place for later tests.
  vk::set_library_names({});
  ASSERT_FALSE(lib);
  EXPECT_THAT(lib.error(), ::testing::StartsWith("Failed to load Vulkan: libtarn-no-such-vulkan.so.1"));
  EXPECT_THAT(lib.error(), ::testing::EndsWith(
                               "\nLinux needs a Vulkan loader and driver: apt install libvulkan1 "
                               "mesa-vulkan-drivers"));
  // Only the reason for the first name is reported; the second failure is dropped.
  EXPECT_THAT(lib.error(), ::testing::Not(HasSubstr("nonexistent")));
}

TEST(VkLoader, ALibraryWithoutTheEntryPointCountsAsNotLoaded) {
  // The C maths library can be opened but doesn't export the Vulkan entry point. Opening a library
  // is therefore not enough: the symbol must be found before it counts as loaded.
  vk::set_library_names({"libm.so.6"});
  auto lib = vk::load_library();
  vk::set_library_names({});
  ASSERT_FALSE(lib);
  EXPECT_THAT(lib.error(), HasSubstr("libm.so.6: vkGetInstanceProcAddr not found"));
}

}  // namespace
