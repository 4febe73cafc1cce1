#pragma once
// A dialog described by its parts and shown as a modal, and the labelled
// form field its bodies are made of. Escape, a click outside the panel and
// a click on "esc close" all send the dialog's close message.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <ui-components/page.hpp>
#include <ui/element/build.hpp>
#include <ui/runtime/theme.hpp>

namespace ui_components::dialog {

using ui::runtime::Theme;

// The panel's width: the preferred width, within the view less a margin of
// two cells each side, and never negative.
float panel_width(float preferred, float available);

template <class M>
struct Dialog {
  std::string title;
  std::vector<ui::element::Element<M>> body{};
  std::vector<ui::element::Element<M>> actions{};  // no action row when empty
  std::optional<std::string> subtitle{};
  std::optional<std::string> error{};
  M on_close;
  std::optional<float> top{};  // cells from the top; the upper third when absent
  std::string id{};
  float width = 0;

  // The dialog with its subtitle replaced by a copy of the text.
  Dialog with_subtitle(std::string_view text) && {
    subtitle = std::string(text);
    return std::move(*this);
  }

  ui::element::Element<M> view(const Theme& theme, float available_width) && {
    namespace b = ui::element::build;
    using ui::element::Size;
    auto panel = b::column<M>()
                     .width(Size::Fixed(panel_width(width, available_width)))
                     .padding(1.0f, 2.0f, 1.0f, 2.0f)
                     .gap(1.0f)
                     .background(theme.surface_alt)
                     .border(theme.accent)
                     .radius(theme.radius)
                     .on_click_outside(on_close)
                     .key(ui::element::KeyCombo::Key(gfx::input::KeyCode::Escape), on_close);
    panel.child(page::modal_header<M>(theme, id, title, on_close));
    if (subtitle) panel.child(b::paragraph<M>(std::move(*subtitle)).color(theme.muted));
    panel.children(body);
    if (error) panel.child(b::paragraph<M>(std::move(*error)).color(theme.danger));
    if (!actions.empty()) {
      // As tall as the tallest action, not one fixed row: a primary button's
      // padding takes a whole row, and squeezed into one its label would
      // have no height left and not be drawn. Shorter actions sit centred.
      panel.child(b::row<M>()
                      .gap(1.0f)
                      .justify(ui::element::Justify::End)
                      .align(ui::element::Align::Center)
                      .children(actions));
    }
    return page::modal_shell(theme, id, top, std::move(panel));
  }
};

// The label above the field, which fills the width at `height` cells.
template <class F, class M = ui::element::build::MessageOf<F>>
ui::element::Element<M> form_field_h(const Theme& theme, std::string_view label, F&& field,
                                     float height) {
  namespace b = ui::element::build;
  using ui::element::Size;
  ui::element::Element<M> f = std::forward<F>(field);
  f.width(Size::Fill(1.0f)).height(Size::Fixed(height));
  return b::column<M>()
      .gap(0.5f)
      .child(b::text<M>(label).color(theme.muted).height(Size::Fixed(1.0f)))
      .child(std::move(f));
}

}  // namespace ui_components::dialog
