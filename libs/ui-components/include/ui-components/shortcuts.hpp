#pragma once
// The modal that lists the keyboard shortcuts in titled sections of (keys,
// description) pairs, the key texts in one column as wide as the widest.
#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

#include <ui-components/page.hpp>
#include <ui/element/build.hpp>
#include <ui/runtime/theme.hpp>

namespace ui_components::shortcuts {

using ui::runtime::Theme;

struct Shortcut {
  std::string_view keys;
  std::string_view description;
};

struct ShortcutSection {
  std::string_view title;  // none shown when empty
  std::span<const Shortcut> entries;
};

// The characters of the longest key text; 0 without entries.
std::size_t key_column_width(std::span<const ShortcutSection> sections);
// The panel's width: the view less 8, kept between 20 and 64.
float panel_width(float view_width);

// Only the width shapes the overlay; the height is taken for symmetry with
// the other overlays.
template <class M>
ui::element::Element<M> shortcuts_overlay(const Theme& theme, std::span<const ShortcutSection> sections,
                                          M close, float view_width, float /*view_height*/) {
  namespace b = ui::element::build;
  using ui::element::Size;
  const float keys_width = static_cast<float>(key_column_width(sections));
  auto panel = page::overlay_panel<M>(theme, close).key(
      ui::element::KeyCombo::Key(gfx::input::KeyCode::Escape), close);
  panel.child(page::modal_header<M>(theme, "shortcuts-modal", "keyboard shortcuts", close));
  for (const ShortcutSection& s : sections) {
    auto col = b::column<M>();
    if (!s.title.empty()) col.child(b::text<M>(s.title).bold().height(Size::Fixed(1.0f)));
    for (const Shortcut& e : s.entries) {
      col.child(b::row<M>()
                    .height(Size::Fixed(1.0f))
                    .gap(2.0f)
                    .child(b::text<M>(e.keys).color(theme.accent).width(Size::Fixed(keys_width)))
                    .child(b::text<M>(e.description).color(theme.muted)));
    }
    panel.child(std::move(col));
  }
  panel.width(Size::Fixed(panel_width(view_width)));
  return page::modal_shell(theme, "shortcuts-modal", std::nullopt, std::move(panel));
}

}  // namespace ui_components::shortcuts
