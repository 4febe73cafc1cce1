// Lowering of the kinds that draw text: texts, spans, buttons, checkboxes and
// inputs. Texts are cut to what the clip shows; inputs show a window of their
// text around the cursor.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <tarn/saturate.hpp>
#include <tarn/utf8.hpp>
#include <ui/layout/text.hpp>
#include <ui/runtime/editing.hpp>
#include <ui/runtime/lower/lower.hpp>
#include <ui/runtime/lower/text_cut.hpp>

#include "draw.hpp"

namespace ui::runtime::lower {

namespace {

using detail::bottom;
using detail::right;
using detail::times;
using gfx::scene::TextStyle;
namespace kind = element::kind;
namespace text_fns = layout::text;

// Turns an element's payload, attributes and rectangle into draw commands on the scene, with
// colours faded by the prologue's alpha. Text, spans, buttons and checkboxes have nothing to do in
// a dry run and return at once. Inputs still run then, because they also keep state: input() seeds
// the cursor and remembers the value, then hands the decoded or masked characters to input_lines()
// or input_line(). Those read the cursor back and store the window's origin in input_view before
// they check for a dry run.
constexpr char kEllipsis[] = "\xE2\x80\xA6";  // U+2026
constexpr char32_t kEllipsisChar = 0x2026;
// The caret's width in cells.
constexpr float kCaret = 0.16f;

// Scale 1 with the remaining style fields zero. Buttons, checkboxes and inputs draw with this,
// whatever scale or italic their attributes ask for.
TextStyle plain(FontId font) { return TextStyle{1.0f, font, 0, 0, 0, 0}; }

void emit_text(Scene& scene, std::string s, Vec2 pos, Color color, TextStyle style) {
  scene.cmds.push_back(DrawCmd::Text{std::move(s), pos, color, style});
}

}  // namespace

void Lower::text(const ElementBase& el, const Prologue& p, Rect clip) {
  if (dry_) return;
  const element::Attrs& a = el.attrs;
  const auto& t = el.payload<kind::Text>();
  const Color color = times(a.color.value_or(core.theme.text), p.alpha);
  // Wrapping and cutting below measure with the font returned here, because it is the one drawn; a
  // bold font may have other widths.
  const auto [font, synthetic] = text_fns::resolve_bold(a.font_or_cell(), a.bold);
  const float s = a.scale_or_one();
  const TextStyle style{s, font, static_cast<std::uint8_t>(synthetic), a.italic, a.underline, a.dim};
  const Rect r = p.rect;
  // A line is drawn when any part of its one-cell height lies in the clip.
  auto shows = [&](float y) { return y < bottom(clip) && y + 1 > clip.y; };

  if (t.wrap) {
    // Widths are measured unscaled, so the limit is divided by the scale: a rectangle 20 wide at
    // scale 2 wraps at 10. The whole text is wrapped even when little of it shows, since a line's
    // index decides its y.
    const std::vector<std::string> lines = text_fns::wrap_text(t.text, font, r.w / s);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const float y = r.y + static_cast<float>(i);
      if (shows(y)) emit_text(scene(), lines[i], {r.x, y}, color, style);
    }
    return;
  }
  // Walks the text without copying it. Empty text still gives one empty line, and a trailing
  // newline gives an empty last line.
  std::string_view rest = t.text;
  for (std::size_t i = 0;; ++i) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    const float y = r.y + static_cast<float>(i);
    // Lines only go down from here, so the walk can stop. Lines above the clip must still be
    // stepped over, because i counts them.
    if (y >= bottom(clip)) break;
    if (shows(y)) emit_text(scene(), clip_line(line, r, clip, font, s), {r.x, y}, color, style);
    // Must come before the cut below: npos + 1 wraps to 0, so the last line would be repeated down
    // to the clip's bottom.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
}

// Draws all runs on one row, one cell high. The pen advances by each run's full scaled width even
// when the run is trimmed or hidden, so later runs keep their places: runs 5 and 4 wide at scale 1
// from x 0 start at 0 and 5, wherever the visible part begins.
void Lower::spans(const ElementBase& el, const Prologue& p, Rect clip) {
  if (dry_) return;
  const Rect r = p.rect;
  if (!(r.y + 1 > clip.y && r.y < bottom(clip))) return;
  const element::Attrs& a = el.attrs;
  const float s = a.scale_or_one();
  float pen = r.x;
  for (const element::Span& run : el.payload<kind::Spans>().spans) {
    if (pen >= right(p.visible)) break;
    // Resolved for each run, since bold on the run or on the element can change the font and with
    // it the width.
    const auto [font, synthetic] = text_fns::resolve_bold(a.font_or_cell(), run.bold || a.bold);
    const float width = text_fns::text_width(run.text, font);
    auto [part, px] = trim_run(run.text, font, pen, p.visible.x, right(p.visible), s);
    if (!part.empty()) {
      if (run.background) {
        // Filled before the text so that the glyphs lie on top, and only as wide as the part left
        // after trimming.
        scene().fill({px, r.y, text_fns::text_width(part, font) * s, 1}, times(*run.background, p.alpha));
      }
      // The run's own colour wins, then the element's, then the theme's.
      const Color color = times(run.color.value_or(a.color.value_or(core.theme.text)), p.alpha);
      const TextStyle style{s, font, static_cast<std::uint8_t>(synthetic),
                            static_cast<std::uint8_t>(run.italic || a.italic),
                            static_cast<std::uint8_t>(run.underline || a.underline),
                            static_cast<std::uint8_t>(run.dim || a.dim)};
      emit_text(scene(), std::string(part), {px, r.y}, color, style);
    }
    pen += width * s;
  }
}

void Lower::button(const ElementBase& el, const Prologue& p) {
  if (dry_) return;
  const element::Attrs& a = el.attrs;
  const Theme& th = core.theme;
  const Rect r = p.rect;
  // The first match wins: disabled, then focused or selected, then hovered. A disabled button
  // therefore shows no hover or focus colour, and no focus border below.
  Color slot = th.button;
  if (a.disabled) {
    slot = th.field;
  } else if (p.focused || a.selected) {
    slot = th.button_active;
  } else if (core.hovered == p.key) {
    slot = th.button_hover;
  }
  scene().fill_rounded(r, times(slot, p.alpha), th.radius);
  if (p.focused && !a.disabled) scene().border_rounded(r, times(th.accent, p.alpha), th.radius);

  const FontId font = a.font_or_cell();
  const std::string_view label_all = el.payload<kind::ButtonBase>().label;
  // Leaves one cell free on each side: a button 10 wide has 8 for its label. Below a width of 2
  // the limit is 0 rather than negative.
  const std::string_view label = label_all.substr(0, text_fns::advance_cut(label_all, font, std::max(r.w - 2, 0.0f)));
  // Measured after the cut, because centring needs the width that is really drawn.
  const float lw = text_fns::text_width(label, font);
  // Disabled and selected override the element's own colour, which applies in the other states
  // only.
  Color color = a.color.value_or(th.text);
  if (a.disabled) {
    color = th.muted;
  } else if (a.selected) {
    color = th.accent;
  }
  // Centred, but at least one cell from the left edge. Width 10 with a label of 4 starts at offset
  // 3; width 5 with a label of 3 starts at 1. A height of 3 puts the text one row down.
  emit_text(scene(), std::string(label), {r.x + std::max((r.w - lw) / 2, 1.0f), r.y + (r.h - 1) / 2},
            times(color, p.alpha), plain(font));
}

void Lower::checkbox(const ElementBase& el, const Prologue& p) {
  if (dry_) return;
  const element::Attrs& a = el.attrs;
  const Theme& th = core.theme;
  const Rect r = p.rect;
  const auto& cb = el.payload<kind::CheckboxBase>();
  const FontId font = a.font_or_cell();
  // The mark and the label form one string, so the cut below applies to both, and a narrow box
  // loses its label before its mark.
  std::string s = cb.checked ? "[x] " : "[ ] ";
  s += cb.label;
  s.resize(text_fns::advance_cut(s, font, std::max(r.w, 0.0f)));
  // Focus is shown by colour alone here, so it beats the element's own colour, which in turn beats
  // the muted colour of a checked box.
  Color color = th.text;
  if (p.focused) {
    color = th.accent;
  } else if (a.color) {
    color = *a.color;
  } else if (cb.checked) {
    color = th.muted;
  }
  emit_text(scene(), std::move(s), {r.x, r.y + (r.h - 1) / 2}, times(color, p.alpha), plain(font));
}

// Updates the stored cursor and input_view in dry runs too; only drawing depends on dry_.
void Lower::input(const ElementBase& el, const Prologue& p) {
  const auto& in = el.payload<kind::InputBase>();
  const Theme& th = core.theme;
  const Rect r = p.rect;
  const FontId font = el.attrs.font_or_cell();

  if (!dry_) {
    scene().fill_rounded(r, times(th.field, p.alpha), th.radius);
    if (p.focused) {
      // A faint border further in, then the full one nearer the edge. Width and height shrink by
      // twice the inset, which keeps both centred in the rectangle.
      scene().border_rounded({r.x + 0.2f, r.y + 0.1f, r.w - 0.4f, r.h - 0.2f},
                             times(th.accent, p.alpha * 0.3f), th.radius);
      scene().border_rounded({r.x + 0.09f, r.y + 0.05f, r.w - 0.18f, r.h - 0.1f},
                             times(th.accent, p.alpha), th.radius);
    }
  }

  // Decoded to code points, so cursor, selection and window positions count characters and not
  // bytes.
  std::u32string shown = tarn::utf8::decode_all(in.value, ui::layout::text::INVALID_UTF8);
  const std::size_t n = shown.size();
  // The application replaced the value itself: cursor to the end, no selection.
  const auto known = core.input_texts.find(p.key);
  // An input seen for the first time counts as replaced: "abc" starts with its cursor at 3. Code
  // that edits the value and wants to keep its cursor must store the new text in input_texts
  // before this runs.
  if (known == core.input_texts.end() || known->second != in.value) {
    core.input_texts.insert_or_assign(p.key, in.value);
    core.cursors[p.key] = n;
    core.anchors.erase(p.key);
  }
  // What the input shows: its value, or as many mask characters.
  if (in.mask) shown.assign(n, *in.mask);

  // The placeholder stands in for an empty value only. It is not cut to the width, so the clip
  // pushed below limits it, and the caret sits at its start.
  if (shown.empty() && !in.placeholder.empty()) {
    input_view = InputView{0, 0};
    if (dry_) return;
    const float ty = r.y + (r.h - 1) / 2;
    scene().push_clip(r);
    emit_text(scene(), in.placeholder, {r.x + 2, ty}, times(th.muted, p.alpha), plain(font));
    if (p.focused) scene().fill({r.x + 2, ty, kCaret, 1}, times(th.accent, p.alpha));
    scene().pop_clip();
    return;
  }
  if (in.multiline) {
    input_lines(el, p, shown);
  } else {
    input_line(el, p, shown);
  }
}

// Shows whole lines of the value and scrolls by line only: a line too long for the width is cut at
// the right, without an ellipsis.
void Lower::input_lines(const ElementBase& el, const Prologue& p, std::u32string_view chars) {
  const Theme& th = core.theme;
  const Rect r = p.rect;
  const FontId font = el.attrs.font_or_cell();
  const std::size_t n = chars.size();
  const std::size_t cursor = core.cursor(p.key, n);
  const auto [row, col] = editing::line_col(chars, cursor);
  // Two rows of the height are margin; the cursor's line is always shown, at
  // the bottom when the text runs past the view.
  const std::size_t height = tarn::sat_cast<std::size_t>(std::max(std::trunc(r.h), 0.0f));
  // Compared before subtracting because the type is unsigned; at least one row remains even in a
  // very low input.
  const std::size_t rows = std::max<std::size_t>(height > 2 ? height - 2 : 0, 1);
  const std::size_t first = row + 1 > rows ? row + 1 - rows : 0;
  input_view = InputView{0, first};
  if (dry_) return;

  scene().push_clip(r);
  const std::optional<TextRange> sel = core.selection(p.key, n);
  // Two cells of margin on each side, with at least one cell left for text.
  const float avail = std::max(r.w - 4, 1.0f);
  std::u32string_view caret_line;
  std::size_t start = 0;
  for (std::size_t i = 0;; ++i) {
    // On the last line find() gives npos, which min() turns into n.
    const std::size_t end = std::min(chars.find(U'\n', start), n);
    const std::u32string_view line = chars.substr(start, end - start);
    if (i == row) caret_line = line;
    if (i >= first && i < first + rows) {
      const float y = r.y + 1 + static_cast<float>(i - first);
      if (sel) {
        const std::vector<float> widths = widgets::prefix_widths(line, font);
        // Makes the selection relative to this line and clamps it. In "ab\ncdef" a selection from
        // 1 to 5 covers 1 to 2 on the first line and 0 to 2 on the second. Newlines and empty
        // lines get no fill.
        const std::size_t lo = std::min(sel->start > start ? sel->start - start : 0, line.size());
        const std::size_t hi = std::min(sel->end > start ? sel->end - start : 0, line.size());
        if (lo < hi) {
          scene().fill({r.x + 2 + widths[lo], y, widths[hi] - widths[lo], 1},
                       times(th.accent, p.alpha * 0.35f));
        }
      }
      std::string s = tarn::utf8::encode(line);
      s.resize(text_fns::advance_cut(s, font, avail));
      emit_text(scene(), std::move(s), {r.x + 2, y}, times(th.text, p.alpha), plain(font));
    }
    // Tested on end, not start: after a trailing newline start equals n, and one more pass handles
    // the empty last line, where the cursor may be.
    if (end >= n) break;
    start = end + 1;
  }
  if (p.focused) {
    const std::vector<float> widths = widgets::prefix_widths(caret_line, font);
    // The widths hold one entry more than the line has characters, so a caret after the last
    // character has a valid index.
    const std::size_t c = std::min<std::size_t>(col, caret_line.size());
    scene().fill({r.x + 2 + widths[c], r.y + 1 + static_cast<float>(row - first), kCaret, 1},
                 times(th.accent, p.alpha));
  }
  scene().pop_clip();
}

void Lower::input_line(const ElementBase& el, const Prologue& p, std::u32string_view chars) {
  const auto& in = el.payload<kind::InputBase>();
  const Theme& th = core.theme;
  const Rect r = p.rect;
  const FontId font = el.attrs.font_or_cell();
  const std::size_t n = chars.size();
  const std::size_t cursor = core.cursor(p.key, n);
  const std::vector<float> widths = widgets::prefix_widths(chars, font);
  // Picks the characters from s up to, but not including, e that are shown for this cursor; the
  // margins take two cells on each side.
  const auto [s, e] = widgets::cursor_window(widths, cursor, n, font, std::max(r.w - 4, 1.0f));
  input_view = InputView{s, 0};
  if (dry_) return;

  const float ew = s > 0 ? text_fns::text_width(kEllipsis, font) : 0.0f;
  const float tx = r.x + 2;
  const float ty = r.y + (r.h - 1) / 2;
  // The x offset of character i in the window; a leading ellipsis stands for
  // chars[s].
  auto xo = [&](std::size_t i) -> float {
    // With s = 3 and widths of 1, character 3 is at 0, character 4 at the ellipsis's width and
    // character 6 two cells further. Index s + 1 is valid because i is greater than s by then.
    if (i <= s) return 0;
    if (s == 0) return widths[i];
    return ew + widths[i] - widths[s + 1];
  };
  scene().push_clip(r);
  if (const auto sel = core.selection(p.key, n)) {
    // Limited to the window, so a selection wholly outside it draws nothing.
    const std::size_t lo = std::max<std::size_t>(sel->start, s);
    const std::size_t hi = std::min<std::size_t>(sel->end, e);
    if (lo < hi) scene().fill({tx + xo(lo), ty, xo(hi) - xo(lo), 1}, times(th.accent, p.alpha * 0.35f));
  }
  if (!in.highlight) {
    std::u32string window(chars.substr(s, e - s));
    // One character is swapped for one ellipsis, which keeps the window's length and so the
    // mapping of indices that xo relies on.
    if (s > 0 && !window.empty()) window.front() = kEllipsisChar;
    if (e < n && !window.empty()) window.back() = kEllipsisChar;
    emit_text(scene(), tarn::utf8::encode(window), {tx, ty}, times(th.text, p.alpha), plain(font));
  } else {
    // The highlighter gets the full text, not the window, so its runs are read as character
    // indices into chars. A masked input passes its mask characters here, not its value.
    const std::vector<element::HighlightRun> runs = (*in.highlight)(tarn::utf8::encode(chars));
    for (ColoredRun& run : highlighted_input_text(chars, s, e, runs, th.text)) {
      emit_text(scene(), std::move(run.text), {tx + xo(run.start), ty}, times(run.color, p.alpha),
                plain(font));
    }
  }
  // Drawn last, so that the caret lies over the text and the selection.
  if (p.focused) scene().fill({tx + xo(cursor), ty, kCaret, 1}, times(th.accent, p.alpha));
  scene().pop_clip();
}

// Gives each window character a colour, then joins neighbours of equal colour into runs. For 10
// characters, a window from 2 to 6 and a highlight from 0 to 4, it returns an ellipsis in base,
// character 3 highlighted, then character 4 and an ellipsis in base.
std::vector<ColoredRun> Lower::highlighted_input_text(std::u32string_view chars, std::size_t s,
                                                      std::size_t e,
                                                      const std::vector<element::HighlightRun>& runs,
                                                      Color base) {
  const std::size_t n = chars.size();
  e = std::min(e, n);
  if (s >= e) return {};
  auto ellipsis = [&](std::size_t i) { return (s > 0 && i == s) || (e < n && i == e - 1); };
  std::vector<Color> colors(e - s, base);
  for (const element::HighlightRun& run : runs) {
    // Clipped to text and window, so runs that reach outside or are empty do no harm. Where runs
    // overlap, the later one wins.
    const std::size_t to = std::min({run.end, n, e});
    for (std::size_t i = std::max(run.start, s); i < to; ++i) {
      if (!ellipsis(i)) colors[i - s] = run.color;
    }
  }
  std::vector<ColoredRun> out;
  for (std::size_t i = s; i < e; ++i) {
    // The start is an index into the whole text, as input_line() needs it to place the run.
    if (out.empty() || !(out.back().color == colors[i - s])) out.push_back(ColoredRun{i, {}, colors[i - s]});
    tarn::utf8::append(out.back().text, ellipsis(i) ? kEllipsisChar : chars[i]);
  }
  return out;
}

}  // namespace ui::runtime::lower
