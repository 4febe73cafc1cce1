// The shortcuts overlay's column and panel widths.
#include "ui-components/shortcuts.hpp"

#include <tarn/utf8.hpp>

namespace ui_components::shortcuts {

// Finds the key column's width as the largest tarn::utf8::count over all sections, zero without
// entries, and limits the panel's width.
std::size_t key_column_width(std::span<const ShortcutSection> sections) {
  std::size_t widest = 0;
  for (const ShortcutSection& s : sections) {
    for (const Shortcut& e : s.entries) widest = std::max(widest, tarn::utf8::count(e.keys));
  }
  return widest;
}

// A view of 50 gives 42 and one of 100 gives 64.
float panel_width(float view_width) { return std::min(std::max(view_width - 8.0f, 20.0f), 64.0f); }

}  // namespace ui_components::shortcuts
