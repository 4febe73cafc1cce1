#pragma once
// A coloured badge: a dot and a label in the colour of its tone.
#include <cstdint>
#include <string_view>

#include <ui/element/build.hpp>
#include <ui/runtime/theme.hpp>

namespace ui_components::badge {

using ui::runtime::Theme;

enum class BadgeTone : std::uint8_t { Success = 0, Warning = 1, Danger = 2, Neutral = 3, Info = 4 };

ui::element::Color tone_color(const Theme& theme, BadgeTone tone);
// Fills a dot centred in the canvas, 0.55 of half its smaller side.
ui::element::Painter dot_painter(ui::element::Color color);

template <class M>
ui::element::Element<M> badge(const Theme& theme, std::string_view label, BadgeTone tone) {
  namespace b = ui::element::build;
  using ui::element::Size;
  const ui::element::Color c = tone_color(theme, tone);
  b::Canvas<M> dot{ui::element::Element<M>(ui::element::kind::Canvas{dot_painter(c)})};
  return b::row<M>()
      .gap(0.5f)
      .align(ui::element::Align::Center)
      .child(std::move(dot).width(Size::Fixed(0.6f)).height(Size::Fixed(1.0f)))
      .child(b::text<M>(label).color(c));
}

}  // namespace ui_components::badge
