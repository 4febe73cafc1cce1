/*
 * Opens the Vulkan loader at run time, fills the command table through it and turns result codes
 * into text. load_library gives a Library whose entry point goes into the table first;
 * load_global, load_instance and load_device then follow in that order, because the later steps
 * need an instance, a device and a pointer fetched earlier. The table holds plain pointers into
 * the loaded library, so it does not keep the library open. The list of library names is
 * process-wide state behind a mutex.
 */
#include "window/gpu/vk.hpp"

#include <dlfcn.h>

#include <mutex>

#include <fmt/format.h>

namespace gfx::window::gpu::vk {

namespace {

template <class P>
P as(PFN_vkVoidFunction f) {
  return reinterpret_cast<P>(f);
}

// Guards the list inside names_override; that function does not lock, so its callers must hold
// this first.
std::mutex names_mutex;
std::vector<std::string>& names_override() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

// fns.vkGetInstanceProcAddr must already be set. The null instance is what Vulkan expects for
// commands that are called before an instance exists.
std::string load_global(Fns& fns) {
// Expands to one lookup and test per command in the list. Field, pointer type and looked-up string
// all come from the same token, so they cannot disagree. The return leaves the whole function at
// the first missing command, with earlier fields filled and later ones untouched.
#define TARN_VK_LOAD(name)                                                       \
  fns.name = as<PFN_##name>(fns.vkGetInstanceProcAddr(VK_NULL_HANDLE, #name));  \
  if (!fns.name) return #name;
  TARN_VK_GLOBAL_FNS(TARN_VK_LOAD)
#undef TARN_VK_LOAD
  return {};
}

// Must run before load_device, as it fetches vkGetDeviceProcAddr. The list includes surface
// commands, so an instance created without VK_KHR_surface is expected to fail here with
// "vkDestroySurfaceKHR".
std::string load_instance(Fns& fns, VkInstance instance) {
#define TARN_VK_LOAD(name)                                                \
  fns.name = as<PFN_##name>(fns.vkGetInstanceProcAddr(instance, #name));  \
  if (!fns.name) return #name;
  TARN_VK_INSTANCE_FNS(TARN_VK_LOAD)
#undef TARN_VK_LOAD
  return {};
}

// Pointers fetched this way belong to this one device, so a table cannot be shared between
// devices. The device needs VK_KHR_swapchain enabled for the swapchain commands to be found.
std::string load_device(Fns& fns, VkDevice device) {
#define TARN_VK_LOAD(name)                                            \
  fns.name = as<PFN_##name>(fns.vkGetDeviceProcAddr(device, #name));  \
  if (!fns.name) return #name;
  TARN_VK_DEVICE_FNS(TARN_VK_LOAD)
#undef TARN_VK_LOAD
  return {};
}

// Not every named code is a failure: NOT_READY, INCOMPLETE and SUBOPTIMAL_KHR, for instance, are
// positive status values.
std::string result_name(VkResult r) {
  switch (r) {
    case VK_SUCCESS: return "SUCCESS";
    case VK_NOT_READY: return "NOT_READY";
    case VK_TIMEOUT: return "TIMEOUT";
    case VK_EVENT_SET: return "EVENT_SET";
    case VK_EVENT_RESET: return "EVENT_RESET";
    case VK_INCOMPLETE: return "INCOMPLETE";
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED: return "ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST: return "ERROR_DEVICE_LOST";
    case VK_ERROR_MEMORY_MAP_FAILED: return "ERROR_MEMORY_MAP_FAILED";
    case VK_ERROR_LAYER_NOT_PRESENT: return "ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_TOO_MANY_OBJECTS: return "ERROR_TOO_MANY_OBJECTS";
    case VK_ERROR_FORMAT_NOT_SUPPORTED: return "ERROR_FORMAT_NOT_SUPPORTED";
    case VK_ERROR_FRAGMENTED_POOL: return "ERROR_FRAGMENTED_POOL";
    case VK_ERROR_UNKNOWN: return "ERROR_UNKNOWN";
    // Vulkan gives some codes a second name with an extension suffix and the same value. One case
    // covers both, and adding the alias would be a duplicate case that does not compile.
    case VK_ERROR_OUT_OF_POOL_MEMORY: return "ERROR_OUT_OF_POOL_MEMORY";
    case VK_ERROR_INVALID_EXTERNAL_HANDLE: return "ERROR_INVALID_EXTERNAL_HANDLE";
    case VK_ERROR_FRAGMENTATION: return "ERROR_FRAGMENTATION";
    case VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS: return "ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS";
    case VK_PIPELINE_COMPILE_REQUIRED: return "PIPELINE_COMPILE_REQUIRED";
    case VK_ERROR_SURFACE_LOST_KHR: return "ERROR_SURFACE_LOST_KHR";
    case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR: return "ERROR_NATIVE_WINDOW_IN_USE_KHR";
    case VK_SUBOPTIMAL_KHR: return "SUBOPTIMAL_KHR";
    case VK_ERROR_OUT_OF_DATE_KHR: return "ERROR_OUT_OF_DATE_KHR";
    case VK_ERROR_INCOMPATIBLE_DISPLAY_KHR: return "ERROR_INCOMPATIBLE_DISPLAY_KHR";
    case VK_ERROR_VALIDATION_FAILED_EXT: return "ERROR_VALIDATION_FAILED_EXT";
    case VK_ERROR_INVALID_SHADER_NV: return "ERROR_INVALID_SHADER_NV";
    case VK_ERROR_IMAGE_USAGE_NOT_SUPPORTED_KHR: return "ERROR_IMAGE_USAGE_NOT_SUPPORTED_KHR";
    case VK_ERROR_VIDEO_PICTURE_LAYOUT_NOT_SUPPORTED_KHR: return "ERROR_VIDEO_PICTURE_LAYOUT_NOT_SUPPORTED_KHR";
    case VK_ERROR_VIDEO_PROFILE_OPERATION_NOT_SUPPORTED_KHR: return "ERROR_VIDEO_PROFILE_OPERATION_NOT_SUPPORTED_KHR";
    case VK_ERROR_VIDEO_PROFILE_FORMAT_NOT_SUPPORTED_KHR: return "ERROR_VIDEO_PROFILE_FORMAT_NOT_SUPPORTED_KHR";
    case VK_ERROR_VIDEO_PROFILE_CODEC_NOT_SUPPORTED_KHR: return "ERROR_VIDEO_PROFILE_CODEC_NOT_SUPPORTED_KHR";
    case VK_ERROR_VIDEO_STD_VERSION_NOT_SUPPORTED_KHR: return "ERROR_VIDEO_STD_VERSION_NOT_SUPPORTED_KHR";
    case VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT: return "ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT";
    case VK_ERROR_NOT_PERMITTED_KHR: return "ERROR_NOT_PERMITTED_KHR";
    case VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT: return "ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT";
    case VK_THREAD_IDLE_KHR: return "THREAD_IDLE_KHR";
    case VK_THREAD_DONE_KHR: return "THREAD_DONE_KHR";
    case VK_OPERATION_DEFERRED_KHR: return "OPERATION_DEFERRED_KHR";
    case VK_OPERATION_NOT_DEFERRED_KHR: return "OPERATION_NOT_DEFERRED_KHR";
    case VK_ERROR_COMPRESSION_EXHAUSTED_EXT: return "ERROR_COMPRESSION_EXHAUSTED_EXT";
    // A code from a newer driver keeps its number, sign included, so it can still be looked up.
    default: return fmt::format("VkResult({})", static_cast<int>(r));
  }
}

std::string failed(std::string_view what, VkResult r) {
  return fmt::format("{}: {}", what, result_name(r));
}

Library::~Library() {
  // Closing the library can unmap its code, which leaves every command pointer obtained from it
  // dangling. A null handle has nothing to close.
  if (handle_) dlclose(handle_);
}

std::vector<std::string> library_names() {
  std::lock_guard lock(names_mutex);
  // The list is returned by value, so the caller can go through it after the lock is released.
  if (!names_override().empty()) return names_override();
  return {"libvulkan.so.1", "libvulkan.so"};
}

void set_library_names(std::vector<std::string> names) {
  std::lock_guard lock(names_mutex);
  // This affects later load_library calls only; a library that is already open stays as it is.
  names_override() = std::move(names);
}

Result<std::shared_ptr<Library>> load_library() {
  std::string first_failure;
  for (const std::string& name : library_names()) {
    std::string failure;
    // RTLD_NOW resolves the library's symbols at once, so an unresolved one fails here and not in
    // the middle of a frame. RTLD_LOCAL keeps its symbols out of the lookup for other libraries.
    if (void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      auto gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(handle, "vkGetInstanceProcAddr"));
      // From here the Library owns the handle and closes it.
      if (gipa) return std::make_shared<Library>(handle, gipa);
      failure = fmt::format("{}: vkGetInstanceProcAddr not found", name);
      // No Library owns the handle yet on this path, so it has to be closed by hand before the
      // next name is tried.
      dlclose(handle);
    } else {
      // dlerror reports the latest failure and may return null, so it is called once, straight
      // after dlopen, and its result is tested.
      const char* why = dlerror();
      failure = why ? why : name + ": cannot be loaded";
    }
    // Only the first reason is kept: if both default names fail, the message is about
    // libvulkan.so.1 and not the fallback. The name list is never empty, so there is a reason to
    // report by the time the loop ends.
    if (first_failure.empty()) first_failure = std::move(failure);
  }
  return tarn::err(fmt::format(
      "Failed to load Vulkan: {}\n"
      "Linux needs a Vulkan loader and driver: apt install libvulkan1 mesa-vulkan-drivers",
      first_failure));
}

}  // namespace gfx::window::gpu::vk
