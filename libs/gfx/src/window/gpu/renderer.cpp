/*
 * Builds and refreshes the Vulkan objects a frame draws from, passing failures back as message
 * strings. Pixels go from a mapped staging buffer through a copy recorded by one_time into a
 * device-local image, while vertex, index and uniform data stay in host-visible memory. create
 * comes first and fills descriptor bindings 0 to 2; ensure_atlas, ensure_images and upload_buffers
 * then follow the frame's content. A replaced texture is made in full before the old one is
 * dropped and its binding rewritten. The handles are plain values without destructors, so the
 * owner has to call destroy.
 */
#include "window/gpu/renderer.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "window/gpu/images.hpp"

namespace gfx::window::gpu::renderer {

namespace {

// Coherent memory makes CPU writes visible to the device without an explicit flush, which is why
// the mapped writes below are followed by nothing but an unmap.
constexpr VkMemoryPropertyFlags HOST =
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

// Records with `record`, submits without semaphores or fence and waits for
// the queue; the command buffer is freed on every way out.
template <class F>
vk::Result<void> one_time(const Gpu& gpu, F&& record) {
  const vk::Fns& f = *gpu.fns;
  VkCommandBufferAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  ai.commandPool = gpu.pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  if (VkResult r = f.vkAllocateCommandBuffers(gpu.device, &ai, &cb); r != VK_SUCCESS)
    return tarn::err(vk::failed("Failed to allocate command buffers", r));
  // An empty string stands for success, so the good path and the failures after allocation go
  // through the same free.
  auto done = [&](std::string e) -> vk::Result<void> {
    f.vkFreeCommandBuffers(gpu.device, gpu.pool, 1, &cb);
    if (e.empty()) return {};
    return tarn::err(std::move(e));
  };
  VkCommandBufferBeginInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (VkResult r = f.vkBeginCommandBuffer(cb, &bi); r != VK_SUCCESS)
    return done(vk::failed("Failed to begin command buffer", r));
  // The callback runs exactly once, between begin and end, so it may capture the caller's locals
  // by reference.
  record(cb);
  if (VkResult r = f.vkEndCommandBuffer(cb); r != VK_SUCCESS)
    return done(vk::failed("Failed to end command buffer", r));
  VkSubmitInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb;
  if (VkResult r = f.vkQueueSubmit(gpu.queue, 1, &si, VK_NULL_HANDLE); r != VK_SUCCESS)
    return done(vk::failed("Failed to submit queue", r));
  // Vulkan forbids freeing a command buffer that is still pending. The wait covers the whole
  // queue, not just this submission, and also lets callers destroy their staging buffer as soon as
  // this function returns.
  if (VkResult r = f.vkQueueWaitIdle(gpu.queue); r != VK_SUCCESS)
    return done(vk::failed("Failed to wait queue idle", r));
  return done({});
}

// Records a layout transition that makes src_access writes of src_stage available before dst_stage
// performs dst_access. Passing UNDEFINED as the old layout allows the driver to discard the
// image's content, so it suits only images about to be filled.
void barrier(const Gpu& gpu, VkCommandBuffer cb, VkImage image, VkImageLayout from,
             VkImageLayout to, VkAccessFlags src_access, VkAccessFlags dst_access,
             VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage) {
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = src_access;
  b.dstAccessMask = dst_access;
  b.oldLayout = from;
  b.newLayout = to;
  // Both sides ignored means no queue family ownership transfer takes place.
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  // Mip level 0 and array layer 0 alone, which is the entire image as create_image_parts makes it.
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  gpu.fns->vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

VkBufferImageCopy copy_region(VkDeviceSize offset, std::int32_t x, std::int32_t y,
                              std::uint32_t w, std::uint32_t h) {
  // The zeroed bufferRowLength and bufferImageHeight tell Vulkan that the rows are tightly packed,
  // so the source must hold w texels per row with no padding.
  VkBufferImageCopy c{};
  c.bufferOffset = offset;
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageOffset = {x, y, 0};
  c.imageExtent = {w, h, 1};
  return c;
}

// A host-visible transfer source holding `size` bytes that `fill` writes.
template <class F>
vk::Result<Buffer> staging(const Gpu& gpu, std::uint64_t size, F&& fill) {
  // On success the caller owns the returned buffer and must destroy it once the copy has finished.
  auto b = VulkanRenderer::create_buffer(gpu, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  if (!b) return b;
  void* p = nullptr;
  if (VkResult r = gpu.fns->vkMapMemory(gpu.device, b->memory, 0, VK_WHOLE_SIZE, 0, &p);
      r != VK_SUCCESS) {
    // The buffer has no other owner yet, so it is released here before the error goes out.
    VulkanRenderer::destroy_buffer(gpu, *b);
    return tarn::err(vk::failed("Failed to map staging memory", r));
  }
  fill(static_cast<std::uint8_t*>(p));
  gpu.fns->vkUnmapMemory(gpu.device, b->memory);
  return b;
}

}  // namespace

std::optional<std::uint32_t> memory_type(const VkPhysicalDeviceMemoryProperties& memory,
                                         std::uint32_t bits, VkMemoryPropertyFlags wanted) {
  // Bit i of `bits` allows type i. With bits 0b0110, type 0 is passed over even if its flags fit,
  // and type 1 wins over type 2 when both have the wanted flags. The VK_MAX_MEMORY_TYPES bound of
  // 32 also keeps the shift within the mask's width.
  for (std::uint32_t i = 0; i < memory.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; ++i)
    if ((bits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
  return std::nullopt;
}

// Makes an exclusive buffer with its own host-visible allocation bound at offset 0. Each failure
// after the first releases what exists through destroy_buffer, so the caller receives either a
// complete buffer or nothing to clean up.
vk::Result<Buffer> VulkanRenderer::create_buffer(const Gpu& gpu, std::uint64_t size,
                                                 VkBufferUsageFlags usage) {
  const vk::Fns& f = *gpu.fns;
  Buffer b;
  VkBufferCreateInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  bi.size = size;
  bi.usage = usage;
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (VkResult r = f.vkCreateBuffer(gpu.device, &bi, nullptr, &b.buffer); r != VK_SUCCESS)
    return tarn::err(vk::failed("Failed to create buffer", r));
  VkMemoryRequirements req{};
  f.vkGetBufferMemoryRequirements(gpu.device, b.buffer, &req);
  auto type = memory_type(gpu.memory, req.memoryTypeBits, HOST);
  if (!type) {
    destroy_buffer(gpu, b);
    return tarn::err(std::string("Failed to find suitable memory type"));
  }
  VkMemoryAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  // The driver's required size can be larger than the size asked for, so the allocation uses
  // req.size.
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = *type;
  if (VkResult r = f.vkAllocateMemory(gpu.device, &ai, nullptr, &b.memory); r != VK_SUCCESS) {
    // The output handle is not to be relied on after a failure; null makes destroy_buffer skip it.
    b.memory = VK_NULL_HANDLE;
    destroy_buffer(gpu, b);
    return tarn::err(vk::failed("Failed to allocate buffer memory", r));
  }
  if (VkResult r = f.vkBindBufferMemory(gpu.device, b.buffer, b.memory, 0); r != VK_SUCCESS) {
    destroy_buffer(gpu, b);
    return tarn::err(vk::failed("Failed to bind buffer memory", r));
  }
  return b;
}

// Creates image, memory, view and sampler but uploads nothing: the image is still in the UNDEFINED
// layout and has to go through upload_regions or the copy in create_texture_image before it is
// sampled.
vk::Result<Texture> VulkanRenderer::create_image_parts(const Gpu& gpu, std::uint32_t width,
                                                       std::uint32_t height, VkFormat format,
                                                       VkFilter filter) {
  const vk::Fns& f = *gpu.fns;
  Texture t;
  // Works on the partly filled t: destroy_texture skips null handles, so one cleanup serves each
  // stage. This is why a failed create call sets its handle back to null first.
  auto failed = [&](std::string e) -> vk::Result<Texture> {
    destroy_texture(gpu, t);
    return tarn::err(std::move(e));
  };
  VkImageCreateInfo ii{};
  ii.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = format;
  ii.extent = {width, height, 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  // TRANSFER_DST for the staging copies and SAMPLED for the fragment shader; the optimal tiling
  // chosen above is why pixels arrive by a copy rather than a direct write.
  ii.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (VkResult r = f.vkCreateImage(gpu.device, &ii, nullptr, &t.image); r != VK_SUCCESS) {
    t.image = VK_NULL_HANDLE;
    return failed(vk::failed("Failed to create image", r));
  }
  VkMemoryRequirements req{};
  f.vkGetImageMemoryRequirements(gpu.device, t.image, &req);
  auto type = memory_type(gpu.memory, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (!type) return failed("Failed to find suitable memory type");
  VkMemoryAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = *type;
  if (VkResult r = f.vkAllocateMemory(gpu.device, &ai, nullptr, &t.memory); r != VK_SUCCESS) {
    t.memory = VK_NULL_HANDLE;
    return failed(vk::failed("Failed to allocate image memory", r));
  }
  if (VkResult r = f.vkBindImageMemory(gpu.device, t.image, t.memory, 0); r != VK_SUCCESS)
    return failed(vk::failed("Failed to bind image memory", r));
  VkImageViewCreateInfo vi{};
  vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  vi.image = t.image;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = format;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (VkResult r = f.vkCreateImageView(gpu.device, &vi, nullptr, &t.view); r != VK_SUCCESS) {
    t.view = VK_NULL_HANDLE;
    return failed(vk::failed("Failed to create image view", r));
  }
  VkSamplerCreateInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  si.magFilter = filter;
  si.minFilter = filter;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  // Clamping keeps linear filtering at one border from blending in texels of the opposite border.
  si.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  si.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  si.mipLodBias = 0;
  si.anisotropyEnable = VK_FALSE;
  si.maxAnisotropy = 1.0f;
  si.compareEnable = VK_FALSE;
  si.compareOp = VK_COMPARE_OP_ALWAYS;
  si.minLod = 0;
  // The image has a single mip level, so the level of detail is pinned to 0.
  si.maxLod = 0;
  si.borderColor = VK_BORDER_COLOR_INT_OPAQUE_BLACK;
  si.unnormalizedCoordinates = VK_FALSE;
  if (VkResult r = f.vkCreateSampler(gpu.device, &si, nullptr, &t.sampler); r != VK_SUCCESS) {
    t.sampler = VK_NULL_HANDLE;
    return failed(vk::failed("Failed to create sampler", r));
  }
  return t;
}

// Creates the texture, fills it and leaves it in the layout the descriptors name. `pixels` must
// hold width × height tightly packed texels of `format`: a 4 × 2 image takes 8 bytes as R8 and 32
// as R8G8B8A8. Until the texture is returned, each error path destroys it.
vk::Result<Texture> VulkanRenderer::create_texture_image(const Gpu& gpu, std::uint32_t width,
                                                         std::uint32_t height,
                                                         std::span<const std::uint8_t> pixels,
                                                         VkFormat format, VkFilter filter) {
  auto t = create_image_parts(gpu, width, height, format, filter);
  if (!t) return t;
  auto stage = staging(gpu, pixels.size(), [&](std::uint8_t* p) {
    std::memcpy(p, pixels.data(), pixels.size());
  });
  if (!stage) {
    destroy_texture(gpu, *t);
    return tarn::err(std::move(stage).error());
  }
  const VkImage image = t->image;
  const VkBuffer src = stage->buffer;
  auto r = one_time(gpu, [&](VkCommandBuffer cb) {
    // A new image has no content to keep and no earlier access to wait for, hence UNDEFINED, an
    // empty access mask and the top of the pipe.
    barrier(gpu, cb, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkBufferImageCopy c = copy_region(0, 0, 0, width, height);
    gpu.fns->vkCmdCopyBufferToImage(cb, src, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    // Makes the copied texels visible to fragment shader reads and moves the image to the layout
    // used in the descriptor writes.
    barrier(gpu, cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  });
  // Needed on success and failure alike, so it comes before the result is looked at.
  destroy_buffer(gpu, *stage);
  if (!r) {
    destroy_texture(gpu, *t);
    return tarn::err(std::move(r).error());
  }
  return t;
}

// Packs the scaled bitmaps one after another into a single staging buffer, then copies them with
// one command between two layout transitions. Texels outside the regions survive when the old
// layout is SHADER_READ_ONLY_OPTIMAL; from UNDEFINED they have no defined value.
vk::Result<void> VulkanRenderer::upload_regions(const Gpu& gpu, VkImage image,
                                                std::span<const Region> regions,
                                                VkImageLayout old_layout) {
  VkAccessFlags src_access = 0;
  VkPipelineStageFlags src_stage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
  // A texture that has been sampled must first let fragment shader reads finish, or the copy could
  // overwrite texels still being read.
  if (old_layout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) {
    src_access = VK_ACCESS_SHADER_READ_BIT;
    src_stage = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
  } else if (old_layout != VK_IMAGE_LAYOUT_UNDEFINED) {
    return tarn::err(std::string("Unsupported layout transition"));
  }
  std::uint64_t size = 0;
  // Four bytes per texel, so the image must have a 4-byte format. Widening before the
  // multiplication keeps large slots from overflowing 32 bits.
  for (const Region& g : regions) size += std::uint64_t{g.slot.w} * g.slot.h * 4;
  std::vector<VkBufferImageCopy> copies;
  Buffer stage;
  // Vulkan does not allow a buffer of size zero. Without texels, stage keeps its null handles and
  // destroy_buffer below does nothing with it.
  if (size > 0) {
    auto s = staging(gpu, size, [&](std::uint8_t* p) {
      VkDeviceSize offset = 0;
      for (const Region& g : regions) {
        // A copy with a zero extent is invalid. Such a region added no bytes to the total either,
        // so the offsets still agree with it.
        if (g.slot.w == 0 || g.slot.h == 0) continue;
        // The stride equals the row size, giving the tight packing copy_region relies on.
        images::write_scaled(*g.bitmap, g.slot.w, g.slot.h, p + offset, std::size_t{g.slot.w} * 4);
        copies.push_back(copy_region(offset, static_cast<std::int32_t>(g.slot.x),
                                     static_cast<std::int32_t>(g.slot.y), g.slot.w, g.slot.h));
        // Slots of 16 × 16 and 8 × 4 take 1024 and 128 bytes: they start at offsets 0 and 1024 in
        // a buffer of 1152. Offsets stay multiples of 4, as a copy to a 4-byte format requires.
        offset += VkDeviceSize{g.slot.w} * g.slot.h * 4;
      }
    });
    if (!s) return tarn::err(std::move(s).error());
    stage = *s;
  }
  // Even without regions the image is brought to the layout it is sampled in.
  auto r = one_time(gpu, [&](VkCommandBuffer cb) {
    barrier(gpu, cb, image, old_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, src_access,
            VK_ACCESS_TRANSFER_WRITE_BIT, src_stage, VK_PIPELINE_STAGE_TRANSFER_BIT);
    if (!copies.empty())
      gpu.fns->vkCmdCopyBufferToImage(cb, stage.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                      static_cast<std::uint32_t>(copies.size()), copies.data());
    barrier(gpu, cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  });
  destroy_buffer(gpu, stage);
  return r;
}

// The GPU must have finished with the texture. The view goes before the image it refers to, and
// the image before its memory; resetting t turns a second call into a no-op.
void VulkanRenderer::destroy_texture(const Gpu& gpu, Texture& t) {
  const vk::Fns& f = *gpu.fns;
  if (t.sampler) f.vkDestroySampler(gpu.device, t.sampler, nullptr);
  if (t.view) f.vkDestroyImageView(gpu.device, t.view, nullptr);
  if (t.image) f.vkDestroyImage(gpu.device, t.image, nullptr);
  if (t.memory) f.vkFreeMemory(gpu.device, t.memory, nullptr);
  t = Texture{};
}

// Takes partly built buffers as well, and resets b so that a repeated call frees nothing twice.
void VulkanRenderer::destroy_buffer(const Gpu& gpu, Buffer& b) {
  if (b.buffer) gpu.fns->vkDestroyBuffer(gpu.device, b.buffer, nullptr);
  if (b.memory) gpu.fns->vkFreeMemory(gpu.device, b.memory, nullptr);
  b = Buffer{};
}

// Points one binding of the shared descriptor set at t. The set must not be in use by pending GPU
// work, and t has to be in the shader-readable layout by the time it is sampled.
void VulkanRenderer::write_texture(const Gpu& gpu, std::uint32_t binding, const Texture& t) {
  VkDescriptorImageInfo ii{t.sampler, t.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet w{};
  w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  w.dstSet = gpu.set;
  w.dstBinding = binding;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w.pImageInfo = &ii;
  gpu.fns->vkUpdateDescriptorSets(gpu.device, 1, &w, 0, nullptr);
}

vk::Result<VulkanRenderer> VulkanRenderer::create(const Gpu& gpu) {
  VulkanRenderer v;
  // Early returns inside the lambda all end at the one cleanup below. Each resource is stored in v
  // as soon as it exists, so that v.destroy can find it.
  auto build = [&]() -> vk::Result<void> {
    BuiltAtlas initial = initial_atlas();
    auto glyphs = create_texture_image(gpu, initial.atlas.width, initial.atlas.height,
                                       initial.pixels, VK_FORMAT_R8_UNORM, VK_FILTER_LINEAR);
    if (!glyphs) return tarn::err(std::move(glyphs).error());
    v.glyph_texture = *glyphs;
    v.glyph_atlas = std::move(initial.atlas);

    // One texel of four zero bytes gives binding 2 a valid texture before a frame brings its first
    // image.
    const std::uint8_t clear[4] = {0, 0, 0, 0};
    auto image = create_texture_image(gpu, 1, 1, clear, VK_FORMAT_R8G8B8A8_UNORM, VK_FILTER_NEAREST);
    if (!image) return tarn::err(std::move(image).error());
    v.image_texture = *image;

    auto ubo = create_buffer(gpu, sizeof(float) * 8, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
    if (!ubo) return tarn::err(std::move(ubo).error());
    v.ubo = *ubo;
    // The uniform buffer stays mapped until destroy, so its 32 bytes can be written through
    // ubo_mapped without mapping again.
    if (VkResult r = gpu.fns->vkMapMemory(gpu.device, v.ubo.memory, 0, sizeof(float) * 8, 0,
                                          &v.ubo_mapped);
        r != VK_SUCCESS) {
      v.ubo_mapped = nullptr;
      return tarn::err(vk::failed("Failed to map UBO memory", r));
    }
    // vertex_capacity and index_capacity already hold their minimums from the member initialisers,
    // so the buffers match the recorded capacities from the start.
    auto vb = create_buffer(gpu, v.vertex_capacity, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    if (!vb) return tarn::err(std::move(vb).error());
    v.vertex = *vb;
    auto ib = create_buffer(gpu, v.index_capacity, VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
    if (!ib) return tarn::err(std::move(ib).error());
    v.index = *ib;

    VkDescriptorBufferInfo bi{v.ubo.buffer, 0, sizeof(float) * 8};
    VkDescriptorImageInfo gi{v.glyph_texture.sampler, v.glyph_texture.view,
                             VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkDescriptorImageInfo ii{v.image_texture.sampler, v.image_texture.view,
                             VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w[3]{};
    // The loop index is the binding number: 0 is the uniform buffer, 1 the glyph texture and 2 the
    // image texture.
    for (std::uint32_t i = 0; i < 3; ++i) {
      w[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
      w[i].dstSet = gpu.set;
      w[i].dstBinding = i;
      w[i].descriptorCount = 1;
      w[i].descriptorType = i == 0 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
                                   : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    }
    w[0].pBufferInfo = &bi;
    w[1].pImageInfo = &gi;
    w[2].pImageInfo = &ii;
    gpu.fns->vkUpdateDescriptorSets(gpu.device, 3, w, 0, nullptr);
    return {};
  };
  if (auto r = build(); !r) {
    v.destroy(gpu);
    return tarn::err(std::move(r).error());
  }
  return v;
}

vk::Result<void> VulkanRenderer::ensure_atlas(const Gpu& gpu, font::Zoom zoom,
                                              std::span<const char32_t> chars,
                                              std::span<const font::prop::PropKey> keys) {
  std::optional<BuiltAtlas> built =
      update_atlas(glyph_atlas, zoom, chars, keys, gpu.max_image_dimension);
  // No value means the present atlas already serves this zoom, these characters and these keys.
  if (!built) return {};
  // Made before the old texture is touched, so on failure glyph_texture and its binding remain
  // usable.
  auto tex = create_texture_image(gpu, built->atlas.width, built->atlas.height, built->pixels,
                                  VK_FORMAT_R8_UNORM, VK_FILTER_LINEAR);
  if (!tex) return tarn::err(std::move(tex).error());
  // The previous frame has finished: the frame loop waited for its fence.
  destroy_texture(gpu, glyph_texture);
  glyph_texture = *tex;
  glyph_atlas = std::move(built->atlas);
  // The old view and sampler are gone, so binding 1 has to be rewritten before the next draw uses
  // the set.
  write_texture(gpu, 1, glyph_texture);
  return {};
}

vk::Result<void> VulkanRenderer::ensure_images(const Gpu& gpu,
                                               std::span<const bitmap::Bitmap* const> list) {
  ImageUpdate u = images.update(list);
  // Runs after the new texture is complete, so a failed creation or upload leaves the old one
  // bound. As with the glyph atlas, no submitted frame may still be using the old texture.
  auto replace = [&](const Texture& t) {
    destroy_texture(gpu, image_texture);
    image_texture = t;
    write_texture(gpu, 2, image_texture);
  };
  switch (u.action) {
    case ImageUpdate::Action::None: return {};
    case ImageUpdate::Action::Repack: {
      auto t = create_texture_image(gpu, u.packed.width, u.packed.height, u.packed.pixels,
                                    VK_FORMAT_R8G8B8A8_UNORM, VK_FILTER_LINEAR);
      if (!t) return tarn::err(std::move(t).error());
      replace(*t);
      return {};
    }
    case ImageUpdate::Action::Grow: {
      auto t = create_image_parts(gpu, u.width, u.height, VK_FORMAT_R8G8B8A8_UNORM, VK_FILTER_LINEAR);
      if (!t) return tarn::err(std::move(t).error());
      Texture fresh = *t;
      // The fresh image has never left UNDEFINED. It does not belong to the renderer yet, so a
      // failed upload must destroy it here.
      if (auto r = upload_regions(gpu, fresh.image, u.regions, VK_IMAGE_LAYOUT_UNDEFINED); !r) {
        destroy_texture(gpu, fresh);
        return r;
      }
      replace(fresh);
      return {};
    }
    // Image, view and sampler stay the same, so the descriptor needs no rewrite.
    case ImageUpdate::Action::Upload:
      return upload_regions(gpu, image_texture.image, u.regions,
                            VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  }
  return {};
}

// Sizes both buffers first, then copies the geometry to offset 0, overwriting the previous frame's
// data. The GPU must be done reading that data, since a buffer may be destroyed or rewritten here.
vk::Result<void> VulkanRenderer::upload_buffers(const Gpu& gpu,
                                                std::span<const tessellate::Vertex> vertices,
                                                std::span<const std::uint32_t> indices) {
  const vk::Fns& f = *gpu.fns;
  auto fit = [&](Buffer& b, std::uint64_t& capacity, std::uint64_t bytes, std::uint64_t minimum,
                 VkBufferUsageFlags usage) -> vk::Result<void> {
    // The handle is checked too, because a failed growth leaves no buffer behind.
    if (bytes <= capacity && b.buffer) return {};
    destroy_buffer(gpu, b);
    // 2000 vertices need 72000 bytes, so a 65536-byte buffer is replaced by one of 131072. The
    // outer max matters after a failed growth: with capacity 0 and 0 bytes needed, grown_capacity
    // returns 0, and the minimum takes its place.
    const std::uint64_t grown = std::max(grown_capacity(capacity, bytes, minimum), minimum);
    // Until the new buffer exists there is none: destroy never sees it twice.
    capacity = 0;
    auto nb = create_buffer(gpu, grown, usage);
    if (!nb) return tarn::err(std::move(nb).error());
    b = *nb;
    capacity = grown;
    return {};
  };
  auto copy = [&](Buffer& b, const void* data, std::uint64_t bytes,
                  const char* what) -> vk::Result<void> {
    // An empty frame has nothing to copy, and Vulkan does not allow mapping zero bytes.
    if (bytes == 0) return {};
    void* p = nullptr;
    if (VkResult r = f.vkMapMemory(gpu.device, b.memory, 0, bytes, 0, &p); r != VK_SUCCESS)
      return tarn::err(vk::failed(what, r));
    std::memcpy(p, data, bytes);
    f.vkUnmapMemory(gpu.device, b.memory);
    return {};
  };
  const std::uint64_t vbytes = VERTEX_BYTES * vertices.size();
  const std::uint64_t ibytes = INDEX_BYTES * indices.size();
  if (auto r = fit(vertex, vertex_capacity, vbytes, VERTEX_MIN_CAPACITY,
                   VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
      !r)
    return r;
  if (auto r = fit(index, index_capacity, ibytes, INDEX_MIN_CAPACITY, VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
      !r)
    return r;
  if (auto r = copy(vertex, vertices.data(), vbytes, "Failed to map vertex memory"); !r) return r;
  return copy(index, indices.data(), ibytes, "Failed to map index memory");
}

// Waits for the device first, since objects in use by pending work must not be destroyed. The
// handles and ubo_mapped end up null, which makes a second call harmless; glyph_atlas, images and
// the capacities keep their values.
void VulkanRenderer::destroy(const Gpu& gpu) {
  if (!gpu.fns || gpu.device == VK_NULL_HANDLE) return;
  gpu.fns->vkDeviceWaitIdle(gpu.device);
  destroy_buffer(gpu, vertex);
  destroy_buffer(gpu, index);
  // Has to happen while ubo.memory still exists, before destroy_buffer frees it.
  if (ubo_mapped) gpu.fns->vkUnmapMemory(gpu.device, ubo.memory);
  ubo_mapped = nullptr;
  destroy_buffer(gpu, ubo);
  destroy_texture(gpu, glyph_texture);
  destroy_texture(gpu, image_texture);
}

}  // namespace gfx::window::gpu::renderer
