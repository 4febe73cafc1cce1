#pragma once
// The emergency restore of a terminal in raw mode: SIGTERM, SIGHUP, SIGINT
// and std::terminate put the terminal back before the process ends. One
// terminal is armed at a time.
#include <termios.h>

namespace gfx::tui::detail {

// Arms the restore for a terminal whose original settings are `saved`.
void arm(int in_fd, int out_fd, const termios& saved);
// Whether the keyboard-enhancement flags must be popped too.
void set_keyboard_pushed(bool pushed);
// Disarms and puts the previous signal and terminate handlers back.
void disarm();

}  // namespace gfx::tui::detail
