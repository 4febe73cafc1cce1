// The dialog panel's width.
#include "ui-components/dialog.hpp"

#include <algorithm>

namespace ui_components::dialog {

// Never negative: a view narrower than the margins gets a panel of width 0,
// not one of negative width.
float panel_width(float preferred, float available) {
  return std::max(std::min(preferred, available - 4.0f), 0.0f);
}

}  // namespace ui_components::dialog
