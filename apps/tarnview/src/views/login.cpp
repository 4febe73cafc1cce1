// The login card: the monitor's address, an optional password and connect.
#include <tarn/text.hpp>
#include <ui-components/button.hpp>
#include <ui-components/dialog.hpp>

#include "views/views.hpp"

namespace views::login {

namespace b = ui::element::build;
using gfx::input::KeyCode;
using ui::element::Align;
using ui::element::Justify;
using ui::element::KeyCombo;
using ui::element::Size;

// Builds the card from the form state, which it only reads: edits leave as login_url and
// login_password messages, and the next build shows whatever the form then holds. Submitting from
// either field or from the button sends the same LoginSubmit.
El page(const state::LoginForm& form, const Theme& theme) {
  namespace dialog = ui_components::dialog;
  const bool connecting = form.status.is_connecting();
  const KeyCombo enter = KeyCombo::Key(KeyCode::Enter);

  auto card = b::column<Msg>()
                  .width(Size::Fixed(48))
                  .padding(1.5f, 3, 1.5f, 3)
                  .gap(1)
                  .background(theme.surface)
                  .border(theme.surface_alt)
                  .radius(theme.radius)
                  .child(b::text<Msg>("tarnwell").bold().color(theme.text).height(Size::Fixed(1)))
                  .child(line("connect to a Tarnwell monitor", theme.muted));
  // The default monitor address is only a placeholder here. It does not count as input, so
  // form.url stays empty until something is entered.
  card.child(dialog::form_field_h(theme, "server",
                                  b::text_input<Msg>(form.url, &Msg::login_url)
                                      .id("login-url")
                                      .placeholder(state::DEFAULT_MONITOR_URL)
                                      .key(enter, Msg::LoginSubmit{})
                                      .autofocus(),
                                  2));
  card.child(dialog::form_field_h(theme, "password (optional)",
                                  b::text_input<Msg>(form.password, &Msg::login_password)
                                      .id("login-pass")
                                      .mask(U'*')
                                      .placeholder("monitor password")
                                      .key(enter, Msg::LoginSubmit{}),
                                  2));
  // Progress wins over an error, so at most one line appears here and the card keeps its size when
  // neither applies.
  if (connecting) {
    card.child(line("connecting...", theme.accent));
  } else if (const std::string* error = form.status.error()) {
    card.child(b::paragraph<Msg>(*error).color(theme.danger));
  }
  // With no message to send, the button cannot submit. That is the case during a connection
  // attempt and when the address is blank after trimming, so "   " counts as empty. This gate
  // covers the button alone: Enter in the fields sends LoginSubmit whatever the form holds.
  std::optional<Msg> submit;
  if (!connecting && !tarn::text::trim(form.url).empty()) submit = Msg::LoginSubmit{};
  card.child(b::row<Msg>()
                 .height(Size::Fixed(2))
                 .justify(Justify::End)
                 .child(ui_components::button::primary_button<Msg>(
                     theme, "login-submit", connecting ? "connecting..." : "connect", std::move(submit))));

  // Escape is bound on the outer column, around the card, and quits the program from the login
  // screen.
  return b::column<Msg>()
      .padding(2, 0, 0, 0)
      .align(Align::Center)
      .key(KeyCombo::Key(KeyCode::Escape), Msg::Quit{})
      .child(std::move(card));
}

}  // namespace views::login
