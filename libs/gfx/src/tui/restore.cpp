#include "tui/restore.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>

#include <poll.h>
#include <unistd.h>

#include <gfx/tui.hpp>

namespace gfx::tui::detail {

namespace {

constexpr int SIGNALS[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int NSIG_HANDLED = sizeof(SIGNALS) / sizeof(SIGNALS[0]);

// Written by arm() before `armed` is set, read by the handlers after it.
int g_in = -1, g_out = -1;
termios g_saved{};
std::atomic<bool> g_keyboard{false};
std::atomic<bool> g_armed{false};
struct sigaction g_old[NSIG_HANDLED];
bool g_installed[NSIG_HANDLED] = {};
std::terminate_handler g_old_terminate = nullptr;
bool g_terminate_installed = false;

// A dying process waits this long for a full terminal to take the restore.
constexpr int RESTORE_WAIT_MS = 2000;

void restore_now() {
  if (!g_armed.exchange(false)) return;
  // Async-signal-safe: write(), poll() and tcsetattr() only.
  if (g_keyboard.load()) write_all(g_out, KEYBOARD_POP, RESTORE_WAIT_MS);
  write_all(g_out, TEARDOWN, RESTORE_WAIT_MS);
  ::tcsetattr(g_in, TCSANOW, &g_saved);
}

void on_signal(int sig) {
  const int saved_errno = errno;
  restore_now();
  // Hand the signal to what was there before: by default it ends the process.
  for (int i = 0; i < NSIG_HANDLED; ++i) {
    if (SIGNALS[i] == sig && g_installed[i]) {
      ::sigaction(sig, &g_old[i], nullptr);
      g_installed[i] = false;
    }
  }
  ::raise(sig);
  errno = saved_errno;
}

[[noreturn]] void on_terminate() {
  restore_now();
  if (g_old_terminate) g_old_terminate();
  std::abort();
}

}  // namespace

int write_all(int fd, std::string_view s, int wait_ms) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n > 0) {
      s.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      const int r = ::poll(&p, 1, wait_ms);
      if (r == 0) return EAGAIN;
      if (r < 0 && errno != EINTR) return errno;
      continue;
    }
    return n < 0 ? errno : EIO;
  }
  return 0;
}

void arm(int in_fd, int out_fd, const termios& saved) {
  disarm();
  g_in = in_fd;
  g_out = out_fd;
  g_saved = saved;
  g_keyboard = false;
  g_armed = true;
  for (int i = 0; i < NSIG_HANDLED; ++i) {
    struct sigaction old {};
    if (::sigaction(SIGNALS[i], nullptr, &old) != 0) continue;
    // An ignored signal cannot end the process: nothing to restore then.
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(SIGNALS[i], &sa, &g_old[i]) == 0) g_installed[i] = true;
  }
  g_old_terminate = std::set_terminate(on_terminate);
  g_terminate_installed = true;
}

void set_keyboard_pushed(bool pushed) { g_keyboard = pushed; }

void disarm() {
  g_armed = false;
  for (int i = 0; i < NSIG_HANDLED; ++i) {
    if (g_installed[i]) ::sigaction(SIGNALS[i], &g_old[i], nullptr);
    g_installed[i] = false;
  }
  if (g_terminate_installed) std::set_terminate(g_old_terminate);
  g_terminate_installed = false;
  g_old_terminate = nullptr;
}

}  // namespace gfx::tui::detail
