#pragma once
// The typed entry point of routing: UiCore::route turns one input event into
// the application's messages, in the order the application must see them,
// against the regions and focus order of the last build. The routing code
// itself works on the regions through Regions (src/runtime/).
#include <vector>

#include <ui/runtime/core.hpp>
#include <ui/runtime/regions.hpp>

namespace ui::runtime {

template <class M>
std::vector<M> UiCore::route(const InputEvent& event, const std::vector<Region<M>>& regions,
                             const std::vector<FocusEntry>& focus_order) {
  std::vector<M> out;
  RegionsOf<M> view(regions, out);
  route_into(event, view, focus_order);
  return out;
}

}  // namespace ui::runtime
