// Once a frame: toasts and the statistics line advance, a rested search
// query is sent, the page shown is refreshed every five seconds, and the
// monitor's results are applied in the order they arrived. Results for a
// folder, query or activity page no longer shown are dropped.
#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <gfx/window/boot.hpp>
#include <tarn/overloaded.hpp>
#include <tarn/text.hpp>

#include "app/app.hpp"

namespace app {

namespace st = state::types;

namespace {

// Listings from this many entries on are dropped away from the UI thread.
constexpr std::size_t LARGE_LISTING = 4096;

// Drops a listing of the open folder that a newer one replaced. Freeing tens of
// thousands of entries and then giving the heap's freed pages back to the
// system takes tens of milliseconds, more than a frame has; without giving
// them back, the terminal would keep them for good. A large listing
// therefore goes to a thread of its own, which owns nothing else, does both
// and ends; nothing waits for it.
void drop_listing(state::Loadable<std::vector<st::Entry>> old) {
  const auto* entries = old.loaded();
  if (!entries || entries->size() < LARGE_LISTING) return;
  try {
    std::thread([old = std::move(old)]() mutable {
      old = state::Loadable<std::vector<st::Entry>>::Loading{};
      gfx::window::boot::release_freed_memory();
    }).detach();
  } catch (const std::system_error&) {
    // No thread: it is dropped here, and the pages stay with the heap.
  }
}

}  // namespace

bool TarnviewApp::tick(float time) {
  now = time;
  toasts.tick(now);
  perf_stats.frame();
  debounce_search();
  if (api && now - last_refresh >= REFRESH_SECONDS) {
    refresh_now();
    const std::vector<std::string> kinds = jobs_in_flight;
    for (const std::string& kind : kinds) api->poll_job(kind);
  }
  drain_events();
  return false;
}

void TarnviewApp::debounce_search() {
  if (!browser.finder.open || !browser.query_changed_at || now - *browser.query_changed_at < SEARCH_DEBOUNCE_SECONDS)
    return;
  browser.query_changed_at.reset();
  browser.last_query = std::string(tarn::text::trim(browser.finder.query));
  browser.search.reset();
  if (browser.last_query.empty()) return;
  browser.search.emplace(Loadable<std::vector<st::SearchHit>>::Loading{});
  if (api) api->search(browser.last_query);
}

void TarnviewApp::drain_events() {
  // Only what is waiting now: events that arrive meanwhile wait for the next
  // frame, so a busy queue cannot hold a frame back.
  const std::size_t waiting = events_rx.size();
  for (std::size_t i = 0; i < waiting; ++i) {
    std::optional<api::ApiEvent> ev = events_rx.try_recv();
    if (!ev) break;
    apply_event(std::move(*ev));
  }
}

void TarnviewApp::apply_event(api::ApiEvent event) {
  using E = api::ApiEvent;
  std::visit(
      tarn::Overloaded{
          [&](E::LoginDone& e) {
            if (e.result) {
              const api::accounts::Account& account = *e.result;
              std::optional<std::string_view> password;
              if (!account.password.empty()) password = account.password;
              set_api(api::Api(account.url, password, events_tx));
              login.reset();
              page = Page::Overview;
              toast(ToastKind::Success, fmt::format("connected to {}", account.url));
            } else if (login) {
              login->status = state::LoginStatus::Error{std::move(e.result).error()};
            }
          },
          [&](E::StatsLoaded& e) {
            if (!e.result) toast(ToastKind::Error, e.result.error());
            stats = Loadable<st::Stats>::of(std::move(e.result));
          },
          [&](E::TransfersLoaded& e) { transfers = Loadable<st::Transfers>::of(std::move(e.result)); },
          [&](E::ActivityLoaded& e) {
            auto page_state = Loadable<st::ActivityPage>::of(std::move(e.result));
            if (e.page == 1) overview_activity = page_state;
            if (e.page == activity_page) jobs_activity = std::move(page_state);
          },
          [&](E::ChildrenLoaded& e) {
            if (browser.path.empty() || browser.path.back().ino != e.ino) return;
            auto& listing = browser.path.back().listing;
            drop_listing(std::exchange(listing, Loadable<std::vector<st::Entry>>::of(std::move(e.result))));
            const auto* entries = listing.loaded();
            if (!entries || entries->empty()) {
              browser.selected = 0;
            } else {
              browser.selected = std::min<std::uint64_t>(browser.selected, entries->size() - 1);
            }
          },
          [&](E::SearchDone& e) {
            if (!browser.finder.open || e.query != browser.last_query) return;
            browser.search = Loadable<std::vector<st::SearchHit>>::of(std::move(e.result));
          },
          [&](E::ConfigLoaded& e) {
            if (!e.result) {
              remote_config = Loadable<st::RemoteConfig>::Failed{std::move(e.result).error()};
              return;
            }
            const st::RemoteConfig& cfg = *e.result;
            if (config_form.edited) {
              config_form.loaded = cfg;  // the user's edits stay
            } else {
              config_form = st::ConfigForm::from_config(cfg);
            }
            remote_config = Loadable<st::RemoteConfig>::Loaded{cfg};
          },
          [&](E::ConfigSaved& e) {
            config_form.saving = false;
            if (!e.result) {
              config_form.save_error = e.result.error();
              toast(ToastKind::Error, e.result.error());
              return;
            }
            config_form.edited = false;
            std::string keys;
            for (const std::string& k : *e.result) {
              if (!keys.empty()) keys += ", ";
              keys += k;
            }
            toast(ToastKind::Success, "saved: " + keys);
            request_config();
          },
          [&](E::JobsLoaded& e) {
            if (e.result) {
              jobs = Loadable<std::vector<st::Job>>::Loaded{std::move(e.result->jobs)};
            } else {
              jobs = Loadable<std::vector<st::Job>>::Failed{std::move(e.result).error()};
            }
          },
          [&](E::JobPolled& e) {
            // A failed poll leaves the kind in flight; the next refresh asks again.
            if (!e.result) return;
            const st::Job& job = *e.result;
            if (e.id == "repair") repair_job = job;
            if (e.id == "audit") audit_job = job;
            if (job.status == st::JobStatus::Running) return;
            std::erase(jobs_in_flight, e.id);
            if (job.status == st::JobStatus::Failed) {
              toast(ToastKind::Error, fmt::format("{} failed: {}", e.id, job.error.value_or("?")));
            } else {
              toast(ToastKind::Success, fmt::format("{} finished", e.id));
            }
            request_jobs();
          },
          [&](E::FormatLoaded& e) {
            browser.format_panel =
                state::files::FormatPanel{e.ino, Loadable<st::StorageInfo>::of(std::move(e.result))};
          },
          [&](E::ActionDone& e) {
            browser.busy.erase(e.ino);
            if (!e.result) {
              toast(ToastKind::Error, fmt::format("{}: {}", e.action, e.result.error()));
              return;
            }
            toast(ToastKind::Success, *e.result);
            request_children(browser.current_ino());
            if (e.action == "retry" || e.action == "dismiss") {
              request_transfers();
              request_jobs();
              request_activity(activity_page);
            }
          },
          [&](E::JobStarted& e) {
            if (!e.result) {
              toast(ToastKind::Error, fmt::format("{}: {}", e.kind, e.result.error()));
              return;
            }
            if (std::find(jobs_in_flight.begin(), jobs_in_flight.end(), e.kind) == jobs_in_flight.end())
              jobs_in_flight.push_back(e.kind);
            toast(ToastKind::Info, fmt::format("{} started", e.kind));
            if (api) api->poll_job(e.kind);
          },
          [&](E::UploadDone& e) {
            if (!e.result) {
              toast(ToastKind::Error, e.result.error());
              return;
            }
            toast(ToastKind::Success, texts::uploaded(e.name, *e.result));
            request_children(browser.current_ino());
          },
      },
      event.value);
}

}  // namespace app
