// The terminal's clipboard: set by an OSC 52 sequence written through the
// output of the running terminal backend. Terminals do not answer a read
// that programs can rely on, so reading is refused.
#include <mutex>

#include <tarn/base64.hpp>

#include "clipboard/terminal.hpp"

namespace gfx::clipboard {

namespace detail {
namespace {

// The output of the innermost scope, and a number that changes with every
// scope, so that a handle notices the terminal it was opened on is gone.
std::mutex g_mutex;
tui::term::Output* g_out = nullptr;
unsigned long long g_generation = 0;
unsigned long long g_next_generation = 1;

class TerminalClipboard final : public Clipboard {
 public:
  explicit TerminalClipboard(unsigned long long generation) : generation_(generation) {}

  error::Result<std::string> get_text() override {
    return tarn::err(error::Error::Terminal(
        "the terminal's clipboard cannot be read; paste with the terminal's own paste"));
  }

  error::Result<void> set_text(std::string_view text) override {
    const std::lock_guard lock(g_mutex);
    if (!g_out || g_generation != generation_) {
      return tarn::err(error::Error::Terminal("the terminal backend is no longer running"));
    }
    if (auto r = g_out->write(osc52(text)); !r) return r;
    return g_out->flush();
  }

 private:
  unsigned long long generation_;
};

}  // namespace

TerminalScope::TerminalScope(tui::term::Output& out) {
  const std::lock_guard lock(g_mutex);
  outer_ = g_out;
  outer_generation_ = g_generation;
  g_out = &out;
  g_generation = g_next_generation++;
}

TerminalScope::~TerminalScope() {
  const std::lock_guard lock(g_mutex);
  g_out = outer_;
  g_generation = outer_generation_;
}

std::unique_ptr<Clipboard> open_terminal() {
  const std::lock_guard lock(g_mutex);
  if (!g_out) return nullptr;
  return std::make_unique<TerminalClipboard>(g_generation);
}

}  // namespace detail

std::string osc52(std::string_view text) { return "\x1b]52;c;" + tarn::base64(text) + "\x07"; }

error::Result<std::unique_ptr<Clipboard>> open() {
  if (auto t = detail::open_terminal()) return t;
  return detail::open_sdl();
}

}  // namespace gfx::clipboard
