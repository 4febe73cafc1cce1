// The embedded UI fonts and their one registration.
#include "ui-components/fonts.hpp"

#include <embed/ui_dm_sans_medium.hpp>
#include <embed/ui_dm_sans_regular.hpp>
#include <embed/ui_noto_emoji.hpp>
#include <embed/ui_noto_sans_devanagari.hpp>
#include <gfx/font/fallback.hpp>
#include <gfx/font/shape.hpp>

#include "fonts_register.hpp"

namespace ui_components::fonts {

// The values fill the fields of UiFontFiles by position, so their order must match its
// declaration.
UiFontFiles embedded_files() {
  return {embed::ui_dm_sans_regular(), embed::ui_dm_sans_medium(), embed::ui_noto_emoji(),
          embed::ui_noto_sans_devanagari()};
}

FontSink registry_sink() {
  FontSink s;
  // The lambdas capture nothing, which lets them convert to the plain function pointers of
  // FontSink; ctx stays null because they ignore it.
  s.register_font = [](Bytes bytes, void*) -> std::optional<gfx::font::FontId> {
    auto id = gfx::font::shape::register_font(bytes);
    if (!id) return std::nullopt;
    return *id;
  };
  s.link_bold = [](gfx::font::FontId regular, gfx::font::FontId bold, void*) {
    gfx::font::shape::link_bold(regular, bold);
  };
  s.register_fallback = [](Bytes bytes, void*) {
    return static_cast<bool>(gfx::font::fallback::register_fallback(bytes));
  };
  return s;
}

std::optional<gfx::font::FontId> register_ui_fonts(const UiFontFiles& files, const FontSink& sink) {
  const std::optional<gfx::font::FontId> regular = sink.register_font(files.regular, sink.ctx);
  if (!regular) return std::nullopt;
  // A failed medium face costs only the bold link: the fallbacks are still registered and the
  // regular id is still returned.
  if (const auto medium = sink.register_font(files.medium, sink.ctx)) {
    sink.link_bold(*regular, *medium, sink.ctx);
  }
  sink.register_fallback(files.emoji, sink.ctx);
  sink.register_fallback(files.devanagari, sink.ctx);
  return regular;
}

// The outcome is kept for the life of the process, failure included: after a failed regular face
// each later call returns nothing without another attempt.
std::optional<gfx::font::FontId> ui_font() {
  // A function-local static is initialised exactly once; concurrent first
  // callers wait for it.
  static const std::optional<gfx::font::FontId> FONT = register_ui_fonts(embedded_files(), registry_sink());
  return FONT;
}

}  // namespace ui_components::fonts
