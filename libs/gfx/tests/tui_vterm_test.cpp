// An independent check of the writer: its bytes for seeded random frames go
// into libvterm, a terminal emulator library, whose screen must then equal
// the grid as the writer shows it.
#include <gfx/font.hpp>
#include <gfx/tui.hpp>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vterm.h>

using namespace gfx;
using cells::Cell;
using geom::Color;
namespace term = gfx::tui::term;

namespace {

class Screen {
 public:
  // Takes rows before columns, as libvterm does, while term::Size has the columns first.
  Screen(int rows, int cols) : vt_(vterm_new(rows, cols)) {
    // Must come before any input, or the bytes of a multi-byte character would be read as separate
    // characters.
    vterm_set_utf8(vt_, 1);
    // The screen belongs to vt_ and is freed with it, so the destructor frees only vt_.
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Screen() { vterm_free(vt_); }
  // A copy would free the same terminal twice.
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  void feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  void resize(int rows, int cols) { vterm_set_size(vt_, rows, cols); }
  VTermScreenCell at(int row, int col) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
    return c;
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

std::array<std::uint8_t, 3> rgb(VTermColor c) {
  // The colour is a union, and its red, green and blue fields mean something only for this kind.
  // An indexed or default colour here would mean that the writer did not set the colour
  // explicitly.
  EXPECT_TRUE(VTERM_COLOR_IS_RGB(&c));
  return {c.rgb.red, c.rgb.green, c.rgb.blue};
}

// libvterm's screen against the grid as the writer shows it.
void expect_same(const Screen& s, const std::vector<Cell>& g, std::uint32_t cols, bool color,
                 const std::string& where) {
  for (std::size_t i = 0; i < g.size(); ++i) {
    const int row = static_cast<int>(i / cols), col = static_cast<int>(i % cols);
    // The expectation is what the writer shows, not the raw g[i].ch, because control characters,
    // zero-width characters and broken halves of wide ones are replaced on output.
    const char32_t want = tui::shown_char(g, i, cols);
    const VTermScreenCell c = s.at(row, col);
    const std::string at = where + " cell " + std::to_string(col) + "," + std::to_string(row);
    if (want == 0) {
      // The right half of the character before it.
      ASSERT_GT(col, 0) << at;
      EXPECT_EQ(s.at(row, col - 1).width, 2) << at << " left " << std::hex << std::uint32_t(g[i - 1].ch)
                                             << " shows " << std::uint32_t(s.at(row, col - 1).chars[0]);
      continue;
    }
    // libvterm reports a cell that holds no character as 0, which looks the same as a space.
    const char32_t got = c.chars[0] == 0 ? U' ' : c.chars[0];
    ASSERT_EQ(static_cast<std::uint32_t>(got), static_cast<std::uint32_t>(want)) << at;
    // Further entries hold combining characters, so a zero-width character that slipped through
    // would show up here.
    EXPECT_EQ(c.chars[1], 0u) << at;
    EXPECT_EQ(c.width, font::char_cells(want) == 2 ? 2 : 1) << at;
    EXPECT_EQ(c.attrs.bold != 0, g[i].style.bold != 0) << at;
    EXPECT_EQ(c.attrs.italic != 0, g[i].style.italic != 0) << at;
    EXPECT_EQ(c.attrs.underline != 0, g[i].style.underline != 0) << at;
    // Without colour the writer sends none, so the grid's colours have nothing on the screen to
    // match.
    if (color) {
      EXPECT_EQ(rgb(c.fg), tui::ct(g[i].fg)) << at;
      EXPECT_EQ(rgb(c.bg), tui::ct(g[i].bg)) << at;
    }
  }
}

// Characters whose widths libvterm and utf8proc agree on, plus controls and
// zero-width characters the writer must replace.
const std::vector<char32_t> POOL = [] {
  std::vector<char32_t> v;
  for (char32_t c = 0x21; c < 0x7F; c += 7) v.push_back(c);
  // The step of 11 goes from 0xAC to 0xB7 and so passes over the soft hyphen.
  for (char32_t c = 0xA1; c <= 0xFF; c += 11) v.push_back(c);  // not U+00AD
  for (char32_t c : {U'─', U'│', U'╭', U'╯', U'▀', U'▏', U'…'}) v.push_back(c);
  for (char32_t c : {U'漢', U'字', U'中', U'文', U'日'}) v.push_back(c);
  // The 0 at the end is the grid's mark for a right half. Placed at random it often has no wide
  // character before it, a case the writer must cope with.
  for (char32_t c : {char32_t{0x1B}, char32_t{0x07}, char32_t{0x7F}, char32_t{0x9B}, char32_t{0x0301},
                     char32_t{0x200B}, char32_t{0}})
    v.push_back(c);
  return v;
}();

// The expected bytes are worked out with tui::ct too, so fractions such as 0.25 and the
// half-transparent entry need no hand-written values.
const std::vector<Color> PALETTE = {
    {0, 0, 0, 1}, {1, 1, 1, 1}, {0.5f, 0.25f, 1, 1}, {0.9f, 0.1f, 0.1f, 0.5f}, {0, 0.6f, 0.3f, 1}};

struct Rng {
  std::mt19937 gen;
  // Needs n of at least 1, since n - 1 would wrap for 0. A seed repeats its sequence only with the
  // same standard library, because the distribution's mapping is not fixed by the standard.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen); }
  bool chance(int percent) { return pick(100) < static_cast<std::size_t>(percent); }
};

void mutate(Rng& r, std::vector<Cell>& g, std::uint32_t cols) {
  // About one frame in ten makes as many changes as there are cells, the others 1 to 12. The same
  // cell may be picked more than once, so even a large change can leave cells as they were.
  const std::size_t changes = r.chance(10) ? g.size() : 1 + r.pick(12);
  for (std::size_t k = 0; k < changes; ++k) {
    const std::size_t i = r.pick(g.size());
    Cell& c = g[i];
    switch (r.pick(4)) {
      case 0: c.fg = PALETTE[r.pick(PALETTE.size())]; break;
      case 1: c.bg = PALETTE[r.pick(PALETTE.size())]; break;
      case 2:
        c.style.bold = r.chance(30);
        c.style.italic = r.chance(30);
        c.style.underline = r.chance(30);
        c.style.dim = r.chance(10);
        c.style.size = r.chance(10) ? 2.0f : 1.0f;
        break;
      default: {
        const char32_t ch = POOL[r.pick(POOL.size())];
        // This may overwrite one half of an earlier wide character and leave the other half alone;
        // such leftovers are wanted, as they test how the writer repairs them.
        c.ch = ch;
        // Mostly as the rasterizer leaves a two-cell character: its right
        // half follows, unless it is in the last column.
        if (ch != 0 && font::char_cells(ch) == 2 && i % cols != cols - 1 && r.chance(85)) g[i + 1].ch = 0;
      }
    }
  }
}

struct Size {
  std::uint32_t cols, rows;
};

void run_frames(unsigned seed, bool color) {
  Rng r{std::mt19937(seed)};
  Size size{17, 6};
  Screen screen(static_cast<int>(size.rows), static_cast<int>(size.cols));
  std::string setup;
  // The same modes the real loop turns on go in first, so the emulator is in the same state as a
  // terminal running the program.
  for (auto s : {tui::ALT_SCREEN_ON, tui::MOUSE_ON, tui::PASTE_ON, tui::CURSOR_OFF}) setup += s;
  screen.feed(setup);
  // prev starts empty, so its size differs from the grid's and the first frame is written whole.
  std::vector<Cell> prev, grid(size.cols * size.rows, Cell{U' ', {}, {1, 1, 1, 1}, {0, 0, 0, 1}});
  for (int frame = 0; frame < 300; ++frame) {
    if (frame > 0 && r.chance(3)) {
      // Gives 5 to 24 columns and 1 to 8 rows, so single-row screens occur as well.
      size = {5 + static_cast<std::uint32_t>(r.pick(20)), 1 + static_cast<std::uint32_t>(r.pick(8))};
      screen.resize(static_cast<int>(size.rows), static_cast<int>(size.cols));
      grid.assign(size.cols * size.rows, Cell{U' ', {}, {1, 1, 1, 1}, {0, 0, 0, 1}});
      // Comparing cell counts is not enough to notice a resize: 6 by 4 and 8 by 3 both have 24
      // cells. Clearing prev forces a full write.
      prev.clear();
    }
    mutate(r, grid, size.cols);
    const auto dirty = prev.size() == grid.size() ? tui::diff_cells(prev, grid)
                                                  : tui::DirtyFlags(grid.size(), true);
    std::string bytes;
    tui::write_cells(bytes, grid, dirty, size.cols, color);
    screen.feed(bytes);
    expect_same(screen, grid, size.cols, color, "seed " + std::to_string(seed) + " frame " + std::to_string(frame));
    // A failed assertion leaves only expect_same, so the stop has to be made here; otherwise one
    // wrong cell would be reported again in the frames after it.
    if (::testing::Test::HasFailure()) return;
    prev = grid;
  }
}

TEST(TuiVterm, RandomFramesMatch) {
  for (unsigned seed = 1; seed <= 20; ++seed) run_frames(seed, true);
}

TEST(TuiVterm, RandomFramesMatchWithoutColour) { run_frames(7, false); }

// The whole loop: scenes through the rasterizer, the diff and the writer.
class VtermTerminal final : public term::Terminal {
 public:
  explicit VtermTerminal(Screen& s) : s_(s) {}
  error::Result<void> enable_raw() override { return {}; }
  error::Result<void> disable_raw() override { return {}; }
  error::Result<bool> supports_keyboard_enhancement() override { return false; }
  error::Result<void> write(std::string_view b) override {
    // Held back until flush(), so a frame that is written but not flushed never reaches the screen
    // and fails the comparison.
    pending_.append(b);
    return {};
  }
  error::Result<void> flush() override {
    s_.feed(pending_);
    pending_.clear();
    return {};
  }
  error::Result<bool> wait(std::chrono::milliseconds) override { return false; }
  error::Result<term::Event> read() override {
    // wait() reports no input, so this only has to satisfy the interface.
    static const term::Event none = term::FocusGained{};
    return none;
  }
  error::Result<term::Size> size() override { return term::Size{24, 7}; }

 private:
  Screen& s_;
  std::string pending_;
};

TEST(TuiVterm, ScenesThroughTheLoopMatch) {
  Screen screen(7, 24);
  VtermTerminal t(screen);
  Rng r{std::mt19937(11)};
  // Besides wide and box characters, the list holds an escape sequence and a tab, which must not
  // act on the terminal when they occur in text.
  const char* words[] = {"hello", "漢字かな", "a漢b", "│x│", "é ü", "\x1b[31mred", "tab\there"};
  int frame = 0;
  scene::Scene last;
  auto result = tui::run_on(
      [&](input::FrameCtx& ctx) -> std::optional<scene::Scene> {
        // A scene can be checked only in the call after the one that returned it, because the loop
        // writes it in between. The first call has nothing to check.
        if (frame > 0) {
          // The frame before this one is on the screen now.
          expect_same(screen, cells::rasterize(last, 24, 7), 24, true, "frame " + std::to_string(frame));
        }
        // The count rises on the quitting call too, so 120 scenes are drawn and checked and frame
        // ends at 121. An earlier failure stops the loop with a smaller count.
        if (frame++ == 120 || ::testing::Test::HasFailure()) return std::nullopt;
        scene::Scene s;
        s.background = PALETTE[r.pick(PALETTE.size())];
        for (int k = 0, n = 1 + static_cast<int>(r.pick(6)); k < n; ++k) {
          // x runs from -3 to 26 and y from -0.5 to 6.5, so shapes are clipped at the edges, start
          // between two rows or miss the 24 by 7 screen altogether.
          const float x = static_cast<float>(r.pick(30)) - 3, y = static_cast<float>(r.pick(8)) - 0.5f;
          switch (r.pick(3)) {
            case 0: {
              scene::TextStyle st;
              st.bold = r.chance(50);
              st.underline = r.chance(30);
              s.cmds.push_back(scene::DrawCmd::Text{words[r.pick(std::size(words))], {x, y},
                                                    PALETTE[r.pick(PALETTE.size())], st});
              break;
            }
            // The width may be 0, which makes an empty rectangle.
            case 1: s.fill({x, y, static_cast<float>(r.pick(8)), 2}, PALETTE[r.pick(PALETTE.size())]); break;
            default:
              s.border_rounded({x, y, 4 + static_cast<float>(r.pick(6)), 3}, PALETTE[r.pick(PALETTE.size())],
                               r.chance(50) ? 0.5f : 0);
          }
        }
        // Kept because the next call rasterizes it again to get the expected grid.
        last = s;
        (void)ctx;
        return s;
      },
      t);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(frame, 121);
}

}  // namespace
