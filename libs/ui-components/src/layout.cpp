// The number of columns of a grid.
#include "ui-components/layout.hpp"

#include <algorithm>
#include <cmath>

#include <tarn/saturate.hpp>

namespace ui_components::layout {

std::size_t grid_columns(float width, float min_width) {
  const float q = width / std::max(min_width, 1.0f);
  return std::max<std::size_t>(tarn::sat_floor<std::size_t>(q), 1);
}

}  // namespace ui_components::layout
