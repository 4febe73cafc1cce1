#pragma once
// The system clipboard as plain UTF-8 text, for whichever backend runs:
// while the terminal backend runs, the terminal's own clipboard, which a
// program may set (an OSC 52 sequence on the terminal's output) but not
// read (a paste arrives as bracketed paste instead); otherwise the window
// system's, through SDL, once a window backend has started SDL's video.
//
// Clipboard: used by one thread at a time, the thread that runs the
// backend's loop. A handle stays bound to the backend it was opened for and
// fails once that backend has stopped; open a new one then.
#include <memory>
#include <string>
#include <string_view>

#include <gfx/error.hpp>

namespace gfx::clipboard {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual error::Result<std::string> get_text() = 0;
  virtual error::Result<void> set_text(std::string_view text) = 0;
};

// A handle on the clipboard of the running backend; an error when no
// terminal or window backend runs.
error::Result<std::unique_ptr<Clipboard>> open();

// The bytes that put `text` on a terminal's clipboard: OSC 52 for the
// clipboard selection, the text in Base64, ended by BEL.
std::string osc52(std::string_view text);

}  // namespace gfx::clipboard
