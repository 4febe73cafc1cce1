// The toast list and its cards.
#include "ui-components/toast.hpp"

#include <algorithm>

#include <tarn/utf8.hpp>
#include <ui/element/build.hpp>

namespace ui_components::toast {

namespace b = ui::element::build;
using ui::element::Color;
using ui::element::Size;
using ui::runtime::Theme;

// Keeps a list of short messages, oldest first, and draws them as cards in a column packed towards
// its end. push appends a toast without a deadline, the next tick gives it one, and a later tick
// removes it when that time is reached. A click on a card's cross carries the toast's id, by which
// update removes it early.
Color kind_color(const Theme& theme, ToastKind kind) {
  switch (kind) {
    case ToastKind::Success:
      return theme.success;
    case ToastKind::Error:
      return theme.danger;
    case ToastKind::Info:
      break;
  }
  return theme.accent;
}

std::string_view kind_icon(ToastKind kind) {
  switch (kind) {
    case ToastKind::Success:
      return "M22 11.08V12a10 10 0 11-5.93-9.14M22 4L12 14.01l-3-3";
    case ToastKind::Error:
      return "M12 2A10 10 0 1012 22 10 10 0 0012 2zM15 9l-6 6M9 9l6 6";
    case ToastKind::Info:
      break;
  }
  return "M12 2A10 10 0 1012 22 10 10 0 0012 2zM12 16v-4M12 8h.01";
}

float card_width(std::string_view text) {
  // A text counted as 20 gives 32; from 44 on the width stays at 56.
  return std::min(static_cast<float>(tarn::utf8::count(text)) + 12.0f, 56.0f);
}

void Toasts::push(ToastKind kind, std::string_view text) {
  ++next_id;
  // Read before the append, so at the limit the oldest toast goes and the new one stays.
  const bool full = toasts.size() >= MAX_TOASTS;
  toasts.push_back(Toast{std::string(text), std::nullopt, next_id, kind});
  if (full) toasts.erase(toasts.begin());
}

void Toasts::tick(float now) {
  for (Toast& t : toasts) {
    // push has no clock, so the lifetime starts here. Every deadline must be set before the erase
    // below dereferences it.
    if (!t.expires_at) t.expires_at = now + TOAST_SECONDS;
  }
  std::erase_if(toasts, [now](const Toast& t) { return *t.expires_at <= now; });
}

void Toasts::update(const ToastMsg& msg) {
  // An id that has already expired matches nothing and leaves the list as it is.
  std::erase_if(toasts, [&](const Toast& t) { return t.id == msg.id; });
}

namespace {

ui::element::Element<ToastMsg> card(const Theme& theme, const Toast& t) {
  using M = ToastMsg;
  Color shadow = theme.scrim;
  // Scales the alpha of a copy, so the theme's scrim keeps its own.
  shadow.a *= 0.4f;
  return b::row<M>()
      .id("toast", t.id)
      .width(Size::Fixed(card_width(t.text)))
      .padding(0.5f, 1.5f, 0.5f, 1.5f)
      .gap(1.0f)
      .align(ui::element::Align::Center)
      .background(theme.surface_alt)
      .border(theme.surface_alt)
      .radius(theme.radius)
      .animate(0.2f)
      .shadow(ui::element::Shadow{shadow, {0, 0.5f}, 1.5f})
      .child(b::icon<M>(kind_icon(t.kind), 1.6f)
                 .width(Size::Fixed(1.0f))
                 .height(Size::Fixed(1.0f))
                 .color(kind_color(theme, t.kind)))
      .child(b::paragraph<M>(t.text).color(theme.text).width(Size::Fill(1.0f)))
      .child(b::icon<M>("M18 6L6 18M6 6l12 12", 1.6f)
                 .width(Size::Fixed(1.0f))
                 .height(Size::Fixed(1.0f))
                 .color(theme.muted)
                 .id("toast-x", t.id)
                 .on_click(ToastMsg{t.id}));
}

}  // namespace

std::optional<ui::element::Element<ToastMsg>> Toasts::view(const Theme& theme) const {
  // Without toasts there is no element at all, rather than an empty padded column.
  if (toasts.empty()) return std::nullopt;
  auto col = b::column<ToastMsg>()
                 .padding(1.0f, 1.0f, 1.0f, 1.0f)
                 .gap(1.0f)
                 .justify(ui::element::Justify::End)
                 .align(ui::element::Align::End)
                 .ignore_layers();
  for (const Toast& t : toasts) col.child(card(theme, t));
  return std::move(col).into_element();
}

}  // namespace ui_components::toast
