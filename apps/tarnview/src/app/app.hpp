#pragma once
// The application object: all client state (the connection, every loaded
// data set, the file browser, the forms, toasts, theme and page) and the
// App interface the UI runtime drives frame by frame. update reacts to one
// message, tick applies the monitor's results and refreshes, view builds the
// screen.
//
// TarnviewApp: UI thread only. Monitor requests run on the client's worker
// threads, which report back only through events_tx; tick takes the events
// without waiting.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gfx/font.hpp>
#include <gfx/input.hpp>
#include <ui/app.hpp>
#include <ui/element/element.hpp>
#include <ui/runtime/theme.hpp>
#include <ui-components/stats.hpp>
#include <ui-components/titlebar.hpp>
#include <ui-components/toast.hpp>

#include "api/api.hpp"
#include "api/events.hpp"
#include "app/msg.hpp"
#include "state/files.hpp"
#include "state/loadable.hpp"
#include "state/login.hpp"
#include "state/types/form.hpp"
#include "state/types/records.hpp"

namespace app {

using state::Loadable;
using ToastKind = ui_components::toast::ToastKind;

// The operation the confirm bar asks about.
struct PendingConfirm {
  std::uint64_t ino = 0;
  EntryAction action;
  std::string question;

  bool operator==(const PendingConfirm&) const = default;
};

// Whether the new application object connects to the saved active account.
// Start-up skips it when the command line or the environment names a
// monitor, so the saved one never sends results into the other's screens.
enum class SavedAccount : std::uint8_t { Connect, Skip };

// Seconds between refreshes of the page shown.
inline constexpr float REFRESH_SECONDS = 5.0f;
// Seconds a search query rests before it is sent.
inline constexpr float SEARCH_DEBOUNCE_SECONDS = 0.25f;
// Entries per activity page.
inline constexpr std::uint64_t ACTIVITY_PAGE_SIZE = 50;

class TarnviewApp : public ui::app::App<Msg> {
 public:
  api::EventSender events_tx;
  api::EventReceiver events_rx;
  std::optional<api::Api> api;
  std::optional<state::LoginForm> login;
  std::optional<Loadable<state::types::Stats>> stats;
  std::optional<Loadable<state::types::Transfers>> transfers;
  std::optional<Loadable<state::types::ActivityPage>> overview_activity;
  std::optional<Loadable<state::types::ActivityPage>> jobs_activity;
  std::uint64_t activity_page = 1;
  std::optional<Loadable<std::vector<state::types::Job>>> jobs;
  std::optional<state::types::Job> audit_job;
  std::optional<state::types::Job> repair_job;
  std::vector<std::string> jobs_in_flight;
  std::optional<Loadable<state::types::RemoteConfig>> remote_config;
  state::types::ConfigForm config_form;
  state::files::BrowserState browser;
  std::optional<PendingConfirm> pending_confirm;
  ui_components::toast::Toasts toasts;
  ui_components::titlebar::TitleBar title_bar;
  ui_components::stats::Stats perf_stats;
  std::optional<gfx::font::FontId> ui_font;
  float now = 0;
  float last_refresh = 0;
  bool light = true;
  bool show_stats = false;
  bool shortcuts_open = false;
  Page page = Page::Overview;
  std::int8_t page_dir = 0;

  // The start-up state: the UI font registered, and either connected to the
  // saved active account or showing the login form.
  explicit TarnviewApp(bool light, SavedAccount saved = SavedAccount::Connect);

  // The empty state: a new event queue, no connection, nothing loaded.
  static TarnviewApp disconnected();

  // Installs a connection to `address` (with the password, if any) in place
  // of any other and drops the login form.
  void connect(std::string_view address, std::optional<std::string_view> password);
  // Installs `api` and starts the first requests.
  void set_api(api::Api api);
  // Refetches what the page shown shows.
  void refresh_now();
  // Makes sure the path starts at the root and fetches the open folder.
  void fetch_current_dir();
  // Starts the monitor operation behind `action` on the entry `ino`.
  void run_entry_action(EntryAction action, std::uint64_t ino);
  // Applies one monitor result.
  void apply_event(api::ApiEvent event);

  // ---- the App interface ----
  bool update(Msg msg) override;
  bool tick(float time) override;
  ui::element::Element<Msg> view(const ui::runtime::Theme& theme, float width, float height) override;
  bool light_theme() override { return light; }
  std::vector<gfx::input::WindowCmd> take_window_cmds() override;

 private:
  TarnviewApp(api::EventSender tx, api::EventReceiver rx);

  // The requests of the data sets: each marks a never-requested set as
  // loading, so that a page entry does not ask for it a second time.
  // Without a connection they do nothing.
  void request_stats();
  void request_transfers();
  void request_activity(std::uint64_t page);
  void request_jobs();
  void request_config();
  void request_children(std::uint64_t ino);
  // What the overview shows: statistics, transfers, activity page 1, and
  // the settings while they were never requested.
  void request_overview();

  void toast(ToastKind kind, std::string_view text) { toasts.push(kind, text); }

  // update, by area.
  void set_page(Page p);
  void submit_login();
  void update_finder(ui_components::finder::FinderMsg msg);
  void select_step(bool down);
  void open_selected(const state::types::Entry* entry);
  void go_up();
  void open_crumb(std::uint64_t ino);
  // The action on the entry (none: nothing to act on), after the confirm
  // bar when the action asks first.
  void run_selected(EntryAction action, const state::types::Entry* e);
  void submit_dialog();
  void cut_selected();
  void paste();
  void show_format();
  void upload_dropped(const std::string& path);
  void change_activity_page(std::uint64_t page);
  void start_job(const char* kind);
  void save_config();

  // tick's steps.
  void debounce_search();
  void drain_events();
};

// The confirmation texts of the messages and events, kept in one place.
namespace texts {
// "uploading {} over HTTPS..." for an https:// monitor, "over HTTP" for any other.
std::string uploading_over(std::string_view name, std::string_view base_url);
// "uploaded {} ({:.1} MB) — syncs to Drive shortly", the size in decimal megabytes.
std::string uploaded(std::string_view name, std::uint64_t bytes);
}  // namespace texts

}  // namespace app
