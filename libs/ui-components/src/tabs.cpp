// The tab cell's padding.
#include "ui-components/tabs.hpp"

#include <algorithm>

namespace ui_components::tabs {

// Shares out the height beyond one row, slightly more on top: height 2 gives 0.6 and 0.4.
CellPadding cell_padding(float height) {
  const float top = std::clamp((height - 1.0f) / 2.0f + 0.1f, 0.0f, std::max(height - 1.0f, 0.0f));
  return {top, std::max(height - 1.0f - top, 0.0f)};
}

}  // namespace ui_components::tabs
