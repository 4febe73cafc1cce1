#pragma once
// The screens of the application: the login card, the five pages, the
// header with its tabs and the overlays above them, and the small builders
// the pages share (panels, error states, the loading switch). Every builder
// only reads the application state and returns a fresh element tree; every
// change goes through the messages it attaches.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <ui/element/build.hpp>
#include <ui/runtime/theme.hpp>
#include <ui-components/shortcuts.hpp>
#include <ui-components/status.hpp>

#include "app/app.hpp"

namespace views {

using app::Msg;
using ui::runtime::Theme;
using El = ui::element::Element<Msg>;

// ---- shared pieces ----

// A retry control: the id of the clickable text and what it sends.
struct Retry {
  std::string_view id;
  Msg msg;
};

// A failed request: a cross, the title, the message and, when given, a
// clickable "retry".
El error_state(const Theme& theme, std::string_view title, std::string_view message,
               std::optional<Retry> retry);

// A titled card whose body fills its height.
El panel(const Theme& theme, std::string_view title, El body);

// The loading state while the data set is absent or loading, the error
// state with a retry when it failed, else the body for the record.
template <class T, class F>
El loadable(const Theme& theme, const std::optional<state::Loadable<T>>& set, std::string_view loading,
            F&& body) {
  if (!set || set->is_loading()) return ui_components::status::loading_state<Msg>(theme, loading);
  if (const std::string* error = set->failed())
    return error_state(theme, "Request failed", *error, Retry{"retry", Msg::Refresh{}});
  return std::forward<F>(body)(*set->loaded());
}

// An icon of SVG path data, 2 cells wide and 1 high.
El icon(std::string_view svg, ui::element::Color color);
// An activity entry's status: a check for "ok", a cross for "error", else
// an "i", in the success, danger or muted colour.
El activity_icon(std::string_view status, const Theme& theme);
// A single-line text one cell high.
ui::element::build::Text<Msg> line(std::string_view text, ui::element::Color color);
// A spacer that takes the room left in both directions.
El fill();
// "HH:MM:SS UTC" of the time of day of a Unix time.
std::string utc_time_of_day(std::uint64_t unix_seconds);
// The wall clock in whole seconds since the Unix epoch; 0 before it.
std::uint64_t wall_seconds();
// a - b, or 0 when b is later.
inline std::uint64_t seconds_between(std::uint64_t b, std::uint64_t a) { return a > b ? a - b : 0; }

// A paragraph of a list under its row's text: 3 cells in from the row's icon.
El indented(El paragraph);

// The element a header piece becomes so that pressing it drags the window.
El drag(El piece);

// ---- the root ----

// The keyboard shortcuts the overlay lists, by section.
std::span<const ui_components::shortcuts::ShortcutSection> shortcut_sections();

// The whole window for one frame: the login card, or the header, the page
// and the overlays above it.
El root_layers(const app::TarnviewApp& a, const Theme& theme, float width, float height);

namespace login {
El page(const state::LoginForm& form, const Theme& theme);
}

namespace config {
El page(const app::TarnviewApp& a, const Theme& theme);
El form(const Theme& theme, std::string_view label, std::string_view id, std::string_view text,
        std::uint8_t index, std::string_view placeholder);
}  // namespace config

namespace overview {
El page(const app::TarnviewApp& a, const Theme& theme, float width);
El transfers_body(const state::types::Transfers& t, const Theme& theme);
El activity_body(const state::types::ActivityPage& p, const Theme& theme);
}  // namespace overview

namespace files {
// The page's key bindings, in the order they are attached.
std::span<const std::pair<ui::element::KeyCombo, Msg>> key_table();
El page(const app::TarnviewApp& a, const Theme& theme, float width);
El listing(const app::TarnviewApp& a, std::vector<state::types::Entry> entries, const Theme& theme, float width);
}  // namespace files

namespace jobs {
El page(const app::TarnviewApp& a, const Theme& theme, float width);
El jobs_panel(const std::vector<state::types::Job>& jobs, bool narrow, const Theme& theme);
El pager(std::string_view id, std::string_view label, Msg msg, bool enabled, const Theme& theme);
El job_row(const state::types::Job& job, bool narrow, const Theme& theme);
El activity_rows(const app::TarnviewApp& a, const state::types::ActivityPage& p, bool narrow,
                 const Theme& theme);
// Pages of the activity log: at least 1, 50 entries each.
std::uint64_t page_count(const app::TarnviewApp& a);
}  // namespace jobs

namespace audit {
El page(const app::TarnviewApp& a, const Theme& theme, float width);
El job_status_line(std::string_view kind, const std::optional<state::types::Job>& job, bool in_flight,
                   const Theme& theme);
El report_card(const state::types::OptionalJson* result, const Theme& theme);
}  // namespace audit

}  // namespace views
