#pragma once
// The frame of every overlay: the dimmed scrim with its centred, sliding
// panel; the title row of a modal; one selectable row of a result list.
#include <optional>
#include <string_view>
#include <utility>

#include <ui/element/build.hpp>
#include <ui/runtime/theme.hpp>

namespace ui_components::page {

using ui::runtime::Theme;

// The scrim over the whole screen; the content, in a panel with the id
// `key`, sits `top` cells from the top, or in the upper third without it.
template <class C, class M = ui::element::build::MessageOf<C>>
ui::element::Element<M> modal_shell(const Theme& theme, std::string_view key,
                                    std::optional<float> top, C&& content) {
  namespace b = ui::element::build;
  using ui::element::Size;
  auto fill = [] { return b::spacer<M>().width(Size::Fill(1.0f)).height(Size::Fill(1.0f)); };
  auto panel = b::column<M>()
                   .id(key)
                   .animate(0.18f)
                   .appear_from(ui::element::Vec2{0, 1.5f})
                   .child(std::forward<C>(content));
  return b::column<M>()
      .id(key, "scrim")
      .background(theme.scrim)
      .animate(0.12f)
      .child(b::spacer<M>()
                 .width(Size::Fill(1.0f))
                 .height(top ? Size::Fixed(*top) : Size::Fill(1.0f)))
      .child(b::row<M>().child(fill()).child(std::move(panel)).child(fill()))
      .child(b::spacer<M>().width(Size::Fill(1.0f)).height(Size::Fill(top ? 1.0f : 2.0f)));
}

// The framed panel of the finder and the shortcuts overlay: a click outside
// it sends `close`.
template <class M>
ui::element::build::Container<M> overlay_panel(const Theme& theme, M close) {
  return ui::element::build::column<M>()
      .padding(1.0f, 1.0f, 1.0f, 1.0f)
      .gap(1.0f)
      .background(theme.surface_alt)
      .border(theme.accent)
      .radius(theme.radius)
      .on_click_outside(std::move(close));
}

// The title, and an "esc close" hint that sends `close` when clicked.
template <class M>
ui::element::Element<M> modal_header(const Theme& theme, std::string_view key,
                                     std::string_view title, M close) {
  namespace b = ui::element::build;
  using ui::element::Size;
  return b::row<M>()
      .height(Size::Fixed(1.0f))
      .child(b::text<M>(title).bold().color(theme.accent))
      .child(b::spacer<M>().width(Size::Fill(1.0f)).height(Size::Fill(1.0f)))
      .child(b::text<M>("esc close").color(theme.muted).id(key, "close").on_click(std::move(close)));
}

// Title, subtitle and a detail at the right edge; empty parts are left out.
template <class M>
ui::element::Element<M> select_row(const Theme& theme, std::string_view title,
                                   std::string_view subtitle, std::string_view detail,
                                   bool selected) {
  namespace b = ui::element::build;
  using ui::element::Size;
  auto row = b::row<M>().height(Size::Fixed(1.0f)).gap(1.0f).padding(0, 1.0f, 0, 1.0f);
  auto head = b::text<M>(title).height(Size::Fixed(1.0f));
  if (selected) {
    row.background(theme.surface).radius(theme.radius);
    head.color(theme.accent).bold();
  }
  row.child(std::move(head));
  if (!subtitle.empty()) {
    row.child(b::text<M>(subtitle).color(theme.muted).width(Size::Fill(1.0f)));
  } else {
    row.child(b::spacer<M>().width(Size::Fill(1.0f)).height(Size::Fill(1.0f)));
  }
  if (!detail.empty()) row.child(b::text<M>(detail).color(theme.muted));
  return row;
}

}  // namespace ui_components::page
