// The application object's life: creation, installing a connection, the
// first requests and the refresh of the page shown.
#include "app/app.hpp"

#include <utility>

#include <fmt/format.h>
#include <ui-components/fonts.hpp>

namespace app {

namespace {

// "https://" at the start of an address, in any letter case.
bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  // Keeps url[i] in range below.
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

// Fills only a set that was never requested. One that already holds data keeps it, so a refresh
// does not blank the page while the reply is on its way.
template <class T>
void mark_loading(std::optional<Loadable<T>>& set) {
  if (!set) set.emplace(typename Loadable<T>::Loading{});
}

// Asks for a data set, which counts as requested from then on.
template <class T>
void ask(const std::optional<api::Api>& api, std::optional<Loadable<T>>& set, void (api::Api::*fetch)() const) {
  // Without a connection the set stays empty, so it still counts as never requested once one is
  // installed.
  if (!api) return;
  mark_loading(set);
  ((*api).*fetch)();
}

}  // namespace

namespace texts {

std::string uploading_over(std::string_view name, std::string_view base_url) {
  return fmt::format("uploading {} over {}...", name, is_https(base_url) ? "HTTPS" : "HTTP");
}

// Decimal megabytes: 2500000 bytes read as "2.5 MB".
std::string uploaded(std::string_view name, std::uint64_t bytes) {
  return fmt::format("uploaded {} ({:.1f} MB) — syncs to Drive shortly", name, static_cast<double>(bytes) / 1e6);
}

}  // namespace texts

TarnviewApp::TarnviewApp(api::EventSender tx, api::EventReceiver rx)
    : events_tx(std::move(tx)), events_rx(std::move(rx)) {}

TarnviewApp TarnviewApp::disconnected() {
  auto [tx, rx] = api::event_queue();
  return TarnviewApp(std::move(tx), std::move(rx));
}

// Delegates to the empty state first, because connect_active needs the sender of an existing
// queue. Without a usable saved account the login form is shown.
TarnviewApp::TarnviewApp(bool light_palette, SavedAccount saved) : TarnviewApp(disconnected()) {
  light = light_palette;
  show_stats = true;
  ui_font = ui_components::fonts::ui_font();
  std::optional<api::Api> active;
  if (saved == SavedAccount::Connect) active = api::Api::connect_active(events_tx);
  if (active) {
    set_api(std::move(*active));
  } else {
    login.emplace();
  }
}

void TarnviewApp::connect(std::string_view address, std::optional<std::string_view> password) {
  // Built before the form is dropped, so address and password may point into the form's own text.
  api::Api a(address, password, events_tx);
  login.reset();
  set_api(std::move(a));
}

// The connection goes in first, as the requests below do nothing without one. Setting last_refresh
// counts them as a refresh.
void TarnviewApp::set_api(api::Api a) {
  api.emplace(std::move(a));
  last_refresh = now;
  request_overview();
  fetch_current_dir();
}

void TarnviewApp::fetch_current_dir() {
  if (!api) return;
  // From here on the path has at least the root, which back() below relies on.
  if (browser.path.empty()) {
    // Built in place: moving a listing in made GCC warn, wrongly, of
    // variant storage read uninitialised.
    state::files::DirNode& root = browser.path.emplace_back();
    root.name = "root";
    root.ino = state::files::ROOT_INO;
  }
  api->fetch_children(browser.path.back().ino);
}

// The time is noted even without a connection.
void TarnviewApp::refresh_now() {
  last_refresh = now;
  if (!api) return;
  switch (page) {
    case Page::Overview:
      request_overview();
      break;
    case Page::Files:
      if (browser.finder.open) {
        // An open finder shows search results instead of a folder, so the last query is repeated;
        // with no query yet there is nothing to fetch.
        if (!browser.last_query.empty()) api->search(browser.last_query);
      } else {
        request_children(browser.current_ino());
      }
      break;
    // Both pages draw on the same job list and activity page.
    case Page::Jobs:
    case Page::Audit:
      request_jobs();
      request_activity(activity_page);
      break;
    case Page::Config:
      request_config();
      break;
  }
}

void TarnviewApp::request_stats() { ask(api, stats, &api::Api::fetch_stats); }

void TarnviewApp::request_transfers() { ask(api, transfers, &api::Api::fetch_transfers); }

// One reply can serve two screens: while activity_page is 1, asking for page 1 marks both sets.
// Page 3 with activity_page 3 marks only jobs_activity.
void TarnviewApp::request_activity(std::uint64_t p) {
  if (!api) return;
  if (p == 1) mark_loading(overview_activity);
  if (p == activity_page) mark_loading(jobs_activity);
  api->fetch_activity(p);
}

void TarnviewApp::request_jobs() { ask(api, jobs, &api::Api::fetch_jobs); }

void TarnviewApp::request_config() { ask(api, remote_config, &api::Api::fetch_config); }

void TarnviewApp::request_overview() {
  request_stats();
  request_transfers();
  request_activity(1);
  // Fetched once here, since request_config marks the set; later overview refreshes skip it.
  if (!remote_config) request_config();
}

void TarnviewApp::request_children(std::uint64_t ino) {
  if (api) api->fetch_children(ino);
}

// Leaves an empty list behind, so a command is handed over once.
std::vector<gfx::input::WindowCmd> TarnviewApp::take_window_cmds() { return std::exchange(title_bar.cmds, {}); }

}  // namespace app
