// Button ids and geometry.
#include "ui-components/button.hpp"

namespace ui_components::button {

std::uint64_t IdKey::hash() const {
  if (number) return ui::element::key::hash_key(name, *number);
  return ui::element::key::hash_key(name);
}

// Half of what the height leaves beyond one unit: 3 gives 1, and below 1 it turns negative.
float icon_pad(float height) { return (height - 1.0f) / 2.0f; }

}  // namespace ui_components::button
