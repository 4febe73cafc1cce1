// Scroll offsets as routing, lowering and layout read them.
#include <ui/runtime/core.hpp>

namespace ui::runtime {

Vec2 UiCore::offset_of(Key key) const {
  const auto it = scroll_offsets.find(key);
  return it == scroll_offsets.end() ? Vec2{} : it->second;
}

}  // namespace ui::runtime
