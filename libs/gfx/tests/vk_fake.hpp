/*
 * Fake commands log their name and take their result from step, then read or change the Driver
 * that the global `driver` points to. Object creation runs create → step → make, which issues a
 * number as the handle and records it in `live`; destruction goes through kill, which removes it
 * or notes an error. The code under test enters through entry(), whose one function pointer leads
 * to lookup and its table of names. A Scope has to exist before the first command and outlast the
 * objects made under it, since it installs the Driver. Afterwards all_released judges what is left
 * in `live` and `errors`.
 */
#pragma once
// A fake Vulkan driver behind a fake vkGetInstanceProcAddr, for testing the
// renderer's Vulkan code without a GPU: it hands out distinct handles, keeps
// every live object (so a test can see that everything made was released,
// and nothing twice), logs the calls, answers the surface queries from
// fields a test sets, and returns scripted results for chosen commands.
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "window/gpu/context.hpp"
#include "window/gpu/vk.hpp"

namespace vkfake {

namespace vk = gfx::window::gpu::vk;

// One queue family. The default can both draw and present, so a test that wants separate families,
// or a device that cannot present, has to fill in `families` itself.
struct Family {
  VkQueueFlags flags = VK_QUEUE_GRAPHICS_BIT;
  bool present = true;
};

// A reported device is just its queue families and extension names; the default passes a check for
// the swapchain extension.
struct PhysicalDevice {
  std::vector<Family> families{Family{}};
  std::vector<std::string> extensions{VK_KHR_SWAPCHAIN_EXTENSION_NAME};
};

// One recorded vkCmdDrawIndexed: index count, first index, and a copy of the scissor in force at
// that moment, so later scissor changes do not alter it.
struct Draw {
  std::uint32_t count, first;
  VkRect2D scissor;
};

// All state of one fake driver: settings a test may change at any time, scripted results, and
// records of what was done. The fake commands read the settings on each call, so a changed `caps`
// shows up at the next query.
struct Driver {
  // What the driver reports.
  std::vector<std::string> instance_extensions{VK_KHR_SURFACE_EXTENSION_NAME,
                                               "VK_KHR_xlib_surface"};
  std::vector<PhysicalDevice> devices{PhysicalDevice{}};
  VkSurfaceCapabilitiesKHR caps = [] {
    VkSurfaceCapabilitiesKHR c{};
    c.minImageCount = 2;
    // In Vulkan a maximum of 0 means that the surface sets no upper limit on the number of images,
    // not that it allows none.
    c.maxImageCount = 0;
    // A fixed current extent: the surface dictates this size, whatever the window source says.
    // Tests change it to imitate a resize, a rotation or, with {0, 0}, a minimised window.
    c.currentExtent = {640, 480};
    c.minImageExtent = {1, 1};
    c.maxImageExtent = {16384, 16384};
    c.maxImageArrayLayers = 1;
    c.supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    c.currentTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    c.supportedCompositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    c.supportedUsageFlags = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    return c;
  }();
  std::vector<VkSurfaceFormatKHR> formats{{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
                                          {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
  // Reported as maxImageDimension2D; lower it before the renderer is created to test how texture
  // sizes are bounded.
  std::uint32_t max_image_dimension = 16384;

  // Results: `script[name]` is used up call by call, `always[name]` holds
  // while it is set; otherwise VK_SUCCESS.
  std::map<std::string, std::deque<VkResult>> script;
  // Looked at when the command's script is missing or used up, so a script entry wins over it.
  std::map<std::string, VkResult> always;

  // What was done.
  std::vector<std::string> calls;
  // make adds to this and kill removes from it. Physical devices, the queue and swapchain images
  // are handed out without an entry, as the caller does not destroy those.
  std::map<std::uint64_t, std::string> live;  // handle → kind
  std::vector<std::string> errors;            // unknown or twice-destroyed handles
  std::vector<std::string> enabled_instance_extensions;
  VkInstanceCreateFlags instance_flags = 0;
  std::vector<std::string> enabled_device_extensions;
  // A plain copy of the last successful create info. Pointers inside it still belong to the caller
  // and may dangle once the call is over, so read just its values.
  VkSwapchainCreateInfoKHR swapchain_info{};
  std::size_t swapchains_made = 0;
  std::size_t surfaces_made = 0;
  std::map<std::uint64_t, std::vector<VkImage>> swapchain_images;
  // Size and usage by buffer handle. Entries stay after the buffer is destroyed, so check `live`
  // before counting one as existing.
  std::map<std::uint64_t, std::pair<VkDeviceSize, VkBufferUsageFlags>> buffers;
  // The bytes behind each allocation. vkMapMemory hands out pointers into these vectors, so they
  // must not be resized while an allocation lives.
  std::map<std::uint64_t, std::vector<std::uint8_t>> memory;
  std::map<std::uint64_t, VkExtent3D> images;
  std::vector<Draw> draws;
  // The current scissor, copied into each Draw. It carries over from one command buffer to the
  // next, because nothing here resets it.
  VkRect2D scissor{};
  std::vector<std::uint32_t> descriptor_writes;  // binding numbers
  // The index the next acquire reports. It does not advance by itself; a test sets it to choose
  // the image.
  std::uint32_t next_image = 0;
  // What the last frame used: its framebuffer, the semaphore its submission
  // signalled and the one its presentation waited on, and the image shown.
  VkFramebuffer begun_framebuffer = VK_NULL_HANDLE;
  VkSemaphore submit_signal = VK_NULL_HANDLE;
  VkSemaphore present_wait = VK_NULL_HANDLE;
  std::uint32_t presented_image = 0;

  // One counter serves all kinds of object, so no two share a number. It starts above the small
  // fixed values used for physical devices (1, 2, ...) and for the queue (0x77).
  std::uint64_t next_id = 0x1000;
  std::map<std::uint64_t, std::uint64_t> parent;  // pooled object → pool

  // Counts exact names, failed calls included, since step logs before it picks the result. Adding
  // the comparison adds 1 for a match and 0 otherwise.
  std::size_t count(const std::string& name) const {
    std::size_t n = 0;
    for (const std::string& c : calls) n += c == name;
    return n;
  }
  std::size_t live_count(const std::string& kind) const {
    std::size_t n = 0;
    for (const auto& [h, k] : live) n += k == kind;
    return n;
  }
  // Lets `after` calls succeed, then makes one return `r`. With after = 2 the queue is success,
  // success, r, and the fourth call falls back to `always` or success. Counting starts now, not at
  // the driver's first call, and an earlier script for the same name is replaced.
  void fail(const std::string& name, VkResult r, std::size_t after = 0) {
    auto& q = script[name];
    q.assign(after, VK_SUCCESS);
    q.push_back(r);
  }
  // The biggest buffer made with this usage.
  VkDeviceSize buffer_size(VkBufferUsageFlags usage) const {
    VkDeviceSize s = 0;
    // Destroyed buffers are passed over, and the usage must match exactly: a buffer with an extra
    // usage bit is not found. With no match the result is 0.
    for (const auto& [h, b] : buffers)
      if (live.count(h) && b.second == usage) s = std::max(s, b.first);
    return s;
  }
};

// Null until a Scope is made; the fake commands use it without a check.
inline Driver* driver = nullptr;

// Logs the call and decides its result: the next scripted one, else the lasting one, else success.
// It has no other effect, so each command must itself hold back its work when the result is a
// failure.
inline VkResult step(const char* name) {
  driver->calls.push_back(name);
  // find rather than [], so that asking about a command does not add an empty script for it.
  auto it = driver->script.find(name);
  if (it != driver->script.end() && !it->second.empty()) {
    VkResult r = it->second.front();
    // A used-up queue stays in the map empty, which is why the test above checks for emptiness as
    // well as presence.
    it->second.pop_front();
    return r;
  }
  auto a = driver->always.find(name);
  return a != driver->always.end() ? a->second : VK_SUCCESS;
}

// Issues a handle and marks it live. A non-zero `pool` also records the owner, so that destroying
// the pool releases this object with it.
template <class H>
H make(const char* kind, std::uint64_t pool = 0) {
  const std::uint64_t id = driver->next_id++;
  driver->live[id] = kind;
  if (pool) driver->parent[id] = pool;
  return reinterpret_cast<H>(static_cast<std::uintptr_t>(id));
}

// The inverse of make's cast: turns a handle back into the number that keys the driver's maps.
template <class H>
std::uint64_t id_of(H h) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h));
}

// Releases a handle and whatever was allocated from it. A handle that is not live, such as one
// destroyed a second time, is noted in `errors` rather than stopping the test on the spot.
template <class H>
void kill(H h) {
  // Vulkan lets a null handle be destroyed or freed with no effect, so this is not an error.
  if (h == VK_NULL_HANDLE) return;
  const std::uint64_t id = id_of(h);
  if (!driver->live.erase(id)) driver->errors.push_back("unknown handle " + std::to_string(id));
  // A pool takes what was allocated from it.
  for (auto it = driver->parent.begin(); it != driver->parent.end();) {
    // If pool 0x1005 owns command buffers 0x1006 and 0x1007, destroying it takes both out of
    // `live`. Freeing one of them afterwards is then reported as an unknown handle.
    if (it->second == id) {
      driver->live.erase(it->first);
      it = driver->parent.erase(it);
    } else {
      ++it;
    }
  }
  // If the object itself came from a pool, its link goes too.
  driver->parent.erase(id);
}

// The common shape of creation: log, then make. On a scripted failure `out` is left untouched and
// nothing becomes live, so a caller that destroys it anyway shows up in `errors` unless it held
// null.
template <class H>
VkResult create(const char* name, const char* kind, H* out, std::uint64_t pool = 0) {
  VkResult r = step(name);
  if (r != VK_SUCCESS) return r;
  *out = make<H>(kind, pool);
  return VK_SUCCESS;
}

// Vulkan's two-call enumeration: with a null `out` it reports the number of items, otherwise it
// fills at most *n of them and writes back how many. With two formats and *n = 1 it copies one and
// returns VK_INCOMPLETE.
template <class T>
VkResult list(const char* name, const std::vector<T>& items, std::uint32_t* n, T* out) {
  // Both the counting and the filling call come through here, so each is logged and uses up a
  // script entry. To fail just the filling call, use fail(name, r, 1).
  VkResult r = step(name);
  if (r != VK_SUCCESS) return r;
  if (!out) {
    *n = static_cast<std::uint32_t>(items.size());
    return VK_SUCCESS;
  }
  // The smaller of the caller's room and what exists, so neither array is overrun.
  const std::uint32_t k = std::min<std::uint32_t>(*n, static_cast<std::uint32_t>(items.size()));
  for (std::uint32_t i = 0; i < k; ++i) out[i] = items[i];
  *n = k;
  return k < items.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

inline std::vector<VkExtensionProperties> props(const std::vector<std::string>& names) {
  // The elements start zeroed, and the copy below stops one byte short of the array, so even a
  // name cut for length ends in a zero.
  std::vector<VkExtensionProperties> v(names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    std::strncpy(v[i].extensionName, names[i].c_str(), VK_MAX_EXTENSION_NAME_SIZE - 1);
  return v;
}

// Undoes the numbering of vkEnumeratePhysicalDevices, where handle 1 is devices[0]. The result is
// used as an index unchecked, so pass just handles that came from there.
inline std::size_t device_index(VkPhysicalDevice pd) { return id_of(pd) - 1; }

// Shorthand for the allocator parameter that many commands take and that is ignored here.
#define CB const VkAllocationCallbacks*

// Global and instance commands.
inline VkResult fCreateInstance(const VkInstanceCreateInfo* info, CB, VkInstance* out) {
  VkResult r = step("vkCreateInstance");
  if (r != VK_SUCCESS) return r;
  // Copies the names into strings, since the caller's array need not outlive the call.
  driver->enabled_instance_extensions.assign(info->ppEnabledExtensionNames,
                                             info->ppEnabledExtensionNames + info->enabledExtensionCount);
  driver->instance_flags = info->flags;
  *out = make<VkInstance>("instance");
  return VK_SUCCESS;
}
inline VkResult fEnumerateInstanceExtensionProperties(const char*, std::uint32_t* n,
                                                      VkExtensionProperties* p) {
  return list("vkEnumerateInstanceExtensionProperties", props(driver->instance_extensions), n, p);
}
inline void fDestroyInstance(VkInstance i, CB) {
  step("vkDestroyInstance");
  kill(i);
}
inline VkResult fEnumeratePhysicalDevices(VkInstance, std::uint32_t* n, VkPhysicalDevice* p) {
  std::vector<VkPhysicalDevice> ds;
  // Handles are index + 1, because 0 would be the null handle. They are not made live: Vulkan has
  // no call that destroys a physical device.
  for (std::size_t i = 0; i < driver->devices.size(); ++i)
    ds.push_back(reinterpret_cast<VkPhysicalDevice>(static_cast<std::uintptr_t>(i + 1)));
  return list("vkEnumeratePhysicalDevices", ds, n, p);
}
inline void fGetPhysicalDeviceProperties(VkPhysicalDevice, VkPhysicalDeviceProperties* p) {
  step("vkGetPhysicalDeviceProperties");
  *p = VkPhysicalDeviceProperties{};
  // The remaining properties and limits are zero; code that begins to depend on another one needs
  // it set here.
  p->limits.maxImageDimension2D = driver->max_image_dimension;
}
inline void fGetPhysicalDeviceQueueFamilyProperties(VkPhysicalDevice pd, std::uint32_t* n,
                                                    VkQueueFamilyProperties* p) {
  std::vector<VkQueueFamilyProperties> fs;
  for (const Family& f : driver->devices[device_index(pd)].families) {
    VkQueueFamilyProperties q{};
    q.queueFlags = f.flags;
    q.queueCount = 1;
    fs.push_back(q);
  }
  // The real command returns nothing, so the result is dropped. A scripted failure would still
  // leave *n and the array unwritten.
  list("vkGetPhysicalDeviceQueueFamilyProperties", fs, n, p);
}
inline void fGetPhysicalDeviceMemoryProperties(VkPhysicalDevice, VkPhysicalDeviceMemoryProperties* p) {
  step("vkGetPhysicalDeviceMemoryProperties");
  *p = VkPhysicalDeviceMemoryProperties{};
  p->memoryTypeCount = 2;
  // Type 0 cannot be mapped and type 1 can, while the memory requirements below accept both
  // (0b11). Code that needs to write to memory thus has to look at the flags instead of taking the
  // first type allowed.
  p->memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  p->memoryTypes[1].propertyFlags =
      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  p->memoryHeapCount = 1;
}
inline VkResult fEnumerateDeviceExtensionProperties(VkPhysicalDevice pd, const char*,
                                                    std::uint32_t* n, VkExtensionProperties* p) {
  return list("vkEnumerateDeviceExtensionProperties",
              props(driver->devices[device_index(pd)].extensions), n, p);
}
inline VkResult fCreateDevice(VkPhysicalDevice, const VkDeviceCreateInfo* info, CB, VkDevice* out) {
  VkResult r = step("vkCreateDevice");
  if (r != VK_SUCCESS) return r;
  driver->enabled_device_extensions.assign(info->ppEnabledExtensionNames,
                                           info->ppEnabledExtensionNames + info->enabledExtensionCount);
  *out = make<VkDevice>("device");
  return VK_SUCCESS;
}
inline void fDestroySurfaceKHR(VkInstance, VkSurfaceKHR s, CB) {
  step("vkDestroySurfaceKHR");
  kill(s);
}
// Answers from the family's `present` field. `family` indexes the vector directly, so it must be
// below the reported family count.
inline VkResult fGetPhysicalDeviceSurfaceSupportKHR(VkPhysicalDevice pd, std::uint32_t family,
                                                    VkSurfaceKHR, VkBool32* ok) {
  VkResult r = step("vkGetPhysicalDeviceSurfaceSupportKHR");
  if (r != VK_SUCCESS) return r;
  *ok = driver->devices[device_index(pd)].families[family].present ? VK_TRUE : VK_FALSE;
  return VK_SUCCESS;
}
inline VkResult fGetPhysicalDeviceSurfaceCapabilitiesKHR(VkPhysicalDevice, VkSurfaceKHR,
                                                         VkSurfaceCapabilitiesKHR* c) {
  VkResult r = step("vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
  if (r == VK_SUCCESS) *c = driver->caps;
  return r;
}
inline VkResult fGetPhysicalDeviceSurfaceFormatsKHR(VkPhysicalDevice, VkSurfaceKHR,
                                                    std::uint32_t* n, VkSurfaceFormatKHR* p) {
  return list("vkGetPhysicalDeviceSurfaceFormatsKHR", driver->formats, n, p);
}
// The create info comes in as a plain pointer and is not read, so its Xlib type is not needed. It
// is also the route by which a lost surface is made again, counted in surfaces_made on success.
inline VkResult fCreateXlibSurfaceKHR(VkInstance, const void*, CB, VkSurfaceKHR* s) {
  VkResult r = create("vkCreateXlibSurfaceKHR", "surface", s);
  if (r == VK_SUCCESS) ++driver->surfaces_made;
  return r;
}

// Device commands.
inline void fDestroyDevice(VkDevice d, CB) {
  step("vkDestroyDevice");
  kill(d);
}
// The same untracked queue for whichever family and index is asked for.
inline void fGetDeviceQueue(VkDevice, std::uint32_t, std::uint32_t, VkQueue* q) {
  step("vkGetDeviceQueue");
  *q = reinterpret_cast<VkQueue>(static_cast<std::uintptr_t>(0x77));
}
inline VkResult fDeviceWaitIdle(VkDevice) { return step("vkDeviceWaitIdle"); }
inline VkResult fCreateSwapchainKHR(VkDevice, const VkSwapchainCreateInfoKHR* info, CB,
                                    VkSwapchainKHR* out) {
  VkResult r = create("vkCreateSwapchainKHR", "swapchain", out);
  if (r != VK_SUCCESS) return r;
  driver->swapchain_info = *info;
  ++driver->swapchains_made;
  auto& imgs = driver->swapchain_images[id_of(*out)];
  // Makes exactly as many images as were asked for. They get numbers but no `live` entry, since
  // the swapchain owns them; destroying one with vkDestroyImage would be recorded as an error.
  for (std::uint32_t i = 0; i < info->minImageCount; ++i)
    imgs.push_back(reinterpret_cast<VkImage>(static_cast<std::uintptr_t>(driver->next_id++)));
  return VK_SUCCESS;
}
inline void fDestroySwapchainKHR(VkDevice, VkSwapchainKHR s, CB) {
  step("vkDestroySwapchainKHR");
  kill(s);
}
inline VkResult fGetSwapchainImagesKHR(VkDevice, VkSwapchainKHR s, std::uint32_t* n, VkImage* p) {
  return list("vkGetSwapchainImagesKHR", driver->swapchain_images[id_of(s)], n, p);
}
inline VkResult fAcquireNextImageKHR(VkDevice, VkSwapchainKHR, std::uint64_t, VkSemaphore,
                                     VkFence, std::uint32_t* index) {
  // The index is written whatever the result, so a suboptimal acquire, which still yields an
  // image, gives a usable one. Fence and semaphore are ignored.
  VkResult r = step("vkAcquireNextImageKHR");
  *index = driver->next_image;
  return r;
}
inline VkResult fQueuePresentKHR(VkQueue, const VkPresentInfoKHR* info) {
  // Recorded ahead of step, so these fields describe the attempt even when the presentation is
  // scripted to fail. There must be at least one image index.
  driver->present_wait = info->waitSemaphoreCount ? info->pWaitSemaphores[0] : VK_NULL_HANDLE;
  driver->presented_image = info->pImageIndices[0];
  return step("vkQueuePresentKHR");
}

// Writes a create and destroy pair for objects whose create info no test looks at. #Name becomes
// part of the logged name, so ImageView gives "vkCreateImageView", the same string a script has to
// use.
#define TARN_FAKE_PAIR(Name, Info, Handle, kind)                                  \
  inline VkResult fCreate##Name(VkDevice, const Info*, CB, Handle* out) {         \
    return create("vkCreate" #Name, kind, out);                                   \
  }                                                                               \
  inline void fDestroy##Name(VkDevice, Handle h, CB) {                            \
    step("vkDestroy" #Name);                                                      \
    kill(h);                                                                      \
  }
TARN_FAKE_PAIR(ImageView, VkImageViewCreateInfo, VkImageView, "image view")
TARN_FAKE_PAIR(CommandPool, VkCommandPoolCreateInfo, VkCommandPool, "command pool")
TARN_FAKE_PAIR(Semaphore, VkSemaphoreCreateInfo, VkSemaphore, "semaphore")
TARN_FAKE_PAIR(Fence, VkFenceCreateInfo, VkFence, "fence")
TARN_FAKE_PAIR(RenderPass, VkRenderPassCreateInfo, VkRenderPass, "render pass")
TARN_FAKE_PAIR(DescriptorSetLayout, VkDescriptorSetLayoutCreateInfo, VkDescriptorSetLayout, "set layout")
TARN_FAKE_PAIR(PipelineLayout, VkPipelineLayoutCreateInfo, VkPipelineLayout, "pipeline layout")
TARN_FAKE_PAIR(ShaderModule, VkShaderModuleCreateInfo, VkShaderModule, "shader module")
TARN_FAKE_PAIR(Framebuffer, VkFramebufferCreateInfo, VkFramebuffer, "framebuffer")
TARN_FAKE_PAIR(DescriptorPool, VkDescriptorPoolCreateInfo, VkDescriptorPool, "descriptor pool")
TARN_FAKE_PAIR(Sampler, VkSamplerCreateInfo, VkSampler, "sampler")
#undef TARN_FAKE_PAIR

inline VkResult fAllocateCommandBuffers(VkDevice, const VkCommandBufferAllocateInfo* info,
                                        VkCommandBuffer* out) {
  VkResult r = step("vkAllocateCommandBuffers");
  if (r != VK_SUCCESS) return r;
  // One step covers the whole request, so a scripted failure yields no buffers at all. Naming the
  // pool as owner lets vkDestroyCommandPool release them without separate frees.
  for (std::uint32_t i = 0; i < info->commandBufferCount; ++i)
    out[i] = make<VkCommandBuffer>("command buffer", id_of(info->commandPool));
  return VK_SUCCESS;
}
inline void fFreeCommandBuffers(VkDevice, VkCommandPool, std::uint32_t n, const VkCommandBuffer* b) {
  step("vkFreeCommandBuffers");
  for (std::uint32_t i = 0; i < n; ++i) kill(b[i]);
}
// Fences have no state here: a wait returns at once with its scripted result. Tests count
// vkResetFences to see whether a fence would have stayed signalled.
inline VkResult fWaitForFences(VkDevice, std::uint32_t, const VkFence*, VkBool32, std::uint64_t) {
  return step("vkWaitForFences");
}
inline VkResult fResetFences(VkDevice, std::uint32_t, const VkFence*) { return step("vkResetFences"); }
inline VkResult fCreateGraphicsPipelines(VkDevice, VkPipelineCache, std::uint32_t,
                                         const VkGraphicsPipelineCreateInfo*, CB, VkPipeline* out) {
  return create("vkCreateGraphicsPipelines", "pipeline", out);
}
inline void fDestroyPipeline(VkDevice, VkPipeline p, CB) {
  step("vkDestroyPipeline");
  kill(p);
}
// Makes one set per call, owned by its descriptor pool, so destroying the pool releases it.
inline VkResult fAllocateDescriptorSets(VkDevice, const VkDescriptorSetAllocateInfo* info,
                                        VkDescriptorSet* out) {
  return create("vkAllocateDescriptorSets", "descriptor set", out, id_of(info->descriptorPool));
}
inline void fUpdateDescriptorSets(VkDevice, std::uint32_t n, const VkWriteDescriptorSet* w,
                                  std::uint32_t, const VkCopyDescriptorSet*) {
  step("vkUpdateDescriptorSets");
  for (std::uint32_t i = 0; i < n; ++i) driver->descriptor_writes.push_back(w[i].dstBinding);
}
inline VkResult fCreateBuffer(VkDevice, const VkBufferCreateInfo* info, CB, VkBuffer* out) {
  VkResult r = create("vkCreateBuffer", "buffer", out);
  if (r == VK_SUCCESS) driver->buffers[id_of(*out)] = {info->size, info->usage};
  return r;
}
inline void fDestroyBuffer(VkDevice, VkBuffer b, CB) {
  step("vkDestroyBuffer");
  kill(b);
}
inline void fGetBufferMemoryRequirements(VkDevice, VkBuffer b, VkMemoryRequirements* req) {
  // Asks for exactly the buffer's size, at alignment 16, from either memory type.
  step("vkGetBufferMemoryRequirements");
  *req = {driver->buffers[id_of(b)].first, 16, 0b11};
}
inline VkResult fBindBufferMemory(VkDevice, VkBuffer, VkDeviceMemory, VkDeviceSize) {
  return step("vkBindBufferMemory");
}
inline VkResult fCreateImage(VkDevice, const VkImageCreateInfo* info, CB, VkImage* out) {
  VkResult r = create("vkCreateImage", "image", out);
  if (r == VK_SUCCESS) driver->images[id_of(*out)] = info->extent;
  return r;
}
inline void fDestroyImage(VkDevice, VkImage i, CB) {
  step("vkDestroyImage");
  kill(i);
}
inline void fGetImageMemoryRequirements(VkDevice, VkImage i, VkMemoryRequirements* req) {
  step("vkGetImageMemoryRequirements");
  // Four bytes a pixel whatever the format: 64 by 32 needs 8192 bytes. The width is widened to 64
  // bits before multiplying, so large images do not overflow.
  const VkExtent3D e = driver->images[id_of(i)];
  *req = {VkDeviceSize{e.width} * e.height * 4, 16, 0b11};
}
inline VkResult fBindImageMemory(VkDevice, VkImage, VkDeviceMemory, VkDeviceSize) {
  return step("vkBindImageMemory");
}
inline VkResult fAllocateMemory(VkDevice, const VkMemoryAllocateInfo* info, CB, VkDeviceMemory* out) {
  VkResult r = create("vkAllocateMemory", "memory", out);
  // Real bytes, zeroed, so that mapped writes have somewhere to go and tests can read them back.
  if (r == VK_SUCCESS) driver->memory[id_of(*out)].assign(info->allocationSize, 0);
  return r;
}
inline void fFreeMemory(VkDevice, VkDeviceMemory m, CB) {
  step("vkFreeMemory");
  kill(m);
  // Frees the bytes as well, so pointers obtained from vkMapMemory are dead from here on.
  driver->memory.erase(id_of(m));
}
inline VkResult fMapMemory(VkDevice, VkDeviceMemory m, VkDeviceSize offset, VkDeviceSize, VkMemoryMapFlags,
                           void** p) {
  VkResult r = step("vkMapMemory");
  // The pointer stays good until vkFreeMemory, as the vector keeps its size and map entries do not
  // move. The requested length is not checked.
  if (r == VK_SUCCESS) *p = driver->memory[id_of(m)].data() + offset;
  return r;
}
inline void fUnmapMemory(VkDevice, VkDeviceMemory) { step("vkUnmapMemory"); }
inline VkResult fBeginCommandBuffer(VkCommandBuffer, const VkCommandBufferBeginInfo*) {
  return step("vkBeginCommandBuffer");
}
inline VkResult fEndCommandBuffer(VkCommandBuffer) { return step("vkEndCommandBuffer"); }
inline VkResult fResetCommandBuffer(VkCommandBuffer, VkCommandBufferResetFlags) {
  return step("vkResetCommandBuffer");
}
inline VkResult fQueueSubmit(VkQueue, std::uint32_t n, const VkSubmitInfo* info, VkFence) {
  // Keeps the first signal semaphore of the first submission. A submit that signals nothing leaves
  // the earlier value in place.
  if (n && info->signalSemaphoreCount) driver->submit_signal = info->pSignalSemaphores[0];
  return step("vkQueueSubmit");
}
inline VkResult fQueueWaitIdle(VkQueue) { return step("vkQueueWaitIdle"); }
inline void fCmdPipelineBarrier(VkCommandBuffer, VkPipelineStageFlags, VkPipelineStageFlags,
                                VkDependencyFlags, std::uint32_t, const VkMemoryBarrier*, std::uint32_t,
                                const VkBufferMemoryBarrier*, std::uint32_t, const VkImageMemoryBarrier*) {
  step("vkCmdPipelineBarrier");
}
inline void fCmdCopyBufferToImage(VkCommandBuffer, VkBuffer, VkImage, VkImageLayout, std::uint32_t,
                                  const VkBufferImageCopy*) {
  step("vkCmdCopyBufferToImage");
}
inline void fCmdBeginRenderPass(VkCommandBuffer, const VkRenderPassBeginInfo* info, VkSubpassContents) {
  step("vkCmdBeginRenderPass");
  // Kept so that a test can match the framebuffer with the acquired image.
  driver->begun_framebuffer = info->framebuffer;
}
inline void fCmdEndRenderPass(VkCommandBuffer) { step("vkCmdEndRenderPass"); }
inline void fCmdBindPipeline(VkCommandBuffer, VkPipelineBindPoint, VkPipeline) { step("vkCmdBindPipeline"); }
inline void fCmdBindDescriptorSets(VkCommandBuffer, VkPipelineBindPoint, VkPipelineLayout, std::uint32_t,
                                   std::uint32_t, const VkDescriptorSet*, std::uint32_t, const std::uint32_t*) {
  step("vkCmdBindDescriptorSets");
}
inline void fCmdSetViewport(VkCommandBuffer, std::uint32_t, std::uint32_t, const VkViewport*) {
  step("vkCmdSetViewport");
}
inline void fCmdSetScissor(VkCommandBuffer, std::uint32_t, std::uint32_t, const VkRect2D* r) {
  step("vkCmdSetScissor");
  // Takes the first rectangle; more than one scissor at a time is not recorded.
  driver->scissor = *r;
}
inline void fCmdBindVertexBuffers(VkCommandBuffer, std::uint32_t, std::uint32_t, const VkBuffer*,
                                  const VkDeviceSize*) {
  step("vkCmdBindVertexBuffers");
}
inline void fCmdBindIndexBuffer(VkCommandBuffer, VkBuffer, VkDeviceSize, VkIndexType) {
  step("vkCmdBindIndexBuffer");
}
inline void fCmdDrawIndexed(VkCommandBuffer, std::uint32_t count, std::uint32_t, std::uint32_t first,
                            std::int32_t, std::uint32_t) {
  step("vkCmdDrawIndexed");
  driver->draws.push_back({count, first, driver->scissor});
}
#undef CB

// Declared ahead because the two need each other: lookup's table holds this function's address,
// and its body calls lookup.
inline PFN_vkVoidFunction fGetDeviceProcAddr(VkDevice, const char* name);

// Finds a fake command by its Vulkan name. To add one, define f<Name> and list it here; defining
// it alone leaves it unreachable.
inline PFN_vkVoidFunction lookup(const char* name) {
// One argument gives both the key and the address: CreateDevice becomes "vkCreateDevice" and
// &fCreateDevice. The cast to the generic type is undone by the caller, which must use the
// command's real signature.
#define TARN_FAKE_FN(fn) {"vk" #fn, reinterpret_cast<PFN_vkVoidFunction>(&f##fn)},
  static const std::map<std::string, PFN_vkVoidFunction> fns = {
      TARN_FAKE_FN(CreateInstance) TARN_FAKE_FN(EnumerateInstanceExtensionProperties)
      TARN_FAKE_FN(DestroyInstance) TARN_FAKE_FN(EnumeratePhysicalDevices)
      TARN_FAKE_FN(GetPhysicalDeviceProperties) TARN_FAKE_FN(GetPhysicalDeviceQueueFamilyProperties)
      TARN_FAKE_FN(GetPhysicalDeviceMemoryProperties) TARN_FAKE_FN(EnumerateDeviceExtensionProperties)
      TARN_FAKE_FN(CreateDevice) TARN_FAKE_FN(GetDeviceProcAddr) TARN_FAKE_FN(DestroySurfaceKHR)
      TARN_FAKE_FN(GetPhysicalDeviceSurfaceSupportKHR) TARN_FAKE_FN(GetPhysicalDeviceSurfaceCapabilitiesKHR)
      TARN_FAKE_FN(GetPhysicalDeviceSurfaceFormatsKHR) TARN_FAKE_FN(CreateXlibSurfaceKHR)
      TARN_FAKE_FN(DestroyDevice) TARN_FAKE_FN(GetDeviceQueue) TARN_FAKE_FN(DeviceWaitIdle)
      TARN_FAKE_FN(CreateSwapchainKHR) TARN_FAKE_FN(DestroySwapchainKHR) TARN_FAKE_FN(GetSwapchainImagesKHR)
      TARN_FAKE_FN(AcquireNextImageKHR) TARN_FAKE_FN(QueuePresentKHR) TARN_FAKE_FN(CreateImageView)
      TARN_FAKE_FN(DestroyImageView) TARN_FAKE_FN(CreateCommandPool) TARN_FAKE_FN(DestroyCommandPool)
      TARN_FAKE_FN(AllocateCommandBuffers) TARN_FAKE_FN(FreeCommandBuffers) TARN_FAKE_FN(CreateSemaphore)
      TARN_FAKE_FN(DestroySemaphore) TARN_FAKE_FN(CreateFence) TARN_FAKE_FN(DestroyFence)
      TARN_FAKE_FN(WaitForFences) TARN_FAKE_FN(ResetFences) TARN_FAKE_FN(CreateRenderPass)
      TARN_FAKE_FN(DestroyRenderPass) TARN_FAKE_FN(CreateDescriptorSetLayout)
      TARN_FAKE_FN(DestroyDescriptorSetLayout) TARN_FAKE_FN(CreatePipelineLayout)
      TARN_FAKE_FN(DestroyPipelineLayout) TARN_FAKE_FN(CreateShaderModule) TARN_FAKE_FN(DestroyShaderModule)
      TARN_FAKE_FN(CreateGraphicsPipelines) TARN_FAKE_FN(DestroyPipeline) TARN_FAKE_FN(CreateFramebuffer)
      TARN_FAKE_FN(DestroyFramebuffer) TARN_FAKE_FN(CreateDescriptorPool) TARN_FAKE_FN(DestroyDescriptorPool)
      TARN_FAKE_FN(AllocateDescriptorSets) TARN_FAKE_FN(UpdateDescriptorSets) TARN_FAKE_FN(CreateBuffer)
      TARN_FAKE_FN(DestroyBuffer) TARN_FAKE_FN(GetBufferMemoryRequirements) TARN_FAKE_FN(BindBufferMemory)
      TARN_FAKE_FN(CreateImage) TARN_FAKE_FN(DestroyImage) TARN_FAKE_FN(GetImageMemoryRequirements)
      TARN_FAKE_FN(BindImageMemory) TARN_FAKE_FN(AllocateMemory) TARN_FAKE_FN(FreeMemory)
      TARN_FAKE_FN(MapMemory) TARN_FAKE_FN(UnmapMemory) TARN_FAKE_FN(CreateSampler) TARN_FAKE_FN(DestroySampler)
      TARN_FAKE_FN(BeginCommandBuffer) TARN_FAKE_FN(EndCommandBuffer) TARN_FAKE_FN(ResetCommandBuffer)
      TARN_FAKE_FN(QueueSubmit) TARN_FAKE_FN(QueueWaitIdle) TARN_FAKE_FN(CmdPipelineBarrier)
      TARN_FAKE_FN(CmdCopyBufferToImage) TARN_FAKE_FN(CmdBeginRenderPass) TARN_FAKE_FN(CmdEndRenderPass)
      TARN_FAKE_FN(CmdBindPipeline) TARN_FAKE_FN(CmdBindDescriptorSets) TARN_FAKE_FN(CmdSetViewport)
      TARN_FAKE_FN(CmdSetScissor) TARN_FAKE_FN(CmdBindVertexBuffers) TARN_FAKE_FN(CmdBindIndexBuffer)
      TARN_FAKE_FN(CmdDrawIndexed)};
#undef TARN_FAKE_FN
  auto it = fns.find(name);
  // Null for an unknown name, as a real loader answers for a command it does not have.
  return it == fns.end() ? nullptr : it->second;
}

inline PFN_vkVoidFunction fGetDeviceProcAddr(VkDevice, const char* name) { return lookup(name); }
// Ignores the instance, so global, instance and device commands can all be asked for here, even
// with a null instance.
inline PFN_vkVoidFunction VKAPI_CALL get_instance_proc_addr(VkInstance, const char* name) {
  return lookup(name);
}

// The entry point of the fake driver.
inline vk::Entry entry() {
  vk::Entry e;
  e.gipa = &get_instance_proc_addr;
  return e;
}

// An Xlib window of the given inner size.
inline gfx::window::gpu::context::WindowSource window(std::uint32_t w = 640, std::uint32_t h = 480) {
  using namespace gfx::window::gpu;
  context::WindowSource s;
  s.handles = [] {
    surface::Handles h;
    h.display_kind = h.window_kind = surface::Kind::Xlib;
    h.display = reinterpret_cast<void*>(std::uintptr_t{1});
    h.xlib_window = 42;
    return vk::Result<surface::Handles>(h);
  };
  // Captures the size by value, so the source can be used after this function has returned.
  s.inner_size = [w, h] { return context::Size{w, h}; };
  return s;
}

// Every object made was released, and none twice.
inline ::testing::AssertionResult all_released(const Driver& d) {
  // Errors come first, since a wrong destroy says more than the leftovers it may cause. Call this
  // after the renderer is gone and while the Driver still exists.
  if (!d.errors.empty()) return ::testing::AssertionFailure() << d.errors.front();
  if (!d.live.empty())
    return ::testing::AssertionFailure() << d.live.size() << " objects left, first a "
                                         << d.live.begin()->second;
  return ::testing::AssertionSuccess();
}

// Installs a fresh driver while it lives; scopes nest.
struct Scope {
  Driver d;
  // Initialised before the constructor body runs, so it holds the previous driver, or null for the
  // outermost scope.
  Driver* outer = driver;
  Scope() { driver = &d; }
  // Restores the enclosing driver. Scopes must therefore end in reverse order, which local
  // variables and members do by themselves.
  ~Scope() { driver = outer; }
  // `driver` points into this object, so a copy would have a Driver that is not the installed one.
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

}  // namespace vkfake
