#pragma once
// The inline yes/no bar that asks before a destructive operation. "yes" takes
// the focus when the bar is first shown, so Enter or Space confirms and Tab
// moves to "no"; Escape answers "no".
#include <cstdint>
#include <string_view>

#include <ui/element/element.hpp>
#include <ui/runtime/theme.hpp>

namespace ui_components::confirm {

enum class ConfirmMsg : std::uint8_t { Yes = 0, No = 1 };

ui::element::Element<ConfirmMsg> confirm_bar(const ui::runtime::Theme& theme, std::string_view prompt);

}  // namespace ui_components::confirm
