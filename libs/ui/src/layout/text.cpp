// Text measuring and word wrapping in cells, in whole cells or by the font's
// advances.
#include <ui/layout/text.hpp>

#include <algorithm>
#include <cmath>

#include <tarn/utf8.hpp>

namespace ui::layout::text {

namespace {

bool cell_metrics_flag = false;

// A width that is not a number counts as `fallback`.
float number_or(float width, float fallback) { return std::isnan(width) ? fallback : width; }

// The next piece of `s` from `pos` up to the separator byte or the end; `pos`
// moves past the separator, or to npos after the last piece.
std::string_view next_piece(std::string_view s, std::size_t& pos, char sep) {
  const std::size_t end = s.find(sep, pos);
  const std::string_view piece = s.substr(pos, end == std::string_view::npos ? s.npos : end - pos);
  pos = end == std::string_view::npos ? std::string_view::npos : end + 1;
  return piece;
}

// Wraps one paragraph (no '\n') into `out`; a sum fits when it is at most
// `limit`.
void wrap_paragraph(std::string_view para, const Measure& m, float limit,
                    std::vector<std::string>& out) {
  const float sep = m.cells() ? 1.0f : m.char_width(U' ');
  std::string line;
  float lw = 0;
  for (std::size_t pos = 0; pos != std::string_view::npos;) {
    std::string_view word = next_piece(para, pos, ' ');
    float ww = m.width(word);
    if (lw > 0) {
      if (lw + sep + ww <= limit) {
        line += ' ';
        lw += sep;
      } else {
        out.push_back(std::move(line));
        line.clear();
        lw = 0;
      }
    }
    while (lw + ww > limit) {
      // The line is empty here and the word alone is too wide: split it after
      // the longest prefix that fits.
      const float room = limit - lw;
      std::size_t cut = 0;
      float sum = 0;
      for (std::size_t i = 0; i < word.size();) {
        sum += m.char_width(tarn::utf8::next(word, i, ui::layout::text::INVALID_UTF8));
        if (sum > room) break;
        cut = i;
      }
      if (cut == 0) break;  // not even one character fits: the line overflows
      line.append(word.substr(0, cut));
      out.push_back(std::move(line));
      line.clear();
      lw = 0;
      word.remove_prefix(cut);
      ww = m.width(word);
    }
    line.append(word);
    lw += ww;
  }
  out.push_back(std::move(line));
}

}  // namespace

const bool& CELL_METRICS = cell_metrics_flag;

void set_cell_metrics() { cell_metrics_flag = true; }

float Measure::char_width(char32_t ch) const {
  if (cells()) return ch < 0xA0 ? 1.0f : static_cast<float>(gfx::font::char_cells(ch));
  return (advance ? advance : &gfx::font::shape::advance)(ch, font);
}

float Measure::width(std::string_view text) const {
  float sum = 0;
  if (cells()) {
    for (std::size_t i = 0; i < text.size();) {
      if (static_cast<unsigned char>(text[i]) < 0x80) {
        sum += 1;
        ++i;
      } else {
        sum += char_width(tarn::utf8::next(text, i, ui::layout::text::INVALID_UTF8));
      }
    }
    return sum;
  }
  for (std::size_t i = 0; i < text.size();) sum += char_width(tarn::utf8::next(text, i, ui::layout::text::INVALID_UTF8));
  return sum;
}

Measure measure_for(FontId font) {
  Measure m;
  m.mode = font == 0 || cell_metrics_flag ? Mode::Cells : Mode::Shaped;
  m.font = font;
  return m;
}

float text_width(std::string_view text, FontId font) { return measure_for(font).width(text); }
float text_width(std::string_view text, const Measure& m) { return m.width(text); }

std::size_t advance_cut(std::string_view text, FontId font, float width) {
  return advance_cut(text, measure_for(font), width);
}

std::size_t advance_cut(std::string_view text, const Measure& m, float width) {
  const float w = number_or(width, 0);
  const float limit = m.cells() ? std::trunc(std::max(w, 0.0f)) : w + 0.001f;
  float sum = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    sum += m.char_width(tarn::utf8::next(text, i, ui::layout::text::INVALID_UTF8));
    if (sum > limit) return start;
  }
  return text.size();
}

BoldFace resolve_bold(FontId font, bool bold) {
  return resolve_bold(font, bold, measure_for(font).mode);
}

BoldFace resolve_bold(FontId font, bool bold, Mode mode) {
  if (!bold) return {font, false};
  if (mode == Mode::Cells) return {font, true};
  if (const auto face = gfx::font::shape::bold_face(font)) return {*face, false};
  return {font, true};
}

TextSize text_size(std::string_view text, FontId font, float scale) {
  return text_size(text, measure_for(font), scale);
}

TextSize text_size(std::string_view text, const Measure& m, float scale) {
  float widest = 0;
  float lines = 0;
  for (std::size_t pos = 0; pos != std::string_view::npos; lines += 1) {
    widest = std::max(widest, m.width(next_piece(text, pos, '\n')));
  }
  return {widest * scale, lines};
}

std::vector<std::string> wrap_text(std::string_view text, FontId font, float width) {
  return wrap_text(text, measure_for(font), width);
}

std::vector<std::string> wrap_text(std::string_view text, const Measure& m, float width) {
  const float w = std::max(number_or(width, 1), 1.0f);
  const float limit = m.cells() ? std::trunc(w) : w + 0.001f;
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos != std::string_view::npos;) {
    wrap_paragraph(next_piece(text, pos, '\n'), m, limit, out);
  }
  return out;
}

}  // namespace ui::layout::text
