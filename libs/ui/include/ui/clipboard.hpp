#pragma once
// The two entry points to the system clipboard, plain UTF-8 text in and out:
// the screen selection and the cut, copy and paste of text inputs use them.
// Each function keeps its own process-wide handle behind its own lock,
// opened on first use and dropped after a failed read or write, so that the
// next call opens a fresh one; a failed read never costs the writer its
// handle. Errors are texts; callers decide whether to ignore them.
//
// Any thread may call; in this program only the UI thread does.
#include <string>
#include <string_view>

#include <tarn/result.hpp>

namespace ui::clipboard {

// The clipboard's text. In the terminal this always fails: a paste arrives
// as bracketed paste instead.
tarn::Result<std::string, std::string> get_text();

// Puts a copy of the text on the clipboard.
tarn::Result<void, std::string> set_text(std::string_view text);

}  // namespace ui::clipboard
