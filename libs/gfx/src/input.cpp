/*
 * Queues window commands in call order, silently dropping repeats and whatever comes once kMaxCmds
 * are held.
 */
#include <gfx/input.hpp>

#include <algorithm>

namespace gfx::input {

bool WindowCmd::same_as(const WindowCmd& o) const {
  if (tag != o.tag) return false;
  // Tags up to ToggleFullscreen match whatever their payloads, so the first one queued wins.
  return tag <= ToggleFullscreen || payload == o.payload;
}

void FrameCtx::window_cmd(std::uint8_t tag, std::uint8_t payload) {
  if (cmds.size() >= kMaxCmds) return;
  const WindowCmd cmd{tag, payload};
  if (std::any_of(cmds.begin(), cmds.end(), [&](const WindowCmd& c) { return c.same_as(cmd); })) {
    return;
  }
  cmds.push_back(cmd);
}

}  // namespace gfx::input
