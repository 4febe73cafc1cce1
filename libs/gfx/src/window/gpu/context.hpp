#pragma once
// The Vulkan objects that belong to one window rather than to the drawing:
// loader, instance, surface, physical and logical device with its one queue,
// the swapchain with its images and views, one command pool and buffer, and
// the objects that pace the frames. The pipeline and the renderer resources
// live on its device; the frame loop acquires, submits and presents through it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "window/gpu/surface.hpp"
#include "window/gpu/vk.hpp"

namespace gfx::window::gpu::context {

struct Size {
  std::uint32_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// What the context needs of the window: its platform handles (asked again
// when a lost surface is made anew) and its inner size in physical pixels.
struct WindowSource {
  std::function<vk::Result<surface::Handles>()> handles;
  std::function<Size()> inner_size;
};

// The pieces of a new swapchain.
struct SwapchainParts {
  // VK_NULL_HANDLE when the surface has no area: nothing was created.
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  std::vector<VkImage> images;
  VkExtent2D extent{};
  VkFormat format = VK_FORMAT_UNDEFINED;
  std::uint32_t transform = 0;
};

// The swapchain arithmetic, apart from the calls that feed it.
// The first B8G8R8A8_UNORM / SRGB_NONLINEAR pair, else the first pair; the
// list must not be empty.
VkSurfaceFormatKHR choose_format(std::span<const VkSurfaceFormatKHR> formats);
// Identity when supported, else the current transform.
std::uint32_t choose_transform(const VkSurfaceCapabilitiesKHR& caps);
// Whether a transform turns by 90 or 270 degrees, so width and height swap.
bool is_rotated(std::uint32_t transform);
// currentExtent when the surface defines it; otherwise the wanted size,
// swapped under a quarter turn and clamped to the surface's limits.
VkExtent2D choose_extent(const VkSurfaceCapabilitiesKHR& caps, std::uint32_t width,
                         std::uint32_t height, std::uint32_t transform);
// One image more than the minimum, within the maximum when there is one.
std::uint32_t choose_image_count(const VkSurfaceCapabilitiesKHR& caps);
// Opaque when supported, else the first supported of inherit,
// pre-multiplied and post-multiplied.
VkCompositeAlphaFlagBitsKHR choose_composite_alpha(const VkSurfaceCapabilitiesKHR& caps);

class VulkanContext {
 public:
  // Every step from loading the commands to the frame objects. A failure
  // releases what was made so far, in teardown order.
  static vk::Result<std::unique_ptr<VulkanContext>> create(vk::Entry entry, WindowSource window);
  ~VulkanContext();
  VulkanContext(const VulkanContext&) = delete;
  VulkanContext& operator=(const VulkanContext&) = delete;

  // Rebuilds the swapchain at the given size. False: the surface has no area
  // now (a minimised window), nothing was changed and the caller asks again
  // later. A failure leaves the old swapchain, views and semaphores in place.
  vk::Result<bool> recreate_swapchain(std::uint32_t width, std::uint32_t height);

  // After the surface was lost: destroys the swapchain, its views and the
  // surface, then makes the surface from the window once more and a new
  // swapchain on it. The caller has destroyed the framebuffers.
  vk::Result<bool> recreate_surface(std::uint32_t width, std::uint32_t height);

  // A new swapchain (retiring `old`, when given). When the surface has no
  // area the parts hold no swapchain and no images, only the format,
  // transform and extent that were chosen.
  static vk::Result<SwapchainParts> create_swapchain_impl(
      const vk::Fns& fns, VkSurfaceKHR surface, VkPhysicalDevice physical_device, VkDevice device,
      VkSwapchainKHR old, std::uint32_t width, std::uint32_t height);
  // One colour view per image. A failure destroys the views made before it.
  static vk::Result<std::vector<VkImageView>> create_image_views_impl(
      const vk::Fns& fns, VkDevice device, std::span<const VkImage> images, VkFormat format);
  static vk::Result<std::vector<VkSemaphore>> create_render_finished_semaphores(
      const vk::Fns& fns, VkDevice device, std::size_t count);

  vk::Entry entry;
  vk::Fns fns;
  WindowSource window;
  VkInstance instance = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  std::uint32_t queue_family = 0;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;  // none while the surface has no area
  std::vector<VkImage> images;
  std::vector<VkImageView> image_views;
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkExtent2D extent{};
  std::uint32_t transform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  VkCommandPool command_pool = VK_NULL_HANDLE;
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  VkSemaphore image_available = VK_NULL_HANDLE;
  std::vector<VkSemaphore> render_finished;
  VkFence in_flight = VK_NULL_HANDLE;
  // maxImageDimension2D of the chosen device: the largest atlas texture side.
  std::uint32_t max_image_dimension = 4096;

 private:
  VulkanContext() = default;
  vk::Result<void> init();
  void destroy_swapchain_objects();
};

}  // namespace gfx::window::gpu::context
