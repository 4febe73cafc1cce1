// Focus given by the application: focus signals.
#include <ui/runtime/core.hpp>

namespace ui::runtime {

void UiCore::apply_focus_signal(Key key, std::uint64_t signal, std::uint64_t cursor) {
  const auto [it, first] = focus_signals.try_emplace(key, signal);
  if (first || it->second == signal) return;
  it->second = signal;
  focused = key;
  cursors[key] = cursor;
  anchors.erase(key);
}

}  // namespace ui::runtime
