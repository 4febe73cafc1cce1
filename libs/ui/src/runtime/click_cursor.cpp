// Mapping a click in an input to a character index.
#include <algorithm>
#include <cmath>

#include <tarn/saturate.hpp>
#include <tarn/utf8.hpp>
#include <ui/layout/text.hpp>
#include <ui/runtime/editing.hpp>
#include <ui/runtime/region.hpp>

namespace ui::runtime::editing {

std::size_t click_cursor(const RegionBase& region, Vec2 pos) {
  // The text starts two cells into the whole layout rect: the visible rect
  // of a partly scrolled-out input starts elsewhere.
  const Rect r = region.layout_rect;
  const float dx = std::max(pos.x - r.x - 2, 0.0f);
  std::u32string chars = tarn::utf8::decode_all(region.text, ui::layout::text::INVALID_UTF8);
  // A masked input is measured as the mask characters it shows.
  if (region.mask) std::fill(chars.begin(), chars.end(), *region.mask);
  const InputView view = region.input_view.value_or(InputView{});

  if (!region.multiline) {
    return x_to_char(chars, static_cast<std::size_t>(view.first_char), region.font, dx);
  }
  const std::size_t wanted =
      tarn::sat_cast<std::size_t>(std::trunc(std::max(pos.y - r.y - 1, 0.0f))) +
      static_cast<std::size_t>(view.first_line);
  const std::u32string_view all = chars;
  std::size_t start = 0;
  for (std::size_t line = 0;; ++line) {
    const std::size_t end = std::min(all.find(U'\n', start), all.size());
    if (line == wanted || end == all.size()) {
      return start + x_to_char(all.substr(start, end - start), 0, region.font, dx);
    }
    start = end + 1;
  }
}

}  // namespace ui::runtime::editing
