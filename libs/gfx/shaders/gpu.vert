#version 450
// Every primitive of a frame is a coloured, textured triangle in surface
// pixels (origin top-left, y down). The uniform block carries the swapchain
// size and the pre-rotation that turns the scene onto a rotated surface.

layout(set = 0, binding = 0) uniform Ubo {
  vec2 screen_size;  // swapchain extent in pixels
  vec2 rot_a;        // first column of the pre-rotation
  vec2 rot_b;        // second column
  vec2 rot_t;        // translation after the rotation, in pixels
} ubo;

layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_color;
layout(location = 3) in float in_tex;

layout(location = 0) out vec2 out_uv;
layout(location = 1) out vec4 out_color;
layout(location = 2) out float out_tex;

void main() {
  out_uv = in_uv;
  out_color = in_color;
  out_tex = in_tex;
  vec2 p = ubo.rot_a * in_pos.x + ubo.rot_b * in_pos.y + ubo.rot_t;
  // Vulkan's normalised y points down, so pixel (0, 0) is the top-left corner.
  vec2 ndc = p / ubo.screen_size * 2.0 - vec2(1.0, 1.0);
  gl_Position = vec4(ndc.x, ndc.y, 0.0, 1.0);
}
