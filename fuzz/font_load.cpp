// Font loading: the TrueType layer parses the bytes, then looks up, measures
// and rasterizes a few characters and glyphs at two sizes. Every run has a
// thread of its own, because each thread keeps its FreeType faces until it
// ends and fonts are never freed while a thread may use them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <thread>

#include "font/font_file.hpp"

namespace {

void load(std::span<const std::uint8_t> bytes) {
  auto parsed = gfx::font::detail::FontFile::parse(bytes, true);
  if (!parsed.ok()) return;
  const auto& font = **parsed;
  if (font.units_per_em() == 0) std::abort();
  for (const char32_t ch : {U'A', U'g', U' ', U'\u00e9', U'\u2500', U'\U0001F600', U'\uFFFD'}) {
    const std::uint32_t glyph = font.glyph_id(ch);
    for (const std::uint32_t g : {glyph, glyph + 1, std::uint32_t{0}}) {
      const float advance = static_cast<float>(font.advance(g).value_or(0));
      for (const float px : {16.0f, 97.5f}) {
        const float scale = px / static_cast<float>(font.units_per_em());
        const auto r = font.raster(g, scale, advance * scale, g % 2 ? std::optional<float>(px) : std::nullopt);
        if (r.coverage.size() != std::size_t{r.width} * r.height) std::abort();
        if (r.width > gfx::font::detail::MAX_GLYPH_PIXELS ||
            r.height > gfx::font::detail::MAX_GLYPH_PIXELS) {
          std::abort();
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::thread t(load, std::span<const std::uint8_t>(data, size));
  t.join();
  return 0;
}
