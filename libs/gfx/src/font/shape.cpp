// The proportional font registry, bold links, advances and measuring.
#include <gfx/font/shape.hpp>

#include <mutex>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <gfx/font/fallback.hpp>

#include "font/font_file.hpp"
#include "font/testing.hpp"

namespace gfx::font::shape {

namespace registry {
namespace {

// Fonts are appended only and never freed: faces of every thread point into
// their bytes. The test reset moves them to `retired` instead of dropping them.
struct Registry {
  std::mutex mutex;
  std::vector<const ParsedFont*> fonts;
  std::vector<const ParsedFont*> retired;
};

// Allocated once and never destroyed, so threads still running at process exit can keep using it.
Registry& get() {
  static Registry* const r = new Registry;
  return *r;
}

}  // namespace

// The registered font behind a nonzero id, or null.
const ParsedFont* entry(FontId id) {
  if (id == 0) return nullptr;
  Registry& r = get();
  std::lock_guard lock(r.mutex);
  // Ids are positions plus one. The pointer stays usable after the lock is released because fonts
  // are never freed.
  return id <= r.fonts.size() ? r.fonts[id - 1] : nullptr;
}

}  // namespace registry

namespace bold_links {
namespace {

struct Links {
  std::mutex mutex;
  std::unordered_map<FontId, FontId> map;
};

Links& LINKS() {
  static Links* const l = new Links;
  return *l;
}

}  // namespace
}  // namespace bold_links

// Rejects oversized input before copying it, and parses before taking the lock so that other
// threads' lookups do not wait for FreeType. The limit on the number of fonts is checked under the
// same lock as the append, so two threads cannot both take the last place.
error::Result<FontId> register_font(std::span<const std::uint8_t> bytes) {
  using error::Error;
  if (bytes.size() > MAX_FONT_BYTES) {
    return tarn::err(Error::InvalidInput(fmt::format("font file exceeds {} bytes", MAX_FONT_BYTES)));
  }
  auto parsed = detail::FontFile::parse(bytes, /*owned=*/true);
  if (!parsed) return tarn::err(Error::InvalidInput("font parse: " + parsed.error()));
  if (!(*parsed)->horizontal()) {
    return tarn::err(Error::InvalidInput("font has no horizontal metrics"));
  }
  auto font = std::make_unique<const ParsedFont>(std::move(*parsed));
  registry::Registry& r = registry::get();
  std::lock_guard lock(r.mutex);
  if (r.fonts.size() >= MAX_FONTS) {
    return tarn::err(Error::InvalidInput(
        fmt::format("at most {} proportional fonts can be registered", MAX_FONTS)));
  }
  // The font is released only after the append: if push_back throws, the unique_ptr still frees
  // it.
  r.fonts.push_back(font.get());
  font.release();  // registered fonts live until the process ends
  // The first font gets id 1, which leaves 0 to mean no registered font.
  return static_cast<FontId>(r.fonts.size());
}

void link_bold(FontId regular, FontId bold) {
  if (regular == 0 || bold == 0 || regular == bold) return;
  auto& l = bold_links::LINKS();
  std::lock_guard lock(l.mutex);
  // Linking the same regular font again replaces its earlier bold.
  l.map[regular] = bold;
}

std::optional<FontId> bold_face(FontId font) {
  auto& l = bold_links::LINKS();
  std::lock_guard lock(l.mutex);
  auto it = l.map.find(font);
  if (it == l.map.end()) return std::nullopt;
  return it->second;
}

// Tries the requested font first, then the fallback chain. An unknown id starts from the built-in
// font. If nothing has the character, the starting face is returned anyway, so callers always get
// a usable face.
Face glyph_source(char32_t ch, FontId font) {
  // The registry lock is released here, before the chain's lock is taken.
  const ParsedFont* base = registry::entry(font);
  if (!base) base = &font::font();
  const Face face(*base);
  if (face.has_glyph(ch)) return face;
  if (const fallback::LazyFont* lazy = fallback::glyph_source(ch)) return Face(*lazy);
  return face;
}

// The width in units of half a line height, so it does not depend on the pixel size. At size 100,
// an advance of 60 with ascent 95 and descent −25 gives 2 · 0.6 / 1.2 = 1. If the line height is
// not positive, the character's cell count is used instead.
float prop_advance(char32_t ch, FontId font) {
  const Face face = glyph_source(ch, font);
  const float advance = face.advance(ch, 100.0f);
  const float line = face.ascent(100.0f) - face.descent(100.0f);
  if (line / 100.0f > 0) return 2.0f * (advance / 100.0f) / (line / 100.0f);
  return static_cast<float>(char_cells(ch));
}

namespace advance_cache {
namespace {

constexpr std::size_t LIMIT = 16384;

std::unordered_map<std::uint64_t, float>& CACHE() {
  thread_local std::unordered_map<std::uint64_t, float> cache;
  return cache;
}

}  // namespace
}  // namespace advance_cache

// Font 0 and control characters are answered without the cache. For the rest the font sits above
// bit 32 of the key and the character below it.
float advance(char32_t ch, FontId font) {
  if (font == 0) return static_cast<float>(char_cells(ch));
  if (is_control(ch)) return 1.0f;
  auto& cache = advance_cache::CACHE();
  const std::uint64_t key = (std::uint64_t{font} << 32) | ch;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  const float a = prop_advance(ch, font);
  // A full cache takes no new entries but keeps serving the old ones. Later characters are
  // computed on each call.
  if (cache.size() < advance_cache::LIMIT) cache.emplace(key, a);
  return a;
}

// Adds up the advances of single characters, with no adjustment between neighbours. The loop
// relies on next_char moving i forward.
float measure(std::string_view text, FontId font) {
  if (text.empty()) return 0;
  if (font == 0) return static_cast<float>(str_cells(text));
  float sum = 0;
  std::size_t i = 0;
  while (i < text.size()) sum += advance(next_char(text, i), font);
  return sum;
}

}  // namespace gfx::font::shape

namespace gfx::font::testing {

// Ids start again at 1 afterwards, so caches keyed by id have to be emptied or they would answer
// for the earlier fonts. This reaches only the calling thread's caches. The two locks are taken
// one after the other, never nested.
void reset_shape() {
  auto& r = shape::registry::get();
  {
    std::lock_guard lock(r.mutex);
    r.retired.insert(r.retired.end(), r.fonts.begin(), r.fonts.end());
    r.fonts.clear();
  }
  {
    auto& l = shape::bold_links::LINKS();
    std::lock_guard lock(l.mutex);
    l.map.clear();
  }
  shape::advance_cache::CACHE().clear();
  clear_prop_cache();
}

std::size_t advance_cache_size() { return shape::advance_cache::CACHE().size(); }

}  // namespace gfx::font::testing
