#pragma once
// Style records of draw commands: the line style of a path and the text style.
#include <cstdint>
#include <vector>

#include <gfx/font/font_id.hpp>
#include <gfx/geom.hpp>

namespace gfx::scene::style {

enum class LineCap : std::uint8_t {
  Butt = 0,    // open ends stop at the end point
  Square = 1,  // open ends extended by half the width
  Round = 2,   // rounded ends and joins
};

struct Stroke {
  std::vector<float> dash;  // drawn, skipped, drawn, ...; empty is solid
  geom::Color color;
  float width = 0;
  float dash_offset = 0;
  LineCap cap = LineCap::Butt;

  bool operator==(const Stroke&) const = default;
};

// The default is the usual style: size 1, the cell font, no flags.
struct TextStyle {
  float size = 1.0f;  // 1 is one cell high
  font::FontId font = 0;
  std::uint8_t bold = 0;
  std::uint8_t italic = 0;
  std::uint8_t underline = 0;
  std::uint8_t dim = 0;

  bool operator==(const TextStyle&) const = default;
};

}  // namespace gfx::scene::style
