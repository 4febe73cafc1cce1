/*
 * Sets up Vulkan for one window, from the loader's commands through instance, surface, device and
 * swapchain to the objects that pace a frame, and rebuilds the swapchain or the surface later. The
 * free functions at the top turn surface capabilities into swapchain settings;
 * create_swapchain_impl() feeds them and hands back loose parts, which init() or
 * recreate_swapchain() then moves into the members. Members that hold a handle are null until the
 * object exists, and the destructor relies on that to release a half-built context. Paths that
 * destroy objects wait for the device to go idle first.
 */
#include "window/gpu/context.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

namespace gfx::window::gpu::context {

namespace {

// The usual two-call enumeration, repeated while the list keeps growing.
template <class T, class F>
VkResult enumerate(std::vector<T>& out, F&& call) {
  // The list can grow between the two calls: if the first says 3 and a fourth entry then appears,
  // the second fills 3 and returns VK_INCOMPLETE, and the loop starts again with a count of 4.
  for (;;) {
    std::uint32_t n = 0;
    VkResult r = call(&n, nullptr);
    if (r != VK_SUCCESS && r != VK_INCOMPLETE) return r;
    out.assign(n, T{});
    // Stops here because data() of an empty vector may be null, and a null array would turn the
    // second call into another count query.
    if (n == 0) return VK_SUCCESS;
    r = call(&n, out.data());
    if (r == VK_INCOMPLETE) continue;
    // The second call may write fewer entries than the first announced; this cuts off the zeroed
    // tail.
    out.resize(n);
    return r;
  }
}

bool listed(const std::vector<VkExtensionProperties>& list, const char* name) {
  return std::any_of(list.begin(), list.end(),
                     [&](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
}

constexpr std::uint32_t ROTATED = VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR |
                                  VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR;

}  // namespace

VkSurfaceFormatKHR choose_format(std::span<const VkSurfaceFormatKHR> formats) {
  for (const VkSurfaceFormatKHR& f : formats)
    if (f.format == VK_FORMAT_B8G8R8A8_UNORM && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
      return f;
  // front() on an empty list is undefined, so create_swapchain_impl() turns an empty list into an
  // error before it calls here.
  return formats.front();
}

std::uint32_t choose_transform(const VkSurfaceCapabilitiesKHR& caps) {
  // With identity the presentation engine does any turning itself and images are drawn upright.
  // With another transform the drawing has to arrive already turned, which is why the chosen value
  // is kept in SwapchainParts.
  if (caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR)
    return VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  return caps.currentTransform;
}

bool is_rotated(std::uint32_t transform) { return (transform & ROTATED) != 0; }

VkExtent2D choose_extent(const VkSurfaceCapabilitiesKHR& caps, std::uint32_t width,
                         std::uint32_t height, std::uint32_t transform) {
  // A width of 0xFFFFFFFF is Vulkan's sign that the swapchain decides the surface's size. Any
  // other value is taken as it stands, without swap or clamp, so a 0 × 0 surface comes out as 0 ×
  // 0 and create_swapchain_impl() makes no swapchain.
  if (caps.currentExtent.width != 0xFFFFFFFFu) return caps.currentExtent;
  // A wanted 1080 × 1920 under a quarter turn becomes 1920 × 1080 before clamping, so the limits
  // are applied to the sides as the images will have them.
  if (is_rotated(transform)) std::swap(width, height);
  // std::clamp would assert on a surface whose minimum lies above its maximum.
  auto clamp = [](std::uint32_t v, std::uint32_t lo, std::uint32_t hi) {
    // The maximum wins when the limits cross: v = 4, lo = 5, hi = 3 gives max 5, then min 3.
    return std::min(std::max(v, lo), hi);
  };
  return {clamp(width, caps.minImageExtent.width, caps.maxImageExtent.width),
          clamp(height, caps.minImageExtent.height, caps.maxImageExtent.height)};
}

std::uint32_t choose_image_count(const VkSurfaceCapabilitiesKHR& caps) {
  // The spare image lets the next frame start while the presentation engine holds on to the
  // minimum. A maxImageCount of 0 means no limit: minimum 2 with maximum 0 or 3 gives 3, and
  // minimum 2 with maximum 2 stays at 2.
  std::uint32_t n = caps.minImageCount + 1;
  if (caps.maxImageCount != 0 && n >= caps.maxImageCount) n = caps.maxImageCount;
  return n;
}

VkCompositeAlphaFlagBitsKHR choose_composite_alpha(const VkSurfaceCapabilitiesKHR& caps) {
  for (VkCompositeAlphaFlagBitsKHR a :
       {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR,
        VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR})
    if (caps.supportedCompositeAlpha & a) return a;
  // A surface must support one of them; opaque is the safest guess.
  return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
}

vk::Result<std::unique_ptr<VulkanContext>> VulkanContext::create(vk::Entry entry,
                                                                 WindowSource window) {
  // The object exists before any step that can fail, so an early return from init() runs the
  // destructor on whatever was made by then. The constructor is private, which rules out
  // std::make_unique.
  std::unique_ptr<VulkanContext> ctx(new VulkanContext());
  ctx->entry = std::move(entry);
  ctx->window = std::move(window);
  // Read from ctx->entry, as the parameter has been moved from. This must come before init(),
  // which starts by filling the rest of the command table.
  ctx->fns.vkGetInstanceProcAddr = ctx->entry.gipa;
  if (auto r = ctx->init(); !r) return tarn::err(std::move(r).error());  // ~VulkanContext cleans up
  return ctx;
}

// Each handle goes into its member as soon as it is made, and is set back to null when its
// creation fails, because a failed call need not leave it null. Keep to this when adding a step,
// or the destructor will leak the object or destroy a meaningless handle.
vk::Result<void> VulkanContext::init() {
  // The window's handles first: they decide the surface extension.
  auto handles = window.handles();
  if (!handles) return tarn::err(std::move(handles).error());

  // Instance.
  if (std::string missing = vk::load_global(fns); !missing.empty())
    return tarn::err(fmt::format("Failed to create instance: {} not found", missing));
  std::vector<VkExtensionProperties> available;
  if (enumerate(available, [&](std::uint32_t* n, VkExtensionProperties* p) {
        return fns.vkEnumerateInstanceExtensionProperties(nullptr, n, p);
      }) != VK_SUCCESS)
    available.clear();  // then creation tells what is missing
  std::vector<const char*> extensions;
  if (const char* platform = surface::instance_extension(handles->display_kind))
    extensions.push_back(platform);
  extensions.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
  VkInstanceCreateFlags flags = 0;
  // Loaders that know this extension hide drivers with only partial Vulkan conformance unless the
  // flag is set, and the flag is valid only with the extension enabled, so the two go together.
  if (listed(available, VK_KHR_PORTABILITY_ENUMERATION_EXTENSION_NAME)) {
    extensions.push_back(VK_KHR_PORTABILITY_ENUMERATION_EXTENSION_NAME);
    flags |= VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR;
  }
  // The instance asks for Vulkan 1.0, where this is not yet core, and VK_KHR_portability_subset,
  // which may be enabled on the device below, depends on it.
  if (listed(available, VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME))
    extensions.push_back(VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME);

  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "gfx";
  app.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
  app.pEngineName = "No Engine";
  app.engineVersion = VK_MAKE_VERSION(1, 0, 0);
  app.apiVersion = VK_MAKE_VERSION(1, 0, 0);
  VkInstanceCreateInfo ici{};
  ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  ici.flags = flags;
  ici.pApplicationInfo = &app;
  ici.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
  ici.ppEnabledExtensionNames = extensions.data();
  if (VkResult r = fns.vkCreateInstance(&ici, nullptr, &instance); r != VK_SUCCESS) {
    instance = VK_NULL_HANDLE;
    return tarn::err(vk::failed("Failed to create instance", r));
  }
  // Instance commands can be looked up only once the instance exists, and creating the surface and
  // choosing a device both need them.
  if (std::string missing = vk::load_instance(fns, instance); !missing.empty())
    return tarn::err(fmt::format("Failed to create instance: {} not found", missing));

  // Surface.
  auto s = surface::create(fns, instance, *handles);
  if (!s) return tarn::err(std::move(s).error());
  surface = *s;

  // Physical device: the first graphics family, in enumeration order, that
  // can present to the surface.
  std::vector<VkPhysicalDevice> devices;
  if (VkResult r = enumerate(devices, [&](std::uint32_t* n, VkPhysicalDevice* p) {
        return fns.vkEnumeratePhysicalDevices(instance, n, p);
      });
      r != VK_SUCCESS)
    return tarn::err(vk::failed("Failed to enumerate physical devices", r));
  bool found = false;
  for (VkPhysicalDevice pd : devices) {
    std::vector<VkQueueFamilyProperties> families;
    // This query returns nothing and cannot fail, so the lambda reports success to fit
    // enumerate().
    enumerate(families, [&](std::uint32_t* n, VkQueueFamilyProperties* p) {
      fns.vkGetPhysicalDeviceQueueFamilyProperties(pd, n, p);
      return VK_SUCCESS;
    });
    // One family must both draw and present, which is what lets the context use a single queue and
    // exclusive image sharing. If device 0 has a graphics family that cannot present and family 0
    // of device 1 can do both, the result is device 1, family 0.
    for (std::uint32_t i = 0; i < families.size() && !found; ++i) {
      if (!(families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
      VkBool32 supported = VK_FALSE;
      // A failed query counts as no support, so one faulty device does not end the search.
      if (fns.vkGetPhysicalDeviceSurfaceSupportKHR(pd, i, surface, &supported) != VK_SUCCESS ||
          !supported)
        continue;
      physical_device = pd;
      queue_family = i;
      found = true;
    }
    if (found) break;
  }
  if (!found) return tarn::err(std::string("Could not find suitable physical device"));
  VkPhysicalDeviceProperties props{};
  fns.vkGetPhysicalDeviceProperties(physical_device, &props);
  // A reported limit of 0 leaves the member's default of 4096 in place.
  if (props.limits.maxImageDimension2D != 0) max_image_dimension = props.limits.maxImageDimension2D;

  // Logical device. VK_KHR_portability_subset must be enabled where the
  // device lists it and must not be asked for where it does not.
  std::vector<VkExtensionProperties> device_exts;
  // If the listing fails, the device is asked for the swapchain extension alone, and
  // vkCreateDevice reports it if that is missing.
  if (enumerate(device_exts, [&](std::uint32_t* n, VkExtensionProperties* p) {
        return fns.vkEnumerateDeviceExtensionProperties(physical_device, nullptr, n, p);
      }) != VK_SUCCESS)
    device_exts.clear();
  std::vector<const char*> dev_extensions{VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  if (listed(device_exts, "VK_KHR_portability_subset"))
    dev_extensions.push_back("VK_KHR_portability_subset");
  // The queue info keeps a pointer to this variable, so it has to live until vkCreateDevice has
  // returned.
  float priority = 1.0f;
  VkDeviceQueueCreateInfo qci{};
  qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  qci.queueFamilyIndex = queue_family;
  qci.queueCount = 1;
  qci.pQueuePriorities = &priority;
  VkDeviceCreateInfo dci{};
  dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &qci;
  dci.enabledExtensionCount = static_cast<std::uint32_t>(dev_extensions.size());
  dci.ppEnabledExtensionNames = dev_extensions.data();
  if (VkResult r = fns.vkCreateDevice(physical_device, &dci, nullptr, &device); r != VK_SUCCESS) {
    device = VK_NULL_HANDLE;
    return tarn::err(vk::failed("Failed to create logical device", r));
  }
  if (std::string missing = vk::load_device(fns, device); !missing.empty()) {
    // Without its commands the device cannot even be destroyed through the
    // table; take the one command that does it straight from the loader.
    auto destroy = reinterpret_cast<PFN_vkDestroyDevice>(fns.vkGetDeviceProcAddr(device, "vkDestroyDevice"));
    if (destroy) destroy(device, nullptr);
    // With a null device the destructor skips its device block, which would otherwise call
    // commands that may not have been loaded.
    device = VK_NULL_HANDLE;
    return tarn::err(fmt::format("Failed to create logical device: {} not found", missing));
  }
  fns.vkGetDeviceQueue(device, queue_family, 0, &queue);

  // Swapchain and views at the window's inner size.
  Size size = window.inner_size ? window.inner_size() : Size{};
  auto parts = create_swapchain_impl(fns, surface, physical_device, device, VK_NULL_HANDLE,
                                     size.width, size.height);
  if (!parts) return tarn::err(std::move(parts).error());
  // Without an area there is no swapchain yet; the format is known all the
  // same, for the render pass.
  swapchain = parts->swapchain;
  images = std::move(parts->images);
  extent = parts->extent;
  format = parts->format;
  transform = parts->transform;
  {
    // On a surface without area the image list is empty, so no views and, further down, no
    // render_finished semaphores are needed; recreate_swapchain() makes them once there is an
    // area.
    auto views = create_image_views_impl(fns, device, images, format);
    if (!views) return tarn::err(std::move(views).error());
    image_views = std::move(*views);
  }

  // Command pool and buffer, and the pacing objects.
  VkCommandPoolCreateInfo pci{};
  pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // Lets the one command buffer be reset and recorded again on its own, without resetting the
  // whole pool.
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pci.queueFamilyIndex = queue_family;
  if (VkResult r = fns.vkCreateCommandPool(device, &pci, nullptr, &command_pool); r != VK_SUCCESS) {
    command_pool = VK_NULL_HANDLE;
    return tarn::err(vk::failed("Failed to create command pool", r));
  }
  VkCommandBufferAllocateInfo cai{};
  cai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  cai.commandPool = command_pool;
  cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  cai.commandBufferCount = 1;
  // Never freed by itself: destroying the pool frees it.
  if (VkResult r = fns.vkAllocateCommandBuffers(device, &cai, &command_buffer); r != VK_SUCCESS) {
    command_buffer = VK_NULL_HANDLE;
    return tarn::err(vk::failed("Failed to allocate command buffers", r));
  }
  VkSemaphoreCreateInfo sci{};
  sci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  if (VkResult r = fns.vkCreateSemaphore(device, &sci, nullptr, &image_available); r != VK_SUCCESS) {
    image_available = VK_NULL_HANDLE;
    return tarn::err(vk::failed("Failed to create semaphore", r));
  }
  // One per swapchain image rather than one per frame: the in_flight fence does not tell when a
  // present has finished waiting on its semaphore, but getting the same image back from an acquire
  // does.
  auto sems = create_render_finished_semaphores(fns, device, images.size());
  if (!sems) return tarn::err(std::move(sems).error());
  render_finished = std::move(*sems);
  VkFenceCreateInfo fci{};
  fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  // Created signalled, so a wait before the first submit returns at once instead of blocking for
  // work that was never sent.
  fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  if (VkResult r = fns.vkCreateFence(device, &fci, nullptr, &in_flight); r != VK_SUCCESS) {
    in_flight = VK_NULL_HANDLE;
    return tarn::err(vk::failed("Failed to create fence", r));
  }
  return {};
}

vk::Result<SwapchainParts> VulkanContext::create_swapchain_impl(
    const vk::Fns& fns, VkSurfaceKHR surface, VkPhysicalDevice physical_device, VkDevice device,
    VkSwapchainKHR old, std::uint32_t width, std::uint32_t height) {
  // Asked anew on each call, since the extent and limits change as the window is resized. The
  // function is static and touches no member, so the caller decides when to adopt the result.
  VkSurfaceCapabilitiesKHR caps{};
  if (VkResult r = fns.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical_device, surface, &caps);
      r != VK_SUCCESS)
    return tarn::err(vk::failed("Failed to get surface capabilities", r));
  std::vector<VkSurfaceFormatKHR> formats;
  if (VkResult r = enumerate(formats, [&](std::uint32_t* n, VkSurfaceFormatKHR* p) {
        return fns.vkGetPhysicalDeviceSurfaceFormatsKHR(physical_device, surface, n, p);
      });
      r != VK_SUCCESS)
    return tarn::err(vk::failed("Failed to get surface formats", r));
  // Lavapipe on a 16-bit X screen reports no format at all.
  if (formats.empty()) return tarn::err(vk::failed("Failed to get surface formats", VK_ERROR_FORMAT_NOT_SUPPORTED));
  VkSurfaceFormatKHR sf = choose_format(formats);
  std::uint32_t transform = choose_transform(caps);
  VkExtent2D extent = choose_extent(caps, width, height, transform);
  SwapchainParts parts;
  parts.extent = extent;
  parts.format = sf.format;
  parts.transform = transform;
  // A swapchain cannot have an empty image: wait until the surface has an area.
  if (extent.width == 0 || extent.height == 0) return parts;

  VkSwapchainCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  info.surface = surface;
  // This is a minimum and the driver may make more images, so views and semaphores are counted
  // from the list fetched afterwards, not from this number.
  info.minImageCount = choose_image_count(caps);
  info.imageFormat = sf.format;
  info.imageColorSpace = sf.colorSpace;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  // The images can only be drawn to as colour attachments; copying to or from them would need
  // transfer usage added here.
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = static_cast<VkSurfaceTransformFlagBitsKHR>(transform);
  info.compositeAlpha = choose_composite_alpha(caps);
  // FIFO is the one present mode Vulkan requires of every surface that can be presented to, so
  // there is no list to query and no fallback.
  info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
  info.clipped = VK_TRUE;
  // Handing over the old swapchain lets the driver reuse its resources but does not destroy it;
  // that stays with the caller, as in recreate_swapchain().
  info.oldSwapchain = old;
  if (VkResult r = fns.vkCreateSwapchainKHR(device, &info, nullptr, &parts.swapchain); r != VK_SUCCESS)
    return tarn::err(vk::failed("Failed to create swapchain", r));
  if (VkResult r = enumerate(parts.images, [&](std::uint32_t* n, VkImage* p) {
        return fns.vkGetSwapchainImagesKHR(device, parts.swapchain, n, p);
      });
      r != VK_SUCCESS) {
    // `parts` holds a bare handle that nothing else knows yet, so returning the error without this
    // would leak the swapchain.
    fns.vkDestroySwapchainKHR(device, parts.swapchain, nullptr);
    return tarn::err(vk::failed("Failed to get swapchain images", r));
  }
  return parts;
}

vk::Result<std::vector<VkImageView>> VulkanContext::create_image_views_impl(
    const vk::Fns& fns, VkDevice device, std::span<const VkImage> images, VkFormat format) {
  return vk::create_each<VkImageView>(
      images.size(), "Failed to create image view",
      [&](std::size_t i, VkImageView* view) {
        VkImageViewCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        info.image = images[i];
        info.viewType = VK_IMAGE_VIEW_TYPE_2D;
        info.format = format;
        // Mip level 0 and array layer 0, one of each, matching imageArrayLayers = 1. The component
        // mapping left at zero is the identity, so channels are not reordered.
        info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        return fns.vkCreateImageView(device, &info, nullptr, view);
      },
      [&](VkImageView v) { fns.vkDestroyImageView(device, v, nullptr); });
}

vk::Result<std::vector<VkSemaphore>> VulkanContext::create_render_finished_semaphores(
    const vk::Fns& fns, VkDevice device, std::size_t count) {
  VkSemaphoreCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  return vk::create_each<VkSemaphore>(
      count, "Failed to create semaphore",
      [&](std::size_t, VkSemaphore* s) { return fns.vkCreateSemaphore(device, &info, nullptr, s); },
      [&](VkSemaphore s) { fns.vkDestroySemaphore(device, s, nullptr); });
}

vk::Result<bool> VulkanContext::recreate_swapchain(std::uint32_t width, std::uint32_t height) {
  // The views, swapchain and semaphores replaced below may still be used by a frame on its way,
  // and destroying them is valid only once that work has ended.
  if (VkResult r = fns.vkDeviceWaitIdle(device); r != VK_SUCCESS)
    return tarn::err(vk::failed("Failed waiting for device idle", r));
  auto parts = create_swapchain_impl(fns, surface, physical_device, device, swapchain, width, height);
  if (!parts) return tarn::err(std::move(parts).error());
  // Leaves before anything is destroyed, so the members still describe the previous swapchain.
  if (parts->swapchain == VK_NULL_HANDLE) return false;
  SwapchainParts& p = *parts;
  // The new objects stay in locals until the last step that can fail is past; until then each
  // error path destroys just the new ones.
  auto views = create_image_views_impl(fns, device, p.images, p.format);
  if (!views) {
    fns.vkDestroySwapchainKHR(device, p.swapchain, nullptr);
    return tarn::err(std::move(views).error());
  }
  // The semaphores come before anything is adopted, so that a failure leaves
  // one semaphore per image of the swapchain in use.
  auto sems = create_render_finished_semaphores(fns, device, p.images.size());
  if (!sems) {
    for (VkImageView v : *views) fns.vkDestroyImageView(device, v, nullptr);
    fns.vkDestroySwapchainKHR(device, p.swapchain, nullptr);
    return tarn::err(std::move(sems).error());
  }
  // Has to run before the assignments below, as it finds the old handles in the members. When this
  // function returns true the old views are gone, and framebuffers built on them must be made
  // again.
  destroy_swapchain_objects();
  swapchain = p.swapchain;
  images = std::move(p.images);
  image_views = std::move(*views);
  format = p.format;
  extent = p.extent;
  transform = p.transform;
  // Replaced as a whole set, because the image count may differ, say from 3 to 4. They are kept
  // out of destroy_swapchain_objects(), so recreate_surface() holds on to the old set until a new
  // one exists.
  for (VkSemaphore s : render_finished) fns.vkDestroySemaphore(device, s, nullptr);
  render_finished = std::move(*sems);
  return true;
}

vk::Result<bool> VulkanContext::recreate_surface(std::uint32_t width, std::uint32_t height) {
  if (VkResult r = fns.vkDeviceWaitIdle(device); r != VK_SUCCESS)
    return tarn::err(vk::failed("Failed waiting for device idle", r));
  // Vulkan requires a surface's swapchains to be destroyed before the surface itself.
  destroy_swapchain_objects();
  if (surface != VK_NULL_HANDLE) fns.vkDestroySurfaceKHR(instance, surface, nullptr);
  // Set to null before the steps that can fail; otherwise an error return would leave the
  // destructor to destroy the same surface twice.
  surface = VK_NULL_HANDLE;
  auto handles = window.handles();
  if (!handles) return tarn::err(std::move(handles).error());
  auto s = surface::create(fns, instance, *handles);
  if (!s) return tarn::err(std::move(s).error());
  surface = *s;
  VkBool32 supported = VK_FALSE;
  // The device and queue family were chosen for the old surface and are not chosen again, so the
  // new surface must work with them. On failure it stays in the member for the destructor to
  // release.
  if (fns.vkGetPhysicalDeviceSurfaceSupportKHR(physical_device, queue_family, surface, &supported) !=
          VK_SUCCESS ||
      !supported)
    return tarn::err(std::string("Could not find suitable physical device"));
  // The swapchain member is null by now, so none is passed as the old one. False here means that
  // the new surface stands but has no area yet; recreate_swapchain() alone is then enough later.
  return recreate_swapchain(width, height);
}

// Views go before the swapchain whose images they refer to. The images are only forgotten, since
// the swapchain owns them. The members end up empty or null, so a second call does nothing; the
// device must be idle on entry.
void VulkanContext::destroy_swapchain_objects() {
  for (VkImageView v : image_views) fns.vkDestroyImageView(device, v, nullptr);
  image_views.clear();
  images.clear();
  if (swapchain != VK_NULL_HANDLE) fns.vkDestroySwapchainKHR(device, swapchain, nullptr);
  swapchain = VK_NULL_HANDLE;
}

VulkanContext::~VulkanContext() {
  if (device != VK_NULL_HANDLE) {
    // Objects still used by submitted work must not be destroyed. The result is ignored, as the
    // teardown goes on either way.
    fns.vkDeviceWaitIdle(device);
    if (image_available != VK_NULL_HANDLE) fns.vkDestroySemaphore(device, image_available, nullptr);
    for (VkSemaphore s : render_finished) fns.vkDestroySemaphore(device, s, nullptr);
    if (in_flight != VK_NULL_HANDLE) fns.vkDestroyFence(device, in_flight, nullptr);
    if (command_pool != VK_NULL_HANDLE) fns.vkDestroyCommandPool(device, command_pool, nullptr);
    destroy_swapchain_objects();
  }
  // Outside the device block because the surface belongs to the instance and may exist without a
  // device, when no suitable one was found or its creation failed.
  if (surface != VK_NULL_HANDLE) fns.vkDestroySurfaceKHR(instance, surface, nullptr);
  // Comes after everything made from the device has been destroyed, as Vulkan requires.
  if (device != VK_NULL_HANDLE) fns.vkDestroyDevice(device, nullptr);
  // The command itself is tested too: init() may have failed while loading the instance commands,
  // with the instance already made.
  if (instance != VK_NULL_HANDLE && fns.vkDestroyInstance) fns.vkDestroyInstance(instance, nullptr);
  // `entry` goes last, releasing the library.
}

}  // namespace gfx::window::gpu::context
