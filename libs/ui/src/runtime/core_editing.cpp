// An input's cursor and selection as kept in UiCore. Stored indices may be
// stale (the text changed since); every read clamps them to the text.
#include <ui/runtime/core.hpp>

#include <algorithm>

namespace ui::runtime {

std::size_t UiCore::cursor(Key key, std::size_t n) const {
  const auto it = cursors.find(key);
  if (it == cursors.end()) return n;
  return static_cast<std::size_t>(std::min<std::uint64_t>(it->second, n));
}

std::optional<TextRange> UiCore::selection(Key key, std::size_t n) const {
  const auto it = anchors.find(key);
  if (it == anchors.end()) return std::nullopt;
  const std::size_t a = static_cast<std::size_t>(std::min<std::uint64_t>(it->second, n));
  const std::size_t c = cursor(key, n);
  if (a == c) return std::nullopt;
  return TextRange{std::min(a, c), std::max(a, c)};
}

std::size_t UiCore::delete_selection(Key key, std::u32string& chars) {
  std::size_t at;
  if (const auto sel = selection(key, chars.size())) {
    chars.erase(sel->start, sel->end - sel->start);
    at = sel->start;
  } else {
    at = cursor(key, chars.size());
  }
  anchors.erase(key);
  cursors[key] = at;
  return at;
}

}  // namespace ui::runtime
