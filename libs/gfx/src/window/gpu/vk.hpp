#pragma once
// The Vulkan binding: the loader library opened at run time and our own table
// of every Vulkan command the renderer calls. Nothing links against
// libvulkan; each command is looked up through vkGetInstanceProcAddr (and
// vkGetDeviceProcAddr for device commands), so tests can hand in a table of
// fakes instead. Private to the GPU renderer: keep <vulkan/vulkan.h> out of
// the public headers.
#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan_core.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tarn/result.hpp>

namespace gfx::window::gpu::vk {

template <class T>
using Result = tarn::Result<T, std::string>;

// Commands looked up with a null instance.
#define TARN_VK_GLOBAL_FNS(X)             \
  X(vkCreateInstance)                     \
  X(vkEnumerateInstanceExtensionProperties)

// Commands of the instance, VK_KHR_surface included.
#define TARN_VK_INSTANCE_FNS(X)                 \
  X(vkDestroyInstance)                          \
  X(vkEnumeratePhysicalDevices)                 \
  X(vkGetPhysicalDeviceProperties)              \
  X(vkGetPhysicalDeviceQueueFamilyProperties)   \
  X(vkGetPhysicalDeviceMemoryProperties)        \
  X(vkEnumerateDeviceExtensionProperties)       \
  X(vkCreateDevice)                             \
  X(vkGetDeviceProcAddr)                        \
  X(vkDestroySurfaceKHR)                        \
  X(vkGetPhysicalDeviceSurfaceSupportKHR)       \
  X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)  \
  X(vkGetPhysicalDeviceSurfaceFormatsKHR)

// Commands of the device, VK_KHR_swapchain included.
#define TARN_VK_DEVICE_FNS(X)         \
  X(vkDestroyDevice)                  \
  X(vkGetDeviceQueue)                 \
  X(vkDeviceWaitIdle)                 \
  X(vkCreateSwapchainKHR)             \
  X(vkDestroySwapchainKHR)            \
  X(vkGetSwapchainImagesKHR)          \
  X(vkAcquireNextImageKHR)            \
  X(vkQueuePresentKHR)                \
  X(vkCreateImageView)                \
  X(vkDestroyImageView)               \
  X(vkCreateCommandPool)              \
  X(vkDestroyCommandPool)             \
  X(vkAllocateCommandBuffers)         \
  X(vkFreeCommandBuffers)             \
  X(vkCreateSemaphore)                \
  X(vkDestroySemaphore)               \
  X(vkCreateFence)                    \
  X(vkDestroyFence)                   \
  X(vkWaitForFences)                  \
  X(vkResetFences)                    \
  X(vkCreateRenderPass)               \
  X(vkDestroyRenderPass)              \
  X(vkCreateDescriptorSetLayout)      \
  X(vkDestroyDescriptorSetLayout)     \
  X(vkCreatePipelineLayout)           \
  X(vkDestroyPipelineLayout)          \
  X(vkCreateShaderModule)             \
  X(vkDestroyShaderModule)            \
  X(vkCreateGraphicsPipelines)        \
  X(vkDestroyPipeline)                \
  X(vkCreateFramebuffer)              \
  X(vkDestroyFramebuffer)             \
  X(vkCreateDescriptorPool)           \
  X(vkDestroyDescriptorPool)          \
  X(vkAllocateDescriptorSets)         \
  X(vkUpdateDescriptorSets)           \
  X(vkCreateBuffer)                   \
  X(vkDestroyBuffer)                  \
  X(vkGetBufferMemoryRequirements)    \
  X(vkBindBufferMemory)               \
  X(vkCreateImage)                    \
  X(vkDestroyImage)                   \
  X(vkGetImageMemoryRequirements)     \
  X(vkBindImageMemory)                \
  X(vkAllocateMemory)                 \
  X(vkFreeMemory)                     \
  X(vkMapMemory)                      \
  X(vkUnmapMemory)                    \
  X(vkCreateSampler)                  \
  X(vkDestroySampler)                 \
  X(vkBeginCommandBuffer)             \
  X(vkEndCommandBuffer)               \
  X(vkResetCommandBuffer)             \
  X(vkQueueSubmit)                    \
  X(vkQueueWaitIdle)                  \
  X(vkCmdPipelineBarrier)             \
  X(vkCmdCopyBufferToImage)           \
  X(vkCmdBeginRenderPass)             \
  X(vkCmdEndRenderPass)               \
  X(vkCmdBindPipeline)                \
  X(vkCmdBindDescriptorSets)          \
  X(vkCmdSetViewport)                 \
  X(vkCmdSetScissor)                  \
  X(vkCmdBindVertexBuffers)           \
  X(vkCmdBindIndexBuffer)             \
  X(vkCmdDrawIndexed)

// The command table. Filled in three steps as the objects come to exist:
// the entry point, then the global, instance and device commands.
struct Fns {
  PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
#define TARN_VK_FIELD(name) PFN_##name name = nullptr;
  TARN_VK_GLOBAL_FNS(TARN_VK_FIELD)
  TARN_VK_INSTANCE_FNS(TARN_VK_FIELD)
  TARN_VK_DEVICE_FNS(TARN_VK_FIELD)
#undef TARN_VK_FIELD
};

// Each returns the name of the first command that could not be found, or
// nothing when all were.
std::string load_global(Fns& fns);
std::string load_instance(Fns& fns, VkInstance instance);
std::string load_device(Fns& fns, VkDevice device);

// The name of a result as in the Vulkan specification without "VK_", e.g.
// "ERROR_SURFACE_LOST_KHR"; a code without a name gives "VkResult(<number>)".
std::string result_name(VkResult r);
// "<what>: <result name>", the form of every Vulkan failure text.
std::string failed(std::string_view what, VkResult r);

// Creates `count` objects with make(i, &handle). A failure destroys those
// made before it and gives "<what>: <result name>".
template <class H, class Make, class Destroy>
Result<std::vector<H>> create_each(std::size_t count, std::string_view what, Make&& make,
                                   Destroy&& destroy) {
  std::vector<H> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    H h = VK_NULL_HANDLE;
    if (VkResult r = make(i, &h); r != VK_SUCCESS) {
      for (H o : out) destroy(o);
      return tarn::err(failed(what, r));
    }
    out.push_back(h);
  }
  return out;
}

// The loader library, closed when the last reference goes.
class Library {
 public:
  Library(void* handle, PFN_vkGetInstanceProcAddr gipa) : handle_(handle), gipa_(gipa) {}
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  PFN_vkGetInstanceProcAddr entry() const { return gipa_; }

 private:
  void* handle_;
  PFN_vkGetInstanceProcAddr gipa_;
};

// The names tried in order: "libvulkan.so.1", then "libvulkan.so".
std::vector<std::string> library_names();
// Replaces the names tried (tests point them at files that do not exist);
// an empty list restores the defaults.
void set_library_names(std::vector<std::string> names);

// Opens the first library of `library_names()` that loads and has
// vkGetInstanceProcAddr. The error is "Failed to load Vulkan: " with the
// reason of the first attempt, and the hint for Linux on a second line.
Result<std::shared_ptr<Library>> load_library();

// What the Vulkan objects need to come to life: the entry point, and the
// library that must stay loaded while they live (none for a fake table).
struct Entry {
  std::shared_ptr<Library> library;
  PFN_vkGetInstanceProcAddr gipa = nullptr;
};

}  // namespace gfx::window::gpu::vk
