#pragma once
// The hit-test and input record of one element as the last build drew it:
// where it lies, which messages and callables it carries, whether it takes
// focus and on which input layer it lies. Lowering records one per interactive
// or text-bearing element; routing, scrolling and editing read them until the
// next build replaces the list.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gfx/font.hpp>
#include <gfx/geom.hpp>
#include <ui/element/element.hpp>
#include <ui/runtime/key_set.hpp>

namespace ui::runtime {

using element::KeyCombo;
using gfx::font::FontId;
using gfx::geom::Rect;
using gfx::geom::Vec2;

enum class RegionKind : std::uint8_t {
  Button = 0,
  Checkbox = 1,
  Input = 2,
  Scroll = 3,
  Canvas = 4,
  Other = 5,
  Text = 6,
};

// One entry of the focus order.
struct FocusEntry {
  Key key = 0;
  std::uint32_t layer = 0;
  bool operator==(const FocusEntry&) const = default;
};

// How an input was drawn: its first shown character (single line) and its
// first shown line (multi-line).
struct InputView {
  std::uint64_t first_char = 0;
  std::uint64_t first_line = 0;
  bool operator==(const InputView&) const = default;
};

// The message-free part of a region.
struct RegionBase {
  // The text of a Text, the label of a Button or Checkbox, the value of an
  // Input; empty for other kinds.
  std::string text;
  Key key = 0;
  Rect rect;         // the visible part: the layout rect within the clip (may be empty)
  Rect layout_rect;  // the whole layout rect, where an input's text really starts
  std::optional<InputView> input_view;  // inputs only
  std::uint32_t layer = 0;
  // A scroll view's content size; for other regions the layout rect's size.
  Vec2 content;
  FontId font = 0;
  // The mask character of a password input: its text is drawn, measured for
  // clicks and kept off the clipboard as the mask.
  std::optional<char32_t> mask;
  bool ignore_layers = false;
  bool focusable = false;            // it entered the focus order
  bool focusable_container = false;  // the element's focusable flag
  bool multiline = false;
  bool submit_on_enter = false;
  bool bars_hidden = false;
  RegionKind kind = RegionKind::Other;

  bool masked() const { return mask.has_value(); }
};

// The handlers few regions carry: the element's, with an input's text
// callable.
template <class M>
struct RareRegionHandlers : element::RareHandlers<M> {
  element::OnInput<M> on_input;
};

// Messages are copies; callables are shared with the element.
template <class M>
struct Region : RegionBase {
  // The activate message: a Button's or Checkbox's own, else the element's
  // on_click; none when disabled.
  std::optional<M> on_click;

  const RareRegionHandlers<M>& rare() const { return rare_.get(); }
  RareRegionHandlers<M>& rare_mut() { return rare_.mut(); }

 private:
  element::OutOfLine<RareRegionHandlers<M>> rare_;
};

namespace editing {

// The character index under the pointer in an input region. The text starts
// two cells into the element's whole layout rect (so a partly scrolled-out
// input maps clicks where its text really is), and a masked input is measured
// as the mask characters it shows.
std::size_t click_cursor(const RegionBase& region, Vec2 pos);

}  // namespace editing

}  // namespace ui::runtime
