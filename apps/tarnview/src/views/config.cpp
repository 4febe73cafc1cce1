// The settings page: the monitor's sync intervals and cache policy as five
// fields, with reset and save.
#include <fmt/format.h>
#include <ui-components/button.hpp>
#include <ui-components/status.hpp>

#include "state/types/display.hpp"
#include "views/views.hpp"

namespace views::config {

namespace b = ui::element::build;
using gfx::input::KeyCode;
using ui::element::Align;
using ui::element::KeyCombo;
using ui::element::Size;

namespace {

constexpr std::string_view DRIVE_ICON =
    "M22 12H2M5.45 5.11L2 12v6a2 2 0 002 2h16a2 2 0 002-2v-6l-3.45-6.89A2 2 0 0016.76 4H7.24a2 2 0 00-1.79 "
    "1.11zM6 16h.01M10 16h.01";

// Returns the open column with just its title in place, so that page can append the section's text
// and fields.
b::Container<Msg> section(const Theme& theme, std::string_view title) {
  auto col = b::column<Msg>().padding(0.5f, 2, 0.5f, 2).gap(0.5f).background(theme.surface).radius(theme.radius);
  col.child(b::text<Msg>(title).bold().height(Size::Fixed(1)));
  return col;
}

}  // namespace

// Builds one row with a label and a text input. index goes into the message sent on edits and
// tells the fields apart, so each call needs its own: page uses 0 to 4 in the order remote sync,
// local sync, cache target, cache max, evict buffer. text is the current content, and placeholder
// is just the hint for an empty input.
El form(const Theme& theme, std::string_view label, std::string_view id, std::string_view text,
        std::uint8_t index, std::string_view placeholder) {
  auto input = b::text_input<Msg>(text, Msg::config_input(index))
                   .width(Size::Fixed(14))
                   .placeholder(placeholder)
                   .key(KeyCombo::Key(KeyCode::Enter), Msg::ConfigSave{});
  input.id(id);
  return b::row<Msg>()
      .height(Size::Fixed(3))
      .gap(2)
      .align(Align::Center)
      .child(line(label, theme.muted).width(Size::Fixed(28)))
      .child(std::move(input));
}

El page(const app::TarnviewApp& a, const Theme& theme) {
  // A config that was never requested looks the same as one still loading.
  if (!a.remote_config || a.remote_config->is_loading())
    return ui_components::status::loading_state<Msg>(theme, "loading config");
  if (const std::string* error = a.remote_config->failed())
    return error_state(theme, "Config unavailable", *error, Retry{"retry-config", Msg::Refresh{}});
  // Dereferencing loaded() relies on the two returns above having ruled out the absent, loading
  // and failed states. Keep them ahead of this line.
  const state::types::RemoteConfig& loaded = *a.remote_config->loaded();
  // The inputs show the form's own text and not the loaded config, so what the user has typed
  // survives a rebuild of the page. Of the loaded values only cache_dir is displayed.
  const state::types::ConfigForm& f = a.config_form;

  auto sync = section(theme, "sync intervals");
  sync.child(b::paragraph<Msg>("How often Tarnwell polls Drive for changes, and how often it uploads local writes.")
                 .color(theme.muted));
  sync.child(form(theme, "remote sync interval (secs)", "cfg-remote", f.remote_sync, 0, "10"));
  sync.child(form(theme, "local sync interval (secs)", "cfg-local", f.local_sync, 1, "30"));

  // The usage comes from the separate stats request. Until that has loaded, or if it failed, the
  // page still draws and shows "?".
  std::string used = "?";
  if (a.stats) {
    if (const auto* s = a.stats->loaded()) used = state::types::human_bytes(s->cache_size_bytes);
  }
  auto cache = section(theme, "cache policy");
  cache.child(b::row<Msg>()
                  .gap(1)
                  .align(Align::Center)
                  .child(icon(DRIVE_ICON, theme.muted))
                  .child(b::paragraph<Msg>(fmt::format("cache dir: {} · currently using {}", loaded.cache_dir, used))
                             .color(theme.muted)));
  cache.child(form(theme, "cache target (GB)", "cfg-target", f.cache_target, 2, "10"));
  cache.child(form(theme, "cache max (GB)", "cfg-max", f.cache_max, 3, "20"));
  cache.child(form(theme, "evict buffer (GB)", "cfg-buffer", f.evict_buffer, 4, "5"));

  auto root = b::column<Msg>().width(Size::Fill(1)).height(Size::Fill(1)).gap(1);
  // Only the sections scroll. The error line and the buttons are siblings below the scroll view,
  // so they stay visible in a short window.
  root.child(b::scroll(b::column<Msg>().gap(1).child(std::move(sync)).child(std::move(cache)))
                 .id("config-scroll")
                 .height(Size::Fill(1)));
  if (f.save_error)
    root.child(b::paragraph<Msg>(*f.save_error).color(theme.danger).height(Size::Fixed(1)));

  // Both buttons hang on this one condition: there must be edits, and no save may be under way.
  // During a save edited may still be true, but reset is disabled too, so the form is not reset
  // from here in the middle of it.
  const bool can_save = f.edited && !f.saving;
  // Stays empty when saving is not possible, so the primary button gets no message to send. Its
  // label follows f.saving alone: an unedited form still reads "save".
  std::optional<Msg> save;
  if (can_save) save = Msg::ConfigSave{};
  auto reset = b::button<Msg>("reset", Msg::ConfigReset{}).disabled(!can_save);
  reset.id("cfg-reset");
  root.child(b::row<Msg>()
                 .height(Size::Fixed(2))
                 .gap(1)
                 .align(Align::Center)
                 .child(std::move(reset))
                 .child(fill())
                 .child(ui_components::button::primary_button<Msg>(theme, "cfg-save", f.saving ? "saving..." : "save",
                                                                   std::move(save))));
  return root;
}

}  // namespace views::config
