// The terminal layer on a real pseudo-terminal: raw mode, size, input
// through poll, SIGWINCH, the keyboard-enhancement query and the restore of
// the terminal when the process is ended by a signal or std::terminate.
#include <gfx/tui.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace gfx;
namespace term = gfx::tui::term;
using namespace std::chrono_literals;

namespace {

class Pty : public ::testing::Test {
 protected:
  void SetUp() override {
    winsize ws{};
    ws.ws_row = 30;
    ws.ws_col = 100;
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
  }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
    ::close(slave_);
  }

  void type(std::string_view s) { ASSERT_EQ(::write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

  // What the program wrote, read until `until` shows up or the time runs out.
  std::string screen(std::string_view until, std::chrono::milliseconds limit = 3000ms) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (got.find(until) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  termios attrs() {
    termios t{};
    EXPECT_EQ(::tcgetattr(slave_, &t), 0);
    return t;
  }

  static term::Event next(term::TtyTerminal& t) {
    auto ready = t.wait(2000ms);
    EXPECT_TRUE(ready.ok() && *ready);
    auto e = t.read();
    EXPECT_TRUE(e.ok());
    return e.ok() ? *e : term::Event{term::FocusLost{}};
  }

  int master_ = -1, slave_ = -1;
};

term::Event key(term::Key code, char32_t ch = 0) {
  term::KeyEvent k;
  k.code = code;
  k.ch = ch;
  return k;
}

TEST_F(Pty, SizeAndRawMode) {
  term::TtyTerminal t(slave_, slave_);
  auto s = t.size();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, (term::Size{100, 30}));

  ASSERT_TRUE(t.enable_raw().ok());
  const termios raw = attrs();
  EXPECT_EQ(raw.c_lflag & (ISIG | ICANON | ECHO | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  ASSERT_TRUE(t.disable_raw().ok());
  EXPECT_NE(attrs().c_lflag & ISIG, 0u);
  EXPECT_NE(attrs().c_lflag & ICANON, 0u);
}

TEST_F(Pty, NotATerminal) {
  const int fd = ::open("/dev/null", O_RDWR);
  ASSERT_GE(fd, 0);
  term::TtyTerminal t(fd, fd);
  auto r = t.enable_raw();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "terminal: " + std::error_code(ENOTTY, std::system_category()).message());
  EXPECT_FALSE(t.size().ok());
  ::close(fd);
}

TEST_F(Pty, InputEventsAndLoneEscape) {
  term::TtyTerminal t(slave_, slave_);
  ASSERT_TRUE(t.enable_raw().ok());
  auto idle = t.wait(0ms);
  ASSERT_TRUE(idle.ok());
  EXPECT_FALSE(*idle);

  type("a\x1b[A");
  EXPECT_EQ(next(t), key(term::Key::Char, U'a'));
  EXPECT_EQ(next(t), key(term::Key::Up));

  // A lone ESC is held for the escape time-out, then becomes Escape.
  type("\x1b");
  EXPECT_EQ(next(t), key(term::Key::Escape));
  // ESC with more bytes in the same read is Alt with that key.
  type("\x1bx");
  term::KeyEvent alt_x;
  alt_x.ch = U'x';
  alt_x.mods = term::ALT;
  EXPECT_EQ(next(t), term::Event{alt_x});
}

TEST_F(Pty, ResizeFromSigwinch) {
  term::TtyTerminal t(slave_, slave_);
  winsize ws{};
  ws.ws_row = 12;
  ws.ws_col = 34;
  ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &ws), 0);
  ::raise(SIGWINCH);
  EXPECT_EQ(next(t), (term::Event{term::Resize{34, 12}}));
}

TEST_F(Pty, OutputIsWrittenOnFlush) {
  term::TtyTerminal t(slave_, slave_);
  ASSERT_TRUE(t.enable_raw().ok());
  ASSERT_TRUE(t.write("hello").ok());
  pollfd p{master_, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 50), 0);
  ASSERT_TRUE(t.flush().ok());
  EXPECT_EQ(screen("hello"), "hello");
}

TEST_F(Pty, KeyboardEnhancementQueryKeepsTypedKeys) {
  struct Answer {
    const char* reply;
    bool supported;
  };
  for (const Answer a : {Answer{"x\x1b[?1u\x1b[?62;22c", true}, Answer{"x\x1b[?62;22c", false}}) {
    term::TtyTerminal t(slave_, slave_);
    ASSERT_TRUE(t.enable_raw().ok());
    type(a.reply);
    auto r = t.supports_keyboard_enhancement();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, a.supported) << a.reply;
    EXPECT_EQ(screen("\x1b[c"), "\x1b[?u\x1b[c");
    EXPECT_EQ(next(t), key(term::Key::Char, U'x'));
    auto more = t.wait(0ms);
    ASSERT_TRUE(more.ok());
    EXPECT_FALSE(*more);  // the answers are not input
  }
}

TEST_F(Pty, KeyboardEnhancementQueryTimesOut) {
  term::TtyTerminal t(slave_, slave_);
  ASSERT_TRUE(t.enable_raw().ok());
  const auto start = std::chrono::steady_clock::now();
  auto r = t.supports_keyboard_enhancement();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_GE(std::chrono::steady_clock::now() - start, term::QUERY_TIMEOUT);
}

TEST_F(Pty, HangupIsAnError) {
  term::TtyTerminal t(slave_, slave_);
  ::close(master_);
  master_ = -1;
  auto r = t.wait(1000ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, error::Error::Kind::Terminal);
}

// A child process takes the terminal into raw mode and is then ended, by a
// signal, std::terminate or a crash; the terminal must come back, and the
// child must still end by the signal that ended it.
enum class End { Term, Hup, Int, Terminate, Quit, Segv, Bus, Fpe, Ill, Abort, Fault, Trap, Overflow };

int signal_of(End how) {
  switch (how) {
    case End::Term: return SIGTERM;
    case End::Hup: return SIGHUP;
    case End::Int: return SIGINT;
    case End::Quit: return SIGQUIT;
    case End::Segv:
    case End::Fault:
    case End::Overflow: return SIGSEGV;
    case End::Bus: return SIGBUS;
    case End::Fpe: return SIGFPE;
    case End::Ill:
    case End::Trap: return SIGILL;
    case End::Terminate:
    case End::Abort: return SIGABRT;
  }
  return 0;
}

// Recurses until the stack runs out.
int deep(int n) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(n);
  if (n < 0) return 0;
  return deep(n + 1) + pad[0];
}

[[noreturn]] void end_child(End how) {
  switch (how) {
    case End::Terminate: std::terminate();
    case End::Abort: std::abort();
    case End::Fault: {
      // A write the processor refuses: the fault happens again after the handler.
      void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (page == MAP_FAILED) ::_exit(13);
      *static_cast<volatile char*>(page) = 1;
      break;
    }
    case End::Trap: __builtin_trap();
    case End::Overflow: deep(0); break;
    default: ::raise(signal_of(how)); break;
  }
  ::_exit(12);
}

class Restore : public Pty, public ::testing::WithParamInterface<std::tuple<End, bool>> {};

TEST_P(Restore, TerminalComesBack) {
  const auto [how, keyboard] = GetParam();
  // The terminal's answer is typed ahead: no echo of it before raw mode.
  termios cooked = attrs();
  cooked.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &cooked), 0);
  const termios before = attrs();
  type(keyboard ? "\x1b[?1u\x1b[?62c" : "\x1b[?62c");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // As in a program without sanitizers: crashes take the default action,
    // but no core file is written.
    for (int sig : {SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(sig, SIG_DFL);
    ::prctl(PR_SET_DUMPABLE, 0);
    term::TtyTerminal t(slave_, slave_);
    if (!t.enable_raw().ok()) ::_exit(10);
    auto kb = t.supports_keyboard_enhancement();
    if (!kb.ok() || *kb != keyboard) ::_exit(11);
    (void)t.write("ready");
    (void)t.flush();
    end_child(how);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), signal_of(how));
  const std::string out = screen(tui::TEARDOWN);
  const std::string tail = (keyboard ? std::string(tui::KEYBOARD_POP) : std::string()) + std::string(tui::TEARDOWN);
  EXPECT_EQ(out, "\x1b[?u\x1b[cready" + tail);
  const termios after = attrs();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

// A terminal left non-blocking by another program, its output full when
// the signal comes: the restore waits for room instead of giving up.
TEST_F(Pty, RestoreWaitsForAFullTerminal) {
  int sync[2];
  ASSERT_EQ(::pipe(sync), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    term::TtyTerminal t(slave_, slave_);
    if (!t.enable_raw().ok()) ::_exit(10);
    ::fcntl(slave_, F_SETFL, ::fcntl(slave_, F_GETFL) | O_NONBLOCK);
    const std::string fill(4096, 'x');
    for (std::size_t n = fill.size(); n > 0; n /= 2) {
      while (::write(slave_, fill.data(), n) > 0) {
      }
    }
    if (errno != EAGAIN) ::_exit(11);
    (void)!::write(sync[1], "f", 1);
    ::raise(SIGTERM);
    ::_exit(12);
  }
  ::close(sync[1]);
  char b = 0;
  ASSERT_EQ(::read(sync[0], &b, 1), 1);  // the output is full now
  ::close(sync[0]);
  const std::string out = screen(tui::TEARDOWN);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  ASSERT_GE(out.size(), tui::TEARDOWN.size());
  EXPECT_EQ(out.substr(out.size() - tui::TEARDOWN.size()), tui::TEARDOWN);
  EXPECT_NE(attrs().c_lflag & ICANON, 0u);
  ::fcntl(slave_, F_SETFL, ::fcntl(slave_, F_GETFL) & ~O_NONBLOCK);
}

INSTANTIATE_TEST_SUITE_P(Ends, Restore,
                         ::testing::Combine(::testing::Values(End::Term, End::Hup, End::Int, End::Terminate,
                                                              End::Quit, End::Segv, End::Bus, End::Fpe, End::Ill,
                                                              End::Abort, End::Fault, End::Trap, End::Overflow),
                                            ::testing::Bool()));

}  // namespace
