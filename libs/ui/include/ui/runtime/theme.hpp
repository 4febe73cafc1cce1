#pragma once
// The UI palette: seventeen colours and a corner radius. The runtime replaces
// it whole before every rebuild; views, widgets and lowering only read it.
// Slots the framework itself never reads (border, surface, surface_alt,
// success, warning, danger, scrim) are there for the application and widgets.
#include <gfx/geom.hpp>

namespace ui::runtime {

using gfx::geom::Color;

struct Theme {
  Color bg;             // window background and every scene's background
  Color text;           // default text
  Color muted;          // placeholders, disabled labels, checked labels, thumbs
  Color accent;         // focus, carets, selections, selected labels
  Color button;
  Color button_hover;
  Color button_active;  // focused or selected button
  Color field;          // inputs, disabled buttons
  Color border;
  Color surface;
  Color surface_alt;
  Color success;
  Color warning;
  Color danger;
  Color hover;          // translucent overlay on hovered clickables
  Color press;          // translucent overlay on pressed clickables
  Color scrim;          // behind modal layers
  float radius = 0.4f;  // cells

  static const Theme& dark();
  static const Theme& light();
  static const Theme& for_light(bool light) { return light ? Theme::light() : dark(); }

  bool operator==(const Theme&) const = default;
};

}  // namespace ui::runtime
