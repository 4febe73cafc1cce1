// The cell writer: the bytes that put the changed cells on the screen.
#include <gfx/tui.hpp>

#include <cstdlib>
#include <iterator>

#include <fmt/format.h>
#include <utf8proc.h>

#include <gfx/font.hpp>
#include <tarn/saturate.hpp>
#include <tarn/utf8.hpp>

namespace gfx::tui {

namespace {

std::uint8_t channel(float v) {
  const float c = v > 0 ? (v < 1 ? v : 1) : 0;  // NaN gives 0
  const auto b = tarn::sat_cast<std::uint32_t>(c * 255.0f);
  return static_cast<std::uint8_t>(b > 255 ? 255 : b);
}

void color_seq(std::string& out, int which, geom::Color c) {
  const auto rgb = ct(c);
  fmt::format_to(std::back_inserter(out), "\x1b[{};2;{};{};{}m", which, rgb[0], rgb[1], rgb[2]);
}

}  // namespace

std::array<std::uint8_t, 3> ct(geom::Color c) { return {channel(c.r), channel(c.g), channel(c.b)}; }

char32_t shown_char(std::span<const Cell> grid, std::size_t i, std::uint32_t cols) {
  const char32_t ch = grid[i].ch;
  if (ch == 0) {
    // A right half shows the character before it, when that one is shown
    // two cells wide; otherwise the cell is blank.
    const bool half = cols != 0 && i % cols != 0 && grid[i - 1].ch != 0 &&
                      font::char_cells(shown_char(grid, i - 1, cols)) == 2;
    return half ? 0 : U' ';
  }
  // Outside text (file names, say) must not reach the terminal as controls.
  if (font::is_control(ch) || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return 0xFFFD;
  // A character the terminal does not advance over would shift the row.
  if (ch >= 0xA0 && utf8proc_charwidth(static_cast<utf8proc_int32_t>(ch)) == 0) return U' ';
  if (font::char_cells(ch) == 2) {
    // In the last column it would wrap; without its right half it would
    // push the next cell.
    if (cols == 0 || i % cols == cols - 1) return U' ';
    if (i + 1 >= grid.size() || grid[i + 1].ch != 0) return U' ';
  }
  return ch;
}

void write_cells(std::string& out, std::span<const Cell> grid, const DirtyFlags& dirty,
                 std::uint32_t cols, bool color) {
  const std::size_t n = std::min(grid.size(), dirty.size());
  if (cols == 0) return;
  std::size_t i = dirty.next(0);
  if (i >= n) return;

  out += "\x1b[0m";
  scene::TextStyle style;
  geom::Color fg, bg;  // the current colours, when known
  bool have_fg = false, have_bg = false;
  bool two = false;
  while ((i = dirty.next(i)) < n) {
    fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", i / cols + 1, i % cols + 1);
    two = false;  // the cursor no longer follows a printed character
    do {
      const Cell& cell = grid[i];
      if (!(cell.style == style)) {
        out += "\x1b[0m";
        if (cell.style.bold) out += "\x1b[1m";
        if (cell.style.italic) out += "\x1b[3m";
        if (cell.style.underline) out += "\x1b[4m";
        style = cell.style;
        have_fg = have_bg = false;
      }
      // Without colour nothing is written: even a bare "ESC [ m" would
      // reset the attributes just set.
      if (!have_fg || !(fg == cell.fg)) {
        if (color) color_seq(out, 38, cell.fg);
        fg = cell.fg;
        have_fg = true;
      }
      if (!have_bg || !(bg == cell.bg)) {
        if (color) color_seq(out, 48, cell.bg);
        bg = cell.bg;
        have_bg = true;
      }
      const char32_t ch = shown_char(grid, i, cols);
      if (ch != 0) {
        tarn::utf8::append(out, ch);
        two = font::char_cells(ch) == 2;
      } else {
        if (!two) out += ' ';
        two = false;
      }
      ++i;
    } while (i < n && dirty[i] && i % cols != 0);
  }
}

bool color_enabled() {
  const char* v = std::getenv("NO_COLOR");
  return v == nullptr || *v == '\0';
}

}  // namespace gfx::tui
