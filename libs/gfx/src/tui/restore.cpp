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

// The signals that end the process: those a user or the system sends, then
// the crashes. Each puts the terminal back and then takes its course.
constexpr int SIGNALS[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int NSIG_HANDLED = sizeof(SIGNALS) / sizeof(SIGNALS[0]);

// A crash cannot be ignored: an ignored SIGSEGV would only fault again.
bool is_crash(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGABRT;
}

// Written by arm() before `armed` is set, read by the handlers after it.
int g_in = -1, g_out = -1;
termios g_saved{};
std::atomic<bool> g_keyboard{false};
std::atomic<bool> g_armed{false};
struct sigaction g_old[NSIG_HANDLED];
bool g_installed[NSIG_HANDLED] = {};
std::terminate_handler g_old_terminate = nullptr;
bool g_terminate_installed = false;

// The arming thread's stack for the handlers, when it had none: a stack
// overflow is a crash too, and its handler needs a stack to run on.
alignas(16) char g_alt_stack[65536];
bool g_alt_installed = false;
stack_t g_old_alt{};

// A dying process waits this long for a full terminal to take the restore.
constexpr int RESTORE_WAIT_MS = 2000;

void restore_now() {
  if (!g_armed.exchange(false)) return;
  // Async-signal-safe: write(), poll() and tcsetattr() only.
  if (g_keyboard.load()) write_all(g_out, KEYBOARD_POP, RESTORE_WAIT_MS);
  write_all(g_out, TEARDOWN, RESTORE_WAIT_MS);
  ::tcsetattr(g_in, TCSANOW, &g_saved);
}

void on_signal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  restore_now();
  // Hand the signal to what was there before: by default it ends the process,
  // with a core dump for a crash.
  for (int i = 0; i < NSIG_HANDLED; ++i) {
    if (SIGNALS[i] == sig && g_installed[i]) {
      struct sigaction back = g_old[i];
      if (is_crash(sig) && !(back.sa_flags & SA_SIGINFO) && back.sa_handler == SIG_IGN) back.sa_handler = SIG_DFL;
      ::sigaction(sig, &back, nullptr);
      g_installed[i] = false;
    }
  }
  // A fault the processor raised happens again when the handler returns, now
  // with its own address and registers in the dump; any other is sent again.
  const bool fault = sig != SIGABRT && is_crash(sig) && info != nullptr && info->si_code > 0;
  if (!fault) ::raise(sig);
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
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    stack_t ours{};
    ours.ss_sp = g_alt_stack;
    ours.ss_size = sizeof g_alt_stack;
    if (::sigaltstack(&ours, &g_old_alt) == 0) g_alt_installed = true;
  }
  for (int i = 0; i < NSIG_HANDLED; ++i) {
    struct sigaction old {};
    if (::sigaction(SIGNALS[i], nullptr, &old) != 0) continue;
    // An ignored signal cannot end the process: nothing to restore then.
    if (!is_crash(SIGNALS[i]) && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_sigaction = on_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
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
  if (g_alt_installed) ::sigaltstack(&g_old_alt, nullptr);
  g_alt_installed = false;
}

}  // namespace gfx::tui::detail
