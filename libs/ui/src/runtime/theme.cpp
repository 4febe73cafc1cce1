// The dark and the light palette.
#include <ui/runtime/theme.hpp>

namespace ui::runtime {

// Built on the first call and shared by reference for the rest of the program; C++ makes that
// first initialisation thread-safe. Designated initialisers must follow the order in which Theme
// declares its members, and one left out silently takes its default. Button shades grow brighter
// from rest to hover to active.
const Theme& Theme::dark() {
  static const Theme t{
      .bg = {0.05f, 0.055f, 0.08f, 1},
      .text = {0.85f, 0.86f, 0.88f, 1},
      .muted = {0.5f, 0.52f, 0.56f, 1},
      .accent = {0.35f, 0.6f, 0.95f, 1},
      .button = {0.16f, 0.18f, 0.24f, 1},
      .button_hover = {0.19f, 0.22f, 0.3f, 1},
      .button_active = {0.22f, 0.26f, 0.36f, 1},
      .field = {0.125f, 0.135f, 0.185f, 1},
      .border = {0.19f, 0.21f, 0.28f, 1},
      .surface = {0.085f, 0.095f, 0.13f, 1},
      .surface_alt = {0.12f, 0.13f, 0.18f, 1},
      .success = {0.3f, 0.8f, 0.5f, 1},
      .warning = {0.9f, 0.75f, 0.4f, 1},
      .danger = {0.92f, 0.45f, 0.45f, 1},
      .hover = {0.85f, 0.88f, 0.95f, 0.14f},
      .press = {0.85f, 0.88f, 0.95f, 0.22f},
      .scrim = {0, 0, 0, 0.35f},
      .radius = 0.4f,
  };
  return t;
}

// Sets the same members as dark(), so a colour added to one needs adding here too. The steps run
// the other way: button shades darken, and hover and press are dark tints with a fourth component
// below 1.
const Theme& Theme::light() {
  static const Theme t{
      .bg = {0.96f, 0.96f, 0.97f, 1},
      .text = {0.12f, 0.13f, 0.16f, 1},
      .muted = {0.45f, 0.47f, 0.52f, 1},
      .accent = {0.15f, 0.4f, 0.85f, 1},
      .button = {0.88f, 0.89f, 0.92f, 1},
      .button_hover = {0.83f, 0.85f, 0.9f, 1},
      .button_active = {0.78f, 0.81f, 0.88f, 1},
      .field = {0.925f, 0.93f, 0.955f, 1},
      .border = {0.78f, 0.8f, 0.85f, 1},
      .surface = {1, 1, 1, 1},
      .surface_alt = {0.9f, 0.92f, 0.96f, 1},
      .success = {0.1f, 0.55f, 0.3f, 1},
      .warning = {0.7f, 0.5f, 0.05f, 1},
      .danger = {0.8f, 0.2f, 0.2f, 1},
      .hover = {0.1f, 0.15f, 0.3f, 0.1f},
      .press = {0.1f, 0.15f, 0.3f, 0.17f},
      .scrim = {0.1f, 0.12f, 0.18f, 0.25f},
      .radius = 0.4f,
  };
  return t;
}

}  // namespace ui::runtime
