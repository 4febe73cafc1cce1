#pragma once
// The fixed drawing machinery of the GPU renderer: one render pass that
// clears the swapchain image and leaves it ready to present, the descriptor
// layout (uniform block, glyph atlas, image atlas), one graphics pipeline
// from the embedded SPIR-V, one framebuffer per swapchain view and the one
// descriptor set.
#include <cstdint>
#include <span>
#include <vector>

#include "window/gpu/vk.hpp"

namespace gfx::window::gpu::pipeline {

// The uniform block of the vertex shader: 32 bytes.
struct Ubo {
  float screen_size[2];
  float rot_a[2];
  float rot_b[2];
  float rot_t[2];
};
static_assert(sizeof(Ubo) == 32);

struct VulkanPipeline {
  std::vector<VkFramebuffer> framebuffers;  // indexed by swapchain image index
  VkRenderPass render_pass = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  VkPipeline graphics_pipeline = VK_NULL_HANDLE;
  VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
  VkDescriptorSet descriptor_set = VK_NULL_HANDLE;

  // A failure destroys what was made before it.
  static vk::Result<VulkanPipeline> create(const vk::Fns& fns, VkDevice device, VkFormat format,
                                           std::uint32_t width, std::uint32_t height,
                                           std::span<const VkImageView> views);
  // One framebuffer per view; a failure destroys those made before it.
  static vk::Result<std::vector<VkFramebuffer>> create_framebuffers_impl(
      const vk::Fns& fns, VkDevice device, VkRenderPass render_pass,
      std::span<const VkImageView> views, std::uint32_t width, std::uint32_t height);

  void destroy_framebuffers(const vk::Fns& fns, VkDevice device);
  // Every framebuffer, the pipeline, its layout, the set layout, the pool
  // (which frees the set) and the render pass; what is already gone is skipped.
  void destroy(const vk::Fns& fns, VkDevice device);
};

// The embedded SPIR-V modules.
std::span<const unsigned char> vertex_spirv();
std::span<const unsigned char> fragment_spirv();

}  // namespace gfx::window::gpu::pipeline
