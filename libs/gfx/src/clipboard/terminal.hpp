#pragma once
// The terminal the clipboard writes to: the terminal backend names its
// output for as long as its loop runs.
#include <gfx/clipboard.hpp>
#include <gfx/tui/term.hpp>

namespace gfx::clipboard::detail {

// While alive, clipboard handles opened meanwhile write through `out`.
// Scopes nest; the inner one wins.
class TerminalScope {
 public:
  explicit TerminalScope(tui::term::Output& out);
  ~TerminalScope();
  TerminalScope(const TerminalScope&) = delete;
  TerminalScope& operator=(const TerminalScope&) = delete;

 private:
  tui::term::Output* outer_;
  unsigned long long outer_generation_;
};

// A handle on the terminal of the innermost scope, or none outside every scope.
std::unique_ptr<Clipboard> open_terminal();

// A handle on SDL's clipboard; an error when SDL's video is not running.
error::Result<std::unique_ptr<Clipboard>> open_sdl();

}  // namespace gfx::clipboard::detail
