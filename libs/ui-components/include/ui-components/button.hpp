#pragma once
// Buttons of the widget library: an icon button and a primary button. Both
// are clickable only when given a message; without one they have no id and
// are drawn in the inactive colours.
#include <cstdint>
#include <optional>
#include <string_view>

#include <ui/element/build.hpp>
#include <ui/runtime/theme.hpp>

namespace ui_components::button {

using ui::runtime::Theme;

// The id key of a button: a string, or a string and a number.
struct IdKey {
  std::string_view name;
  std::optional<std::uint64_t> number;

  IdKey(std::string_view n) : name(n) {}
  IdKey(const char* n) : name(n) {}
  IdKey(std::string_view n, std::uint64_t num) : name(n), number(num) {}

  std::uint64_t hash() const;
};

// Padding that centres a one-line icon in a button h cells tall.
float icon_pad(float height);

template <class M>
ui::element::Element<M> icon_button(const Theme& theme, IdKey key, std::string_view svg,
                                    std::optional<M> msg, float height) {
  namespace b = ui::element::build;
  using ui::element::Size;
  const float pad = icon_pad(height);
  auto icon = b::icon<M>(svg, 1.6f)
                  .width(Size::Fixed(2.0f))
                  .height(Size::Fixed(1.0f))
                  .color(msg ? theme.muted : theme.surface_alt);
  ui::element::Element<M> e = b::row<M>()
                                  .width(Size::Fixed(3.0f))
                                  .height(Size::Fixed(height))
                                  .radius(theme.radius)
                                  .padding(pad, 0.5f, pad, 0.5f)
                                  .child(std::move(icon));
  if (msg) {
    e.attrs.id = key.hash();
    e.on_click(std::move(*msg));
  }
  return e;
}

template <class M>
ui::element::Element<M> primary_button(const Theme& theme, std::string_view key,
                                       std::string_view label, std::optional<M> msg) {
  namespace b = ui::element::build;
  using ui::element::Size;
  const bool active = msg.has_value();
  ui::element::Element<M> e =
      b::row<M>()
          .background(active ? theme.accent : theme.surface_alt)
          .radius(theme.radius)
          .padding(0.5f, 1.5f, 0.5f, 1.5f)
          .align(ui::element::Align::Center)
          .child(b::text<M>(label)
                     .bold()
                     .height(Size::Fixed(1.0f))
                     .color(active ? ui::element::Color{1, 1, 1, 1} : theme.muted));
  if (msg) {
    e.id(key);
    e.on_click(std::move(*msg));
  }
  return e;
}

}  // namespace ui_components::button
