#pragma once
// The GPU resources that follow the content of the frames: the glyph atlas
// texture with its bookkeeping, the image atlas texture with its allocator
// and table, the uniform buffer and the vertex and index buffers. Uploads go
// through a staging buffer and a one-time command buffer and wait for the
// queue, so every texture is complete when a frame is recorded.
#include <cstdint>
#include <span>
#include <vector>

#include <gfx/bitmap.hpp>
#include <gfx/font/prop.hpp>

#include "window/gpu/glyph_atlas.hpp"
#include "window/gpu/resources.hpp"
#include "window/gpu/tessellate.hpp"
#include "window/gpu/vk.hpp"

namespace gfx::window::gpu::renderer {

// What every resource operation works with.
struct Gpu {
  const vk::Fns* fns = nullptr;
  VkDevice device = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory{};
  VkCommandPool pool = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::uint32_t max_image_dimension = 4096;
};

struct Texture {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
};

struct Buffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
};

// The first memory type in `bits` with all of `wanted`, or nothing.
std::optional<std::uint32_t> memory_type(const VkPhysicalDeviceMemoryProperties& memory,
                                         std::uint32_t bits, VkMemoryPropertyFlags wanted);

class VulkanRenderer {
 public:
  // The 95 base characters at zoom 4, a transparent 1 × 1 image atlas, the
  // mapped uniform buffer and the smallest vertex and index buffers, all
  // written into the descriptor set. A failure releases what was made.
  static vk::Result<VulkanRenderer> create(const Gpu& gpu);

  // Rebuilds the glyph atlas when the frame uses a character or key it
  // lacks, or the zoom changed.
  vk::Result<void> ensure_atlas(const Gpu& gpu, font::Zoom zoom, std::span<const char32_t> chars,
                                std::span<const font::prop::PropKey> keys);
  // Brings the image atlas in line with the frame's images (one per id, in
  // order of first appearance).
  vk::Result<void> ensure_images(const Gpu& gpu, std::span<const bitmap::Bitmap* const> images);
  // Copies the frame's geometry, growing a buffer that is too small.
  vk::Result<void> upload_buffers(const Gpu& gpu, std::span<const tessellate::Vertex> vertices,
                                  std::span<const std::uint32_t> indices);
  // Releases everything; what is already gone is skipped.
  void destroy(const Gpu& gpu);

  static vk::Result<Buffer> create_buffer(const Gpu& gpu, std::uint64_t size,
                                          VkBufferUsageFlags usage);
  static vk::Result<Texture> create_image_parts(const Gpu& gpu, std::uint32_t width,
                                                std::uint32_t height, VkFormat format,
                                                VkFilter filter);
  static vk::Result<Texture> create_texture_image(const Gpu& gpu, std::uint32_t width,
                                                  std::uint32_t height,
                                                  std::span<const std::uint8_t> pixels,
                                                  VkFormat format, VkFilter filter);
  // Writes each bitmap at its slot's size; old_layout is UNDEFINED or
  // SHADER_READ_ONLY_OPTIMAL. The image ends shader-readable either way.
  static vk::Result<void> upload_regions(const Gpu& gpu, VkImage image,
                                         std::span<const Region> regions, VkImageLayout old_layout);
  static void destroy_texture(const Gpu& gpu, Texture& t);
  static void destroy_buffer(const Gpu& gpu, Buffer& b);

  GlyphAtlas glyph_atlas;
  ImageBook images;
  Texture glyph_texture;
  Texture image_texture;
  Buffer ubo;
  void* ubo_mapped = nullptr;
  Buffer vertex;
  std::uint64_t vertex_capacity = VERTEX_MIN_CAPACITY;
  Buffer index;
  std::uint64_t index_capacity = INDEX_MIN_CAPACITY;

 private:
  void write_texture(const Gpu& gpu, std::uint32_t binding, const Texture& t);
};

}  // namespace gfx::window::gpu::renderer
