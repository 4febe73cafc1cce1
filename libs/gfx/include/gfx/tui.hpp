#pragma once
// The terminal backend: runs the frame loop in the terminal, turns terminal
// input into input events, rasterizes each scene into cells and writes only
// the cells that changed, with 24-bit colours.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <gfx/cells.hpp>
#include <gfx/error.hpp>
#include <gfx/input.hpp>
#include <gfx/tui/term.hpp>

namespace gfx::tui {

using cells::Cell;

// Takes over the terminal on standard input and output, runs the loop until
// the callback returns no scene or the user presses Ctrl+C, and restores the
// terminal. The callback is dropped before this returns.
error::Result<void> run(input::FrameCallback frame);

// Seconds on a monotonic clock.
using Clock = std::function<double()>;
double steady_seconds();

// run on any terminal: set-up, the loop, teardown.
error::Result<void> run_on(input::FrameCallback frame, term::Terminal& terminal,
                           Clock clock = steady_seconds);

// The frame loop alone.
error::Result<void> run_loop(input::FrameCallback& frame, term::Output& out, term::Input& in,
                             Clock clock = steady_seconds);

// Events taken from the terminal for one frame at most.
inline constexpr std::size_t MAX_FRAME_EVENTS = 65;

// Set-up and teardown bytes.
inline constexpr std::string_view ALT_SCREEN_ON = "\x1b[?1049h";
inline constexpr std::string_view MOUSE_ON = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h";
inline constexpr std::string_view PASTE_ON = "\x1b[?2004h";
inline constexpr std::string_view CURSOR_OFF = "\x1b[?25l";
inline constexpr std::string_view KEYBOARD_PUSH = "\x1b[>1u";
inline constexpr std::string_view KEYBOARD_POP = "\x1b[<1u";
inline constexpr std::string_view TEARDOWN =
    "\x1b[0m\x1b[?25h\x1b[?2004l"
    "\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l"
    "\x1b[?1049l";

// One flag per cell, true where the cell has to be written; kept in 64-bit
// words so that a frame with few changes is scanned a word at a time.
class DirtyFlags {
 public:
  DirtyFlags() = default;
  explicit DirtyFlags(std::size_t n, bool all = false);

  std::size_t size() const { return n_; }
  bool operator[](std::size_t i) const { return (words_[i >> 6] >> (i & 63)) & 1; }
  void set(std::size_t i) { words_[i >> 6] |= std::uint64_t{1} << (i & 63); }
  // The first set flag at or after `from`, or size() when there is none.
  std::size_t next(std::size_t from) const;
  std::vector<bool> flags() const;

  bool operator==(const DirtyFlags&) const = default;

 private:
  friend DirtyFlags diff_cells(std::span<const Cell>, std::span<const Cell>);
  std::size_t n_ = 0;
  std::vector<std::uint64_t> words_;  // bits past n_ stay 0
};

// The dirty flags of a new frame. Both halves of a two-cell character are
// marked together.
DirtyFlags diff_cells(std::span<const Cell> old_grid, std::span<const Cell> new_grid);

// A colour as the three bytes of a 24-bit terminal colour; alpha is ignored.
std::array<std::uint8_t, 3> ct(geom::Color c);

bool is_ctrl_c(const term::KeyEvent& key);

// A terminal failure: the error's description under Error::Terminal.
error::Error err(const std::error_code& ec);

// The character the writer puts on the screen for cell i of a grid with
// `cols` columns: control characters become U+FFFD; characters of width 0,
// two-cell characters without their right half and two-cell characters in
// the last column become a space. 0 means the cell is the right half of the
// two-cell character before it; a 0 cell after anything else is a space. The
// grid itself keeps the real characters.
char32_t shown_char(std::span<const Cell> grid, std::size_t i, std::uint32_t cols);

// Appends the bytes that write the dirty cells; nothing when no cell is
// dirty. Without colour no colour sequences are written at all.
void write_cells(std::string& out, std::span<const Cell> grid, const DirtyFlags& dirty,
                 std::uint32_t cols, bool color);

// Whether colours are written: "NO_COLOR" unset or empty.
bool color_enabled();

// The input event a terminal event becomes, if any.
std::optional<input::InputEvent> translate(const term::Event& event);

}  // namespace gfx::tui
