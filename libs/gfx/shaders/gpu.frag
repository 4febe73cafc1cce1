#version 450
// Glyphs and plain colour read coverage from the glyph atlas's red channel;
// images read colour from the image atlas and keep only the vertex alpha.
// The blend state makes this straight-alpha blending over the image.

layout(set = 0, binding = 1) uniform sampler2D tex_sampler;
layout(set = 0, binding = 2) uniform sampler2D image_sampler;

layout(location = 0) in vec2 in_uv;
layout(location = 1) in vec4 out_color;
layout(location = 2) in float in_tex;

layout(location = 0) out vec4 final_color;

void main() {
  if (in_tex > 0.5) {
    vec4 img = texture(image_sampler, in_uv);
    final_color = vec4(img.r, img.g, img.b, img.a * out_color.a);
  } else {
    float alpha = texture(tex_sampler, in_uv).r;
    final_color = out_color * vec4(1.0, 1.0, 1.0, alpha);
  }
}
