// The terminal on file descriptors: raw mode over termios, input through
// poll() and the decoder, SIGWINCH as resize events, buffered output.
#include <gfx/tui/term.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <deque>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gfx/tui.hpp>

#include "tui/restore.hpp"

namespace gfx::tui::term {

namespace {

using Clock = std::chrono::steady_clock;

error::Error sys_err(int e) { return tui::err(std::error_code(e, std::system_category())); }

// SIGWINCH wakes the waiting poll() through a pipe that lives until the
// process ends.
int g_winch[2] = {-1, -1};
std::atomic<int> g_winch_users{0};
struct sigaction g_old_winch {};
// Guards the pipe's creation, the user count and the handler swap. The signal handler must not
// take it, as locking a mutex is not async-signal-safe.
std::mutex g_winch_mutex;

// errno is put back because the interrupted code may be about to read it. A full pipe makes the
// write fail harmlessly: the bytes already in it will wake poll().
void on_winch(int) {
  const int saved = errno;
  const char b = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_winch[1], &b, 1);
  errno = saved;
}

// All terminals share one pipe and one handler; the first user installs the handler and the last
// puts the old one back. If the pipe cannot be made, the terminal works without resize events.
void winch_acquire() {
  std::lock_guard lock(g_winch_mutex);
  // Non-blocking at both ends: the handler can never hang in write(), and the drain loop in pump()
  // stops once the pipe is empty.
  if (g_winch[0] < 0 && ::pipe2(g_winch, O_NONBLOCK | O_CLOEXEC) != 0) return;
  if (g_winch_users++ == 0) {
    struct sigaction sa {};
    sa.sa_handler = on_winch;
    // Interrupted reads and writes resume by themselves. poll() does not, and pump() handles its
    // EINTR.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGWINCH, &sa, &g_old_winch);
  }
}

void winch_release() {
  std::lock_guard lock(g_winch_mutex);
  if (g_winch[0] < 0) return;
  if (--g_winch_users == 0) ::sigaction(SIGWINCH, &g_old_winch, nullptr);
}

// Rounds up, so 0.2 ms left gives 1 and callers do not spin on zero time-outs just before t. A
// past time gives 0, and the cap keeps the value within int.
int ms_until(Clock::time_point t) {
  const auto d = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  return d <= 0 ? 0 : d > 1'000'000 ? 1'000'000 : static_cast<int>(d);
}

}  // namespace

// Input goes from read() through the decoder into scratch, then into the queue that wait() and
// read() serve. Output collects in obuf until flush().
struct TtyTerminal::Impl {
  int in = 0, out = 1;
  termios saved{};
  bool raw = false;
  bool has_winch = false;
  Decoder decoder;
  std::vector<Event> scratch;
  std::deque<Event> queue;
  // Meaningful only while the decoder is holding an ESC.
  Clock::time_point hold_until{};
  std::string obuf;

  void take(std::vector<Event>& evs) {
    for (Event& e : evs) queue.push_back(std::move(e));
    evs.clear();
  }

  // One poll for input (and SIGWINCH) of at most timeout_ms, then whatever
  // arrived goes through the decoder. A lone ESC held past its time-out is
  // resolved first.
  error::Result<void> pump(int timeout_ms) {
    if (decoder.holding()) {
      if (Clock::now() >= hold_until) {
        decoder.expire(scratch);
        take(scratch);
        return {};
      }
      // Wakes in time to resolve the held ESC even when the caller would wait longer.
      timeout_ms = std::min(timeout_ms, ms_until(hold_until));
    }
    pollfd fds[2] = {{in, POLLIN, 0}, {g_winch[0], POLLIN, 0}};
    const nfds_t nfds = has_winch && g_winch[0] >= 0 ? 2 : 1;
    const int r = ::poll(fds, nfds, timeout_ms);
    if (r < 0) {
      // An interrupted poll is an empty round; the callers loop and check their own deadlines.
      if (errno == EINTR) return {};
      return tarn::err(sys_err(errno));
    }
    if (nfds == 2 && (fds[1].revents & POLLIN)) {
      char drain[64];
      // However many wake-ups are waiting, they become one Resize with the current size.
      while (::read(g_winch[0], drain, sizeof drain) > 0) {
      }
      auto s = size();
      if (!s) return tarn::err(std::move(s).error());
      queue.push_back(Resize{s->cols, s->rows});
    }
    if (fds[0].revents & POLLNVAL) return tarn::err(sys_err(EBADF));
    // Hang-ups and errors are read as well: input still buffered is delivered first, then read()
    // reports the end or the cause.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      const ssize_t n = ::read(in, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) return {};
        return tarn::err(sys_err(errno));
      }
      if (n == 0) return tarn::err(sys_err(EIO));  // the terminal went away
      decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)), scratch);
      take(scratch);
      // An ESC may be the key itself or the start of a sequence whose rest is still on its way, so
      // the wait restarts after each read.
      if (decoder.holding()) hold_until = Clock::now() + ESC_TIMEOUT;
    }
    return {};
  }

  error::Result<Size> size() {
    winsize ws{};
    // Falls back to the input descriptor, which still knows the size when output is redirected.
    if (::ioctl(out, TIOCGWINSZ, &ws) != 0 && ::ioctl(in, TIOCGWINSZ, &ws) != 0)
      return tarn::err(sys_err(errno));
    return Size{ws.ws_col, ws.ws_row};
  }

  error::Result<void> send(std::string_view s) {
    if (const int e = detail::write_all(out, s, -1); e != 0) return tarn::err(sys_err(e));
    return {};
  }
};

TtyTerminal::TtyTerminal(int in_fd, int out_fd) : impl_(std::make_unique<Impl>()) {
  impl_->in = in_fd;
  impl_->out = out_fd;
  winch_acquire();
  impl_->has_winch = g_winch[0] >= 0;
}

TtyTerminal::~TtyTerminal() {
  if (impl_->raw) (void)disable_raw();
  if (impl_->has_winch) winch_release();
}

error::Result<void> TtyTerminal::enable_raw() {
  Impl& m = *impl_;
  // A second call would save the raw settings as the originals and lose the real ones.
  if (m.raw) return {};
  if (::tcgetattr(m.in, &m.saved) != 0) return tarn::err(sys_err(errno));
  termios t = m.saved;
  // cfmakeraw, but spelled out: no signals from keys, so Ctrl+C is a key.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  // Without output processing a newline no longer returns to the first column.
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  // With VMIN 1 and VTIME 0, read() returns as soon as one byte is there.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(m.in, TCSANOW, &t) != 0) return tarn::err(sys_err(errno));
  m.raw = true;
  detail::arm(m.in, m.out, m.saved);
  return {};
}

error::Result<void> TtyTerminal::disable_raw() {
  Impl& m = *impl_;
  if (!m.raw) return {};
  detail::disarm();
  // Cleared before the call that can fail, so the destructor does not try again.
  m.raw = false;
  if (::tcsetattr(m.in, TCSANOW, &m.saved) != 0) return tarn::err(sys_err(errno));
  return {};
}

error::Result<bool> TtyTerminal::supports_keyboard_enhancement() {
  Impl& m = *impl_;
  // The flags query, then primary device attributes, which every terminal
  // answers: an answer to the second without one to the first means no.
  if (auto r = write("\x1b[?u\x1b[c"); !r) return tarn::err(std::move(r).error());
  if (auto r = flush(); !r) return tarn::err(std::move(r).error());
  const auto deadline = Clock::now() + QUERY_TIMEOUT;
  bool flags = false;
  // Events queued before the query cannot be answers to it, so the scan starts after them.
  std::size_t seen = m.queue.size();
  for (;;) {
    // Answers are taken out of the queue; keys typed meanwhile stay.
    for (std::size_t i = seen; i < m.queue.size();) {
      if (std::holds_alternative<KeyboardFlags>(m.queue[i])) {
        flags = true;
      } else if (std::holds_alternative<DeviceAttributes>(m.queue[i])) {
        m.queue.erase(m.queue.begin() + static_cast<std::ptrdiff_t>(i));
        // The signal restore is told before the caller can push the flags, so no push goes
        // unnoticed by it.
        detail::set_keyboard_pushed(flags);
        return flags;
      } else {
        ++i;
        continue;
      }
      // Erasing moves the next event to index i, so i stays where it is.
      m.queue.erase(m.queue.begin() + static_cast<std::ptrdiff_t>(i));
    }
    seen = m.queue.size();
    // Silence until the deadline means no support and is not an error.
    if (Clock::now() >= deadline) return false;
    if (auto r = m.pump(ms_until(deadline)); !r) return tarn::err(std::move(r).error());
  }
}

error::Result<void> TtyTerminal::write(std::string_view bytes) {
  impl_->obuf.append(bytes);
  return {};
}

// The buffer is emptied even after a failure, so those bytes are not sent again by a later flush.
error::Result<void> TtyTerminal::flush() {
  auto r = impl_->send(impl_->obuf);
  impl_->obuf.clear();
  return r;
}

error::Result<bool> TtyTerminal::wait(std::chrono::milliseconds timeout) {
  Impl& m = *impl_;
  const auto deadline = Clock::now() + timeout;
  // Ensures one poll even with a zero time-out, when the deadline has passed by the first check.
  bool polled = false;
  for (;;) {
    if (!m.queue.empty()) return true;
    // An ESC whose hold has run out gets one more pump() past the deadline, which turns it into an
    // event.
    const bool expired = m.decoder.holding() && Clock::now() >= m.hold_until;
    if (polled && !expired && Clock::now() >= deadline) return false;
    if (auto r = m.pump(ms_until(deadline)); !r) return tarn::err(std::move(r).error());
    polled = true;
  }
}

error::Result<Event> TtyTerminal::read() {
  Impl& m = *impl_;
  while (m.queue.empty()) {
    // The second limits a single poll, not the call: the loop runs until there is an event or an
    // error.
    if (auto r = m.pump(1000); !r) return tarn::err(std::move(r).error());
  }
  Event e = std::move(m.queue.front());
  m.queue.pop_front();
  return e;
}

error::Result<Size> TtyTerminal::size() { return impl_->size(); }

}  // namespace gfx::tui::term
