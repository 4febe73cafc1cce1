// The window until the screens exist: one line, the monitor or "not
// connected".
#include <fmt/format.h>
#include <ui/element/build.hpp>

#include "views/views.hpp"

namespace views {

El root_layers(const app::TarnviewApp& a, const Theme& theme, float, float) {
  namespace b = ui::element::build;
  const std::string line = a.login ? "tarnwell: not connected" : fmt::format("tarnwell: {}", a.api ? a.api->base() : "");
  return b::column<Msg>().padding(1, 2, 1, 2).child(b::text<Msg>(line).color(theme.text)).into_element();
}

}  // namespace views
