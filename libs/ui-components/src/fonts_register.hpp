#pragma once
// The registration behind ui_font, with the registry's three operations
// passed in so that tests can watch their order and make them fail.
#include <optional>
#include <span>

#include <gfx/font.hpp>

namespace ui_components::fonts {

using Bytes = std::span<const unsigned char>;

struct FontSink {
  std::optional<gfx::font::FontId> (*register_font)(Bytes bytes, void* ctx);
  void (*link_bold)(gfx::font::FontId regular, gfx::font::FontId bold, void* ctx);
  bool (*register_fallback)(Bytes bytes, void* ctx);
  void* ctx = nullptr;
};

struct UiFontFiles {
  Bytes regular, medium, emoji, devanagari;
};

// The embedded files.
UiFontFiles embedded_files();
// The registry of the graphics library.
FontSink registry_sink();

// Registers regular, then medium linked as its bold face, then the two
// fallbacks, emoji first; nothing after a failed regular face. Errors are
// dropped: a font that fails is simply absent.
std::optional<gfx::font::FontId> register_ui_fonts(const UiFontFiles& files, const FontSink& sink);

}  // namespace ui_components::fonts
