// The builders every page shares: the error state, the titled panel, icons,
// one-line texts, fills, times of day and the window-drag wrapper.
#include <chrono>

#include <fmt/format.h>

#include "views/icons.hpp"
#include "views/views.hpp"

namespace views {

namespace b = ui::element::build;
using ui::element::Align;
using ui::element::Justify;
using ui::element::Size;

// The fixed box of 2 by 1 keeps texts beside icons aligned whatever the drawing; the files
// listing's header reserves the same 2 for its icon column.
El icon(std::string_view svg, ui::element::Color color) {
  return b::icon<Msg>(svg, 1.6f).width(Size::Fixed(2)).height(Size::Fixed(1)).color(color);
}

// Any status other than "ok" and "error", an unknown one included, gets the muted info icon.
El activity_icon(std::string_view status, const Theme& theme) {
  if (status == "ok") return icon(icons::CHECK, theme.success);
  if (status == "error") return icon(icons::CROSS_CIRCLE, theme.danger);
  return icon(icons::INFO, theme.muted);
}

// Returns the text builder and not an El, so that callers can go on to set a width, a click
// message or an id.
b::Text<Msg> line(std::string_view text, ui::element::Color color) {
  return b::text<Msg>(text).color(color).height(Size::Fixed(1));
}

// Takes the space its siblings leave, which pushes whatever follows it in a row to the far end.
El fill() { return b::spacer<Msg>().width(Size::Fill(1)).height(Size::Fill(1)); }

std::string utc_time_of_day(std::uint64_t unix_seconds) {
  // The remainder drops whole days: 90061 leaves 3661, which prints as "01:01:01 UTC".
  const std::uint64_t s = unix_seconds % 86400;
  return fmt::format("{:02}:{:02}:{:02} UTC", s / 3600, (s % 3600) / 60, s % 60);
}

std::uint64_t wall_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before the epoch gives a negative count, which would wrap to a huge number in the
  // unsigned cast, so it becomes 0.
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

El error_state(const Theme& theme, std::string_view title, std::string_view message, std::optional<Retry> retry) {
  auto col = b::column<Msg>()
                 .gap(1)
                 .justify(Justify::Center)
                 .align(Align::Center)
                 .child(b::row<Msg>()
                            .justify(Justify::Center)
                            .align(Align::Center)
                            .child(icon("M18 6L6 18M6 6l12 12", theme.danger)))
                 .child(b::text<Msg>(title).bold().height(Size::Fixed(1)))
                 .child(b::paragraph<Msg>(std::string(message)).color(theme.muted));
  // The message is moved out of retry, while the id is read afterwards from its own untouched
  // member. Without a retry the state has no link.
  if (retry) {
    auto r = line("retry", theme.accent).on_click(std::move(retry->msg));
    r.id(retry->id);
    col.child(std::move(r));
  }
  return col;
}

El panel(const Theme& theme, std::string_view title, El body) {
  // Set before the move, since body is empty afterwards. It makes the body take the height left
  // under the title.
  body.height(Size::Fill(1));
  return b::column<Msg>()
      .background(theme.surface)
      .radius(theme.radius)
      .padding(1, 2, 1, 2)
      .gap(1)
      .child(b::text<Msg>(title).bold().height(Size::Fixed(1)))
      .child(std::move(body));
}

El indented(El paragraph) {
  // A text draws from its rect's corner, so the indent is a column's padding.
  return b::column<Msg>().padding(0, 0, 0, 3).child(std::move(paragraph));
}

El drag(El piece) {
  piece.on_pointer([](const ui::element::Pointer& p) -> std::optional<Msg> {
    // Only the press starts a drag; other pointer phases yield no message.
    if (p.phase != ui::element::PointerPhase::Down) return std::nullopt;
    return Msg::TitleBar{ui_components::titlebar::TitleBarMsg::Drag};
  });
  return piece;
}

}  // namespace views
