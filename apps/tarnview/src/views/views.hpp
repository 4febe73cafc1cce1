#pragma once
// The screens of the application. Until they are built, the whole window is
// one line that says where the application stands.
#include <ui/element/element.hpp>
#include <ui/runtime/theme.hpp>

#include "app/app.hpp"

namespace views {

using app::Msg;
using ui::runtime::Theme;
using El = ui::element::Element<Msg>;

// The whole window for one frame.
El root_layers(const app::TarnviewApp& a, const Theme& theme, float width, float height);

}  // namespace views
