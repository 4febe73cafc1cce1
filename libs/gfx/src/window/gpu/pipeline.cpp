/*
 * Builds the renderer's long-lived Vulkan objects in order of dependency, each needing handles
 * made before it. The build function writes every finished handle straight into the
 * VulkanPipeline, so that on a failure create can hand the half-filled struct to destroy, which
 * skips null handles. Viewport and scissor are dynamic, so the graphics pipeline does not depend
 * on the surface size; only the framebuffers do, and they can be destroyed and made again on their
 * own against the same render pass.
 */
#include "window/gpu/pipeline.hpp"

#include <cstddef>
#include <cstring>

#include <embed/gpu_frag_spv.hpp>
#include <embed/gpu_vert_spv.hpp>
#include <fmt/format.h>

#include "window/gpu/tessellate.hpp"

namespace gfx::window::gpu::pipeline {

namespace {

// The caller owns the returned module and must destroy it; it is not kept in VulkanPipeline.
vk::Result<VkShaderModule> shader(const vk::Fns& fns, VkDevice device,
                                  std::span<const unsigned char> code) {
  // The embedded bytes are 16-byte aligned; copy anyway so the words are
  // read through a properly typed buffer.
  std::vector<std::uint32_t> words((code.size() + 3) / 4, 0);
  // The word count is rounded up and the buffer zeroed, so the copy stays in bounds for any
  // length: 10 bytes get 3 words.
  std::memcpy(words.data(), code.data(), code.size());
  VkShaderModuleCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  // Vulkan counts codeSize in bytes although pCode points to 32-bit words.
  info.codeSize = code.size();
  info.pCode = words.data();
  VkShaderModule m = VK_NULL_HANDLE;
  if (VkResult r = fns.vkCreateShaderModule(device, &info, nullptr, &m); r != VK_SUCCESS)
    return tarn::err(vk::failed("Failed to create shader module", r));
  return m;
}

// Fills p step by step and returns at the first failure without cleaning p up; that is left to
// create. A handle whose creation failed is set back to null, so that destroy does not act on a
// value the failed call may have left there.
vk::Result<void> build(const vk::Fns& fns, VkDevice device, VkFormat format, std::uint32_t width,
                       std::uint32_t height, std::span<const VkImageView> views,
                       VulkanPipeline& p) {
  // 1. Render pass.
  VkAttachmentDescription color{};
  // Must be the format of the swapchain views, or the framebuffers made from them would not match
  // this render pass.
  color.format = format;
  color.samples = VK_SAMPLE_COUNT_1_BIT;
  color.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  color.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  color.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // An undefined initial layout lets the driver discard the old contents. That costs nothing here
  // because the load operation clears the whole render area anyway.
  color.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // The render pass itself moves the image to the present layout when it ends, so no separate
  // barrier is needed before presenting.
  color.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &ref;
  VkSubpassDependency dep{};
  // Ties the start of the pass to the colour output stage. The layout change out of undefined then
  // happens no earlier than that stage, and so after a semaphore wait that a submission places
  // there.
  dep.srcSubpass = VK_SUBPASS_EXTERNAL;
  dep.dstSubpass = 0;
  dep.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dep.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  // No earlier write has to be made visible, as the previous contents are not read.
  dep.srcAccessMask = 0;
  dep.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  VkRenderPassCreateInfo rpi{};
  rpi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  rpi.attachmentCount = 1;
  rpi.pAttachments = &color;
  rpi.subpassCount = 1;
  rpi.pSubpasses = &subpass;
  rpi.dependencyCount = 1;
  rpi.pDependencies = &dep;
  if (VkResult r = fns.vkCreateRenderPass(device, &rpi, nullptr, &p.render_pass); r != VK_SUCCESS) {
    p.render_pass = VK_NULL_HANDLE;
    return tarn::err(vk::failed("Failed to create render pass", r));
  }

  // 2. Descriptor set layout.
  VkDescriptorSetLayoutBinding bindings[3]{};
  // The binding numbers and stages are a contract with the SPIR-V: the uniform block is visible to
  // the vertex stage only, the two samplers to the fragment stage only. A change here needs the
  // same change in the shaders and in the pool sizes below.
  bindings[0] = {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr};
  bindings[1] = {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  bindings[2] = {2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  VkDescriptorSetLayoutCreateInfo dsl{};
  dsl.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  dsl.bindingCount = 3;
  dsl.pBindings = bindings;
  if (VkResult r = fns.vkCreateDescriptorSetLayout(device, &dsl, nullptr, &p.set_layout);
      r != VK_SUCCESS) {
    p.set_layout = VK_NULL_HANDLE;
    return tarn::err(vk::failed("Failed to create descriptor set layout", r));
  }

  // 3. Pipeline layout.
  VkPipelineLayoutCreateInfo pli{};
  pli.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  // One set and no push constants, so all shader parameters outside the vertices come through this
  // descriptor set.
  pli.setLayoutCount = 1;
  pli.pSetLayouts = &p.set_layout;
  if (VkResult r = fns.vkCreatePipelineLayout(device, &pli, nullptr, &p.pipeline_layout);
      r != VK_SUCCESS) {
    p.pipeline_layout = VK_NULL_HANDLE;
    return tarn::err(vk::failed("Failed to create pipeline layout", r));
  }

  // 4. Shader modules, then 5. the pipeline, then 6. the modules go again.
  auto vert = shader(fns, device, vertex_spirv());
  if (!vert) return tarn::err(std::move(vert).error());
  auto frag = shader(fns, device, fragment_spirv());
  if (!frag) {
    // The vertex module is held only in a local, so destroy would not find it; it has to go here
    // before the early return.
    fns.vkDestroyShaderModule(device, *vert, nullptr);
    return tarn::err(std::move(frag).error());
  }
  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = *vert;
  stages[0].pName = "main";
  stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = *frag;
  stages[1].pName = "main";

  using tessellate::Vertex;
  // One interleaved buffer, advanced by a whole Vertex for each vertex.
  VkVertexInputBindingDescription vbind{0, sizeof(Vertex), VK_VERTEX_INPUT_RATE_VERTEX};
  // The entries are location, binding, format and offset. The offsets follow the struct by
  // themselves, but the formats do not: changing a member's type or size means changing its format
  // here and the shader input as well.
  VkVertexInputAttributeDescription attrs[4] = {
      {0, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(Vertex, pos)},
      {1, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(Vertex, uv)},
      {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, offsetof(Vertex, color)},
      {3, 0, VK_FORMAT_R32_SFLOAT, offsetof(Vertex, tex)},
  };
  VkPipelineVertexInputStateCreateInfo vin{};
  vin.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  vin.vertexBindingDescriptionCount = 1;
  vin.pVertexBindingDescriptions = &vbind;
  vin.vertexAttributeDescriptionCount = 4;
  vin.pVertexAttributeDescriptions = attrs;
  VkPipelineInputAssemblyStateCreateInfo ia{};
  ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo vp{};
  vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  // Only the counts are fixed here. The values are dynamic state, so viewport and scissor must
  // both be set in the command buffer before a draw.
  vp.viewportCount = 1;
  vp.scissorCount = 1;
  VkDynamicState dyn_states[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dyn{};
  dyn.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dyn.dynamicStateCount = 2;
  dyn.pDynamicStates = dyn_states;
  VkPipelineRasterizationStateCreateInfo rs{};
  rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  // Without culling the winding of the triangles does not matter, so a quad may be emitted in
  // either direction.
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms{};
  ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  // Has to agree with the sample count of the render pass attachment.
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState blend{};
  blend.blendEnable = VK_TRUE;
  // Blending expects colours that are not premultiplied by alpha: a source of 1.0 at alpha 0.25
  // over 0.2 gives 0.25 + 0.15 = 0.4.
  blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.colorBlendOp = VK_BLEND_OP_ADD;
  // Alpha is replaced, not blended: the target takes the alpha of the last fragment written.
  blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
  blend.alphaBlendOp = VK_BLEND_OP_ADD;
  blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                         VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo cb{};
  cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  cb.attachmentCount = 1;
  cb.pAttachments = &blend;
  VkGraphicsPipelineCreateInfo gpi{};
  gpi.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  gpi.stageCount = 2;
  gpi.pStages = stages;
  gpi.pVertexInputState = &vin;
  gpi.pInputAssemblyState = &ia;
  gpi.pViewportState = &vp;
  gpi.pRasterizationState = &rs;
  gpi.pMultisampleState = &ms;
  gpi.pColorBlendState = &cb;
  gpi.pDynamicState = &dyn;
  gpi.layout = p.pipeline_layout;
  gpi.renderPass = p.render_pass;
  gpi.subpass = 0;
  gpi.basePipelineIndex = -1;
  VkResult pr = fns.vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &gpi, nullptr,
                                              &p.graphics_pipeline);
  // The modules are needed only while the pipeline is being created. Destroying them before the
  // result is checked covers success and failure alike.
  fns.vkDestroyShaderModule(device, *vert, nullptr);
  fns.vkDestroyShaderModule(device, *frag, nullptr);
  if (pr != VK_SUCCESS) {
    p.graphics_pipeline = VK_NULL_HANDLE;
    return tarn::err(vk::failed("Failed to create graphics pipeline", pr));
  }

  // 7. Framebuffers.
  auto fbs = VulkanPipeline::create_framebuffers_impl(fns, device, p.render_pass, views, width, height);
  if (!fbs) return tarn::err(std::move(fbs).error());
  // Stored only when every view got its framebuffer; on a failure the helper has already destroyed
  // its own, and p keeps an empty list.
  p.framebuffers = std::move(*fbs);

  // 8. Descriptor pool, 9. its one set.
  VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                   {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2}};
  VkDescriptorPoolCreateInfo dpi{};
  dpi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  // Room for exactly one set, with the one uniform buffer and two samplers that the layout above
  // asks for. A further set or binding would need larger numbers here.
  dpi.maxSets = 1;
  dpi.poolSizeCount = 2;
  dpi.pPoolSizes = sizes;
  if (VkResult r = fns.vkCreateDescriptorPool(device, &dpi, nullptr, &p.descriptor_pool);
      r != VK_SUCCESS) {
    p.descriptor_pool = VK_NULL_HANDLE;
    return tarn::err(vk::failed("Failed to create descriptor pool", r));
  }
  VkDescriptorSetAllocateInfo dai{};
  dai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  dai.descriptorPool = p.descriptor_pool;
  dai.descriptorSetCount = 1;
  dai.pSetLayouts = &p.set_layout;
  // The set comes back without contents: a buffer and both image views must be written into it
  // before a draw uses it. The pool is made without the flag for freeing single sets, so the set
  // lives as long as the pool.
  if (VkResult r = fns.vkAllocateDescriptorSets(device, &dai, &p.descriptor_set); r != VK_SUCCESS) {
    p.descriptor_set = VK_NULL_HANDLE;
    return tarn::err(vk::failed("Failed to allocate descriptor sets", r));
  }
  return {};
}

}  // namespace

std::span<const unsigned char> vertex_spirv() { return embed::gpu_vert_spv(); }
std::span<const unsigned char> fragment_spirv() { return embed::gpu_frag_spv(); }

vk::Result<VulkanPipeline> VulkanPipeline::create(const vk::Fns& fns, VkDevice device,
                                                  VkFormat format, std::uint32_t width,
                                                  std::uint32_t height,
                                                  std::span<const VkImageView> views) {
  VulkanPipeline p;
  if (auto r = build(fns, device, format, width, height, views, p); !r) {
    // Releases whatever steps were finished before the failure.
    p.destroy(fns, device);
    return tarn::err(std::move(r).error());
  }
  return p;
}

// Needs only the render pass, not a whole VulkanPipeline, so it serves both the first build and a
// later rebuild for a new swapchain. The result keeps the order of the views, which is what makes
// a swapchain image index valid as an index into it.
vk::Result<std::vector<VkFramebuffer>> VulkanPipeline::create_framebuffers_impl(
    const vk::Fns& fns, VkDevice device, VkRenderPass render_pass,
    std::span<const VkImageView> views, std::uint32_t width, std::uint32_t height) {
  return vk::create_each<VkFramebuffer>(
      views.size(), "Failed to create framebuffer",
      [&](std::size_t i, VkFramebuffer* fb) {
        VkFramebufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        info.renderPass = render_pass;
        info.attachmentCount = 1;
        info.pAttachments = &views[i];
        // Must not exceed the size of the images behind the views.
        info.width = width;
        info.height = height;
        info.layers = 1;
        return fns.vkCreateFramebuffer(device, &info, nullptr, fb);
      },
      [&](VkFramebuffer f) { fns.vkDestroyFramebuffer(device, f, nullptr); });
}

// The device must have finished all work that uses these framebuffers. The list is cleared so that
// a later destroy does not release them twice.
void VulkanPipeline::destroy_framebuffers(const vk::Fns& fns, VkDevice device) {
  for (VkFramebuffer f : framebuffers) fns.vkDestroyFramebuffer(device, f, nullptr);
  framebuffers.clear();
}

// The device must be done with all these objects first. Resetting the struct at the end turns
// every handle null, so a second call finds nothing to release.
void VulkanPipeline::destroy(const vk::Fns& fns, VkDevice device) {
  destroy_framebuffers(fns, device);
  if (graphics_pipeline) fns.vkDestroyPipeline(device, graphics_pipeline, nullptr);
  if (pipeline_layout) fns.vkDestroyPipelineLayout(device, pipeline_layout, nullptr);
  if (set_layout) fns.vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
  if (descriptor_pool) fns.vkDestroyDescriptorPool(device, descriptor_pool, nullptr);
  if (render_pass) fns.vkDestroyRenderPass(device, render_pass, nullptr);
  *this = VulkanPipeline{};
}

}  // namespace gfx::window::gpu::pipeline
