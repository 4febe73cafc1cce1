// One routing call: its start (the active layer, the focus before, the
// scrolled set emptied), the raw key handler that may take a key first, the
// event's own steps, and the focus messages that end it.
#include <ui/runtime/route.hpp>

#include "runtime/route_call.hpp"

namespace ui::runtime {

namespace route {

std::uint32_t active_layer(const RegionList& regions) {
  std::uint32_t layer = 0;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const RegionBase& r = regions[i];
    if (!r.ignore_layers) layer = std::max(layer, r.layer);
  }
  return layer;
}

}  // namespace route

namespace {

bool is_key_event(const InputEvent& e) {
  return e.get<InputEvent::Char>() || e.get<InputEvent::Key>() || e.get<InputEvent::Paste>();
}

// Blur of the old focus, then focus of the new, after everything else.
void focus_messages(route::Call& call, const std::optional<Key>& before) {
  const std::optional<Key>& now = call.core.focused;
  if (now == before) return;
  if (before) {
    if (const auto i = call.first_with(*before)) call.regions.send(*i, Handler::Blur);
  }
  if (now) {
    if (const auto i = call.first_with(*now)) call.regions.send(*i, Handler::Focus);
  }
}

void dispatch(route::Call& call, const InputEvent& event) {
  if (const auto* e = event.get<InputEvent::Char>()) {
    keys::on_char(call, *e);
  } else if (const auto* e = event.get<InputEvent::Key>()) {
    keys::on_key(call, *e);
  } else if (const auto* e = event.get<InputEvent::Paste>()) {
    call.core.paste(e->text, call.regions, call.layer, call.edited);
  } else if (const auto* e = event.get<InputEvent::ReplaceText>()) {
    keys::on_replace_text(call, *e);
  } else if (const auto* e = event.get<InputEvent::PointerDown>()) {
    pointer::on_down(call, e->pos);
  } else if (const auto* e = event.get<InputEvent::PointerMove>()) {
    pointer::on_move(call, e->pos);
  } else if (const auto* e = event.get<InputEvent::PointerUp>()) {
    pointer::on_up(call, e->pos);
  } else if (const auto* e = event.get<InputEvent::RightClick>()) {
    pointer::on_right_click(call, e->pos);
  } else if (const auto* e = event.get<InputEvent::Wheel>()) {
    pointer_scroll::on_wheel(call, e->pos, e->delta);
  } else if (const auto* e = event.get<InputEvent::FileDrop>()) {
    pointer::on_file_drop(call, e->path);
  }
}

}  // namespace

void UiCore::route_into(const InputEvent& event, Regions& regions, std::span<const FocusEntry> focus_order) {
  route::Call call(*this, regions, focus_order);
  scrolled.clear();
  const std::optional<Key> before = focused;

  // Escape drops the screen selection even when a handler takes the key.
  if (const auto* k = event.get<InputEvent::Key>(); k && k->code == gfx::input::KeyCode::Escape) {
    screen_selection.reset();
  }
  bool taken = false;
  if (is_key_event(event)) {
    if (const auto f = call.focused(); f && regions.has(*f, Handler::Key)) {
      taken = regions.raw_key(*f, event);
    }
  }
  if (!taken) dispatch(call, event);
  focus_messages(call, before);
}

}  // namespace ui::runtime
