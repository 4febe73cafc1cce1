// The confirm bar.
#include "ui-components/confirm.hpp"

#include <ui/element/build.hpp>

namespace ui_components::confirm {

namespace b = ui::element::build;
using ui::element::Size;

// The bar keeps no state: a click or key press becomes a ConfirmMsg, and acting on it is left to
// the caller. Autofocus goes to "yes", so activating the focused button without moving first
// confirms. The spacer takes the width the prompt leaves, which puts both buttons at the right
// end.
ui::element::Element<ConfirmMsg> confirm_bar(const ui::runtime::Theme& theme, std::string_view prompt) {
  using M = ConfirmMsg;
  return b::row<M>()
      .padding(1.0f, 1.0f, 1.0f, 1.0f)
      .gap(1.0f)
      .background(theme.surface)
      .border(theme.warning)
      .radius(theme.radius)
      // Escape answers "no", as it closes every other overlay.
      .key(ui::element::KeyCombo::Key(gfx::input::KeyCode::Escape), ConfirmMsg::No)
      .child(b::text<M>("!").bold().color(theme.warning).width(Size::Fixed(1.0f)))
      .child(b::text<M>(prompt))
      .child(b::spacer<M>().width(Size::Fill(1.0f)).height(Size::Fixed(1.0f)))
      .child(b::button("yes", ConfirmMsg::Yes).id("confirm-yes").autofocus().height(Size::Fill(1.0f)))
      .child(b::button("no", ConfirmMsg::No).id("confirm-no").height(Size::Fill(1.0f)));
}

}  // namespace ui_components::confirm
