#pragma once
// The UI tests' proportional fonts: DM Sans Regular and Medium from
// assets/fonts, registered once per process with Medium linked as bold.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gfx/font/shape.hpp>

namespace ui_test {

struct DmSans {
  gfx::font::FontId regular = 0;
  gfx::font::FontId medium = 0;
};

inline gfx::font::FontId register_asset(const std::string& name) {
  std::ifstream in(std::string(TARN_SOURCE_DIR) + "/assets/fonts/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + name);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  auto id = gfx::font::shape::register_font(bytes);
  if (!id) throw std::runtime_error(id.error().to_string());
  return *id;
}

inline const DmSans& dm_sans() {
  static const DmSans fonts = [] {
    DmSans f{register_asset("DMSans_400Regular.ttf"), register_asset("DMSans_500Medium.ttf")};
    gfx::font::shape::link_bold(f.regular, f.medium);
    return f;
  }();
  return fonts;
}

}  // namespace ui_test
