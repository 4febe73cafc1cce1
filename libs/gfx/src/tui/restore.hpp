#pragma once
// The emergency restore of a terminal in raw mode: SIGTERM, SIGHUP, SIGINT,
// SIGQUIT, the crashes (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) and
// std::terminate put the terminal back before the process ends, which then
// ends as it would have: the signal goes on to the action there before (the
// default one for a crash that was ignored), so a crash still dumps core and
// the exit status is the signal's. One terminal is armed at a time.
#include <string_view>

#include <termios.h>

namespace gfx::tui::detail {

// Arms the restore for a terminal whose original settings are `saved`.
void arm(int in_fd, int out_fd, const termios& saved);
// Whether the keyboard-enhancement flags must be popped too.
void set_keyboard_pushed(bool pushed);
// Disarms and puts the previous signal and terminate handlers back.
void disarm();

// Writes all of `bytes`, through interrupted and partial writes. When the
// descriptor is non-blocking and full, waits for room: without limit for
// wait_ms < 0, otherwise up to wait_ms each time. 0 on success, else the
// errno value. Async-signal-safe.
int write_all(int fd, std::string_view bytes, int wait_ms);

}  // namespace gfx::tui::detail
