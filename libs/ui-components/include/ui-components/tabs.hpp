#pragma once
// A row of tabs whose active tab sits on a rounded pill that glides to the
// newly active tab. Two layers: invisible clickable cells below, the active
// one wrapped in the pill, and the same cells visible and inert above, which
// ignore input layering so that clicks reach the cells below.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <ui/element/build.hpp>
#include <ui/runtime/theme.hpp>

namespace ui_components::tabs {

using ui::runtime::Theme;

template <class M>
struct Tab {
  M message;                          // sent when the tab is clicked or activated
  std::string label;                  // also part of the tab's id
  std::optional<std::string> icon{};  // SVG path data shown before the label
  bool icon_only = false;             // with an icon, show only the icon
};

// The label's vertical padding in a cell h tall: a tenth of a cell below the
// exact centre, never negative.
struct CellPadding {
  float top = 0;
  float bottom = 0;
  bool operator==(const CellPadding&) const = default;
};
CellPadding cell_padding(float height);

template <class M>
ui::element::Element<M> tab_cell(const Theme& theme, std::string_view prefix, const Tab<M>& tab,
                                 bool active, bool interactive, float height) {
  namespace b = ui::element::build;
  using ui::element::Size;
  const ui::element::Color c = active ? theme.accent : theme.muted;
  const CellPadding pad = cell_padding(height);
  auto cell = b::row<M>()
                  .height(Size::Fixed(height))
                  .padding(pad.top, 1.0f, pad.bottom, 1.0f)
                  .radius(theme.radius);
  if (interactive) cell.id(prefix, "tab", std::string_view(tab.label)).on_click(tab.message);
  if (tab.icon) {
    cell.child(b::icon<M>(*tab.icon, 1.6f)
                   .width(Size::Fixed(2.0f))
                   .height(Size::Fixed(1.0f))
                   .color(c)
                   .padding(0, tab.icon_only ? 0.0f : 0.8f, 0, 0));
    if (tab.icon_only) return cell;
  }
  cell.child(b::text<M>(tab.label).height(Size::Fixed(1.0f)).color(c).bold(active));
  return cell;
}

template <class M>
ui::element::Element<M> tab_bar(const Theme& theme, std::string_view prefix,
                                std::span<const Tab<M>> tabs, std::size_t active, float height) {
  namespace b = ui::element::build;
  using ui::element::Size;
  auto bottom = b::row<M>().height(Size::Fixed(height));
  auto top = b::row<M>().height(Size::Fixed(height)).ignore_layers();
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const bool on = i == active;
    auto cell = tab_cell<M>(theme, prefix, tabs[i], on, true, height);
    cell.opacity(0);
    if (on) {
      bottom.child(b::column<M>()
                       .id(prefix, "pill")
                       .animate(0.15f)
                       .background(theme.surface_alt)
                       .radius(theme.radius)
                       .child(std::move(cell)));
    } else {
      bottom.child(std::move(cell));
    }
    top.child(tab_cell<M>(theme, prefix, tabs[i], on, false, height));
  }
  return b::row<M>()
      .height(Size::Fixed(height))
      .child(b::stack<M>().height(Size::Fixed(height)).child(std::move(bottom)).child(std::move(top)));
}

}  // namespace ui_components::tabs
