#pragma once
// Placeholders of a page section while it has nothing to show: the empty
// state, the loading state with its spinner, the shimmering skeleton bars;
// and the statistics card.
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <ui/element/build.hpp>
#include <ui/runtime/theme.hpp>

namespace ui_components::status {

using ui::runtime::Theme;

struct Ring {
  float radius = 0;
  float stroke = 0;
  bool operator==(const Ring&) const = default;
};

// The spinner's ring for a canvas of d square units.
Ring ring_geometry(float size);
// Draws the track and a 300-degree arc turning 1.2 times a second.
ui::element::Painter spinner_painter(ui::element::Color track, ui::element::Color arc);
// A skeleton bar's width for the fraction of the width, and its opacity for
// bar `index` at time t.
float skeleton_width(float available, float fraction);
float skeleton_opacity(float time, std::size_t index);

template <class M>
ui::element::Element<M> empty_state(const Theme& theme, std::string_view title,
                                    std::string_view subtitle) {
  namespace b = ui::element::build;
  return b::column<M>()
      .gap(1.0f)
      .justify(ui::element::Justify::Center)
      .align(ui::element::Align::Center)
      .child(b::text<M>(title).bold())
      .child(b::text<M>(subtitle).color(theme.muted));
}

template <class M>
ui::element::Element<M> spinner_ring(const Theme& theme) {
  namespace b = ui::element::build;
  using ui::element::Size;
  return b::Canvas<M>(ui::element::Element<M>(
                          ui::element::kind::Canvas{spinner_painter(theme.surface_alt, theme.accent)}))
      .width(Size::Fixed(4.0f))
      .height(Size::Fixed(2.0f));
}

template <class M>
ui::element::Element<M> loading_state(const Theme& theme, std::string_view text) {
  namespace b = ui::element::build;
  return b::column<M>()
      .gap(1.0f)
      .justify(ui::element::Justify::Center)
      .align(ui::element::Align::Center)
      .child(spinner_ring<M>(theme))
      .child(b::text<M>(text).color(theme.accent));
}

template <class M>
ui::element::Element<M> skeleton_state(const Theme& theme, std::span<const float> fractions,
                                       float time, float available_width) {
  namespace b = ui::element::build;
  using ui::element::Size;
  auto col = b::column<M>().padding(1.0f, 0, 1.0f, 0).gap(1.0f);
  for (std::size_t i = 0; i < fractions.size(); ++i) {
    col.child(b::row<M>()
                  .height(Size::Fixed(1.0f))
                  .child(b::row<M>()
                             .width(Size::Fixed(skeleton_width(available_width, fractions[i])))
                             .height(Size::Fixed(1.0f))
                             .background(theme.surface_alt)
                             .radius(theme.radius)
                             .opacity(skeleton_opacity(time, i)))
                  .child(b::spacer<M>().width(Size::Fill(1.0f)).height(Size::Fill(1.0f))));
  }
  return col;
}

template <class M>
ui::element::Element<M> stat_card(const Theme& theme, std::string_view label, std::string value) {
  namespace b = ui::element::build;
  using ui::element::Size;
  return b::column<M>()
      .padding(1.0f, 1.0f, 1.0f, 1.0f)
      .background(theme.surface)
      .radius(theme.radius)
      .height(Size::Fixed(4.0f))
      .child(b::text<M>(label).color(theme.muted).height(Size::Fixed(1.0f)))
      .child(b::text<M>(value).color(theme.accent).bold().height(Size::Fixed(1.0f)));
}

}  // namespace ui_components::status
