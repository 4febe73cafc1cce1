// The clipboard handles of the UI: one for reading, one for writing, each
// lazily opened on the graphics library's clipboard behind its own lock.
#include <ui/clipboard.hpp>

#include <memory>
#include <mutex>

#include <gfx/clipboard.hpp>

namespace ui::clipboard {

namespace {

constexpr std::string_view POISONED = "clipboard poisoned";

// A handle and its lock. A holder that fails by an exception while holding
// the lock leaves the slot poisoned: what it was doing may be half done.
struct Slot {
  std::mutex mutex;
  bool poisoned = false;
  std::unique_ptr<gfx::clipboard::Clipboard> handle;
};

// Runs `op` on the slot's handle, opening one first when none is held and
// dropping it when the operation fails.
template <class T, class Op>
tarn::Result<T, std::string> with_handle(Slot& slot, Op&& op) {
  const std::lock_guard lock(slot.mutex);
  if (slot.poisoned) return tarn::err(std::string(POISONED));
  try {
    if (!slot.handle) {
      auto opened = gfx::clipboard::open();
      if (!opened) return tarn::err(opened.error().to_string());
      slot.handle = std::move(*opened);
    }
    auto r = op(*slot.handle);
    if (!r) {
      slot.handle.reset();
      return tarn::err(r.error().to_string());
    }
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*r);
    }
  } catch (...) {
    slot.poisoned = true;
    throw;
  }
}

}  // namespace

tarn::Result<std::string, std::string> get_text() {
  static Slot CLIPBOARD;
  return with_handle<std::string>(CLIPBOARD, [](gfx::clipboard::Clipboard& c) { return c.get_text(); });
}

tarn::Result<void, std::string> set_text(std::string_view text) {
  static Slot CLIPBOARD;
  return with_handle<void>(CLIPBOARD, [&](gfx::clipboard::Clipboard& c) { return c.set_text(text); });
}

}  // namespace ui::clipboard
