#pragma once
// Toasts: the short notifications in the lower right corner. At most five
// are kept; each lives five seconds from the first tick that sees it, and the
// user can dismiss one with its close icon. The cards ignore input layers,
// so the close icons work while a modal is open.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ui/element/element.hpp>
#include <ui/runtime/theme.hpp>

namespace ui_components::toast {

enum class ToastKind : std::uint8_t { Info = 0, Success = 1, Error = 2 };

struct Toast {
  std::string text;
  std::optional<float> expires_at;  // seconds; set by the first tick after the push
  std::uint64_t id = 0;
  ToastKind kind = ToastKind::Info;
};

// Dismisses the toast with this id.
struct ToastMsg {
  std::uint64_t id = 0;
  bool operator==(const ToastMsg&) const = default;
};

inline constexpr std::size_t MAX_TOASTS = 5;
inline constexpr float TOAST_SECONDS = 5.0f;

// The kind's colour and its icon's SVG path data.
ui::element::Color kind_color(const ui::runtime::Theme& theme, ToastKind kind);
std::string_view kind_icon(ToastKind kind);
// A card's width for its text: its characters plus 12, at most 56.
float card_width(std::string_view text);

struct Toasts {
  std::vector<Toast> toasts;  // oldest first
  std::uint64_t next_id = 0;  // the id of the most recently pushed toast

  void push(ToastKind kind, std::string_view text);
  // Stamps new toasts with now + 5 s and removes the expired ones.
  void tick(float now);
  void update(const ToastMsg& msg);
  // Nothing when there are no toasts.
  std::optional<ui::element::Element<ToastMsg>> view(const ui::runtime::Theme& theme) const;
};

}  // namespace ui_components::toast
