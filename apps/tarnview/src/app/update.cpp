// The reaction to one message: state changes, monitor requests and toasts.
// Requests only start here; their results come back through tick.
#include <algorithm>
#include <type_traits>
#include <utility>

#include <tarn/text.hpp>
#include <nlohmann/json.hpp>
#include <tarn/overloaded.hpp>

#include "app/app.hpp"

namespace app {

using tarn::Overloaded;

// Takes the message by value so that the handlers can move its texts out. Returns true when the
// application should close, which only Quit and the title bar can cause.
bool TarnviewApp::update(Msg msg) {
  using M = Msg;
  bool quit = false;
  // The listing's entry with this inode; without one, the selected entry.
  auto row = [&](std::optional<std::uint64_t> ino) -> const state::types::Entry* {
    if (!ino) return browser.selected_entry();
    const auto* listing = browser.listing();
    if (!listing) return nullptr;
    auto it = std::find_if(listing->begin(), listing->end(), [&](const auto& e) { return e.ino == *ino; });
    // The pointer leads into the listing and holds only until that listing is replaced or its path
    // grows.
    return it == listing->end() ? nullptr : &*it;
  };
  std::visit(
      Overloaded{
          [&](M::SetPage& m) { set_page(m.page); },
          [&](M::ToggleTheme&) { light = !light; },
          [&](M::Refresh&) { refresh_now(); },
          [&](M::Quit&) { quit = true; },
          [&](M::TitleBar& m) { quit = title_bar.update(m.msg); },
          [&](M::Toast& m) { toasts.update(m.msg); },
          [&](M::Confirm& m) {
            // Either answer takes the question down, and it is emptied before the action runs, so
            // a repeated Yes finds nothing to run.
            std::optional<PendingConfirm> p = std::exchange(pending_confirm, std::nullopt);
            if (p && m.msg == ui_components::confirm::ConfirmMsg::Yes) run_entry_action(p->action, p->ino);
          },
          [&](M::ToggleShortcuts&) { shortcuts_open = !shortcuts_open; },
          [&](M::LoginUrl& m) {
            if (login) login->url = std::move(m.text);
          },
          [&](M::LoginPassword& m) {
            if (login) login->password = std::move(m.text);
          },
          [&](M::LoginSubmit&) { submit_login(); },
          [&](M::SelectUp&) { select_step(false); },
          [&](M::SelectDown&) { select_step(true); },
          [&](M::OpenSelected&) { open_selected(browser.selected_entry()); },
          [&](M::GoUp&) { go_up(); },
          [&](M::OpenEntry& m) {
            if (const auto* e = row(m.ino)) open_selected(e);
          },
          [&](M::OpenCrumb& m) { open_crumb(m.ino); },
          [&](M::OpenFinder&) {
            browser.finder.query.clear();
            browser.finder.selected = 0;
            browser.finder.open = true;
          },
          [&](M::Finder& m) { update_finder(std::move(m.msg)); },
          [&](M::RunEntryAction& m) { run_selected(m.action, row(m.ino)); },
          [&](M::NewFolder&) { browser.dialog.emplace(state::files::FileDialog::NewFolder{}); },
          [&](M::RenameSelected& m) {
            // The dialog keeps its own name and inode, so a refreshed listing or a moved selection
            // does not change what is renamed.
            if (const auto* e = row(m.ino))
              browser.dialog.emplace(state::files::FileDialog::Rename{e->name, e->ino});
          },
          [&](M::FilesDialogInput& m) {
            if (browser.dialog) browser.dialog->set_name(std::move(m.text));
          },
          [&](M::DialogSubmit&) { submit_dialog(); },
          [&](M::DialogCancel&) { browser.dialog.reset(); },
          [&](M::Cut&) { cut_selected(); },
          [&](M::Paste&) { paste(); },
          [&](M::ShowFormat&) { show_format(); },
          [&](M::FileDropped& m) { upload_dropped(m.path); },
          [&](M::RetryActivity& m) {
            // The ActionDone that answers "retry" or "dismiss" also reloads the transfers, the
            // jobs and the activity page.
            if (api) api->entry_action("retry", m.ino);
          },
          [&](M::DismissActivity& m) {
            if (api) api->entry_action("dismiss", m.ino);
          },
          [&](M::ActivityPrev&) {
            // Pages count from 1, so page 2 is the lowest one with a page before it.
            if (activity_page >= 2) change_activity_page(activity_page - 1);
          },
          [&](M::ActivityNext&) {
            // Stays 1 while no page is loaded, so Next does nothing until the page asked for last
            // has arrived.
            std::uint64_t last = 1;
            if (jobs_activity)
              if (const auto* p = jobs_activity->loaded())
                last = std::max<std::uint64_t>(1, (p->total + ACTIVITY_PAGE_SIZE - 1) / ACTIVITY_PAGE_SIZE);
            if (activity_page < last) change_activity_page(activity_page + 1);
          },
          [&](M::StartAudit&) { start_job("audit"); },
          [&](M::StartRepair&) { start_job("repair"); },
          [&](M::StartRescan&) { start_job("rescan"); },
          [&](M::ConfigInput& m) {
            if (std::string* field = config_form.field(m.index)) {
              *field = std::move(m.text);
              // While this is set, ConfigLoaded leaves the fields alone, so the regular refresh
              // cannot overwrite what is being typed. A successful save clears it.
              config_form.edited = true;
            }
          },
          [&](M::ConfigSave&) { save_config(); },
          [&](M::ConfigReset&) {
            // Goes back to the monitor's last received values without asking again; before the
            // first load there is nothing to go back to.
            if (config_form.loaded) config_form = state::types::ConfigForm::from_config(*config_form.loaded);
          },
          [&](M::ListingViewport& m) { browser.viewport = state::files::ListingViewport{m.top, m.height}; },
      },
      msg.v);
  return quit;
}

void TarnviewApp::set_page(Page p) {
  // Compared before page is overwritten: Files (1) to Jobs (2) gives 1, the way back -1, the same
  // page 0.
  page_dir = p < page ? -1 : p > page ? 1 : 0;
  page = p;
  if (!api) return;
  switch (p) {
    case Page::Overview:
      request_overview();
      break;
    case Page::Files:
      // A path already open is kept, so coming back to the page returns to the same folder.
      if (browser.path.empty()) fetch_current_dir();
      break;
    case Page::Jobs:
      // Only what was never filled is requested here; a failed load counts as filled and is left
      // to the regular refresh. The Audit page shares jobs.
      if (!jobs) request_jobs();
      if (!jobs_activity) request_activity(activity_page);
      break;
    case Page::Audit:
      if (!jobs) request_jobs();
      break;
    case Page::Config:
      if (!remote_config) request_config();
      break;
  }
}

void TarnviewApp::submit_login() {
  // One attempt at a time; after an error the status is no longer connecting and a new submit goes
  // through.
  if (!login || login->status.is_connecting()) return;
  if (tarn::text::trim(login->url).empty()) {
    login->status = state::LoginStatus::Error{"server URL is required"};
    return;
  }
  login->status = state::LoginStatus::Connecting{};
  // Static, as no api exists before the login. LoginDone then either sets up the api and closes
  // the form or puts the error into its status.
  api::Api::login(events_tx, login->url, login->password);
}

void TarnviewApp::change_activity_page(std::uint64_t p) {
  // Set before the request, because ActivityLoaded fills the list only when its page number equals
  // this one; a late answer for the page just left is thus ignored.
  activity_page = p;
  jobs_activity.emplace(Loadable<state::types::ActivityPage>::Loading{});
  request_activity(p);
}

void TarnviewApp::start_job(const char* kind) {
  // A kind enters the list when JobStarted reports success and leaves it when a poll finds the job
  // no longer running, so a refused start can be tried again.
  if (std::find(jobs_in_flight.begin(), jobs_in_flight.end(), kind) != jobs_in_flight.end()) return;
  if (api) api->start_job(kind);
}

void TarnviewApp::save_config() {
  if (config_form.saving) return;
  // Built here as a check: input that does not convert puts its error on the form and nothing is
  // sent.
  auto body = config_form.to_body();
  if (!body) {
    config_form.save_error = std::move(body).error();
    return;
  }
  config_form.saving = true;
  config_form.save_error.reset();
  if (api) api->save_config(config_form);
}

}  // namespace app
