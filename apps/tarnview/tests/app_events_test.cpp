// The tick: monitor results applied in arrival order, stale ones dropped,
// follow-up requests, toasts, and the refresh of the page shown every 5 s.
#include "api/testing.hpp"
#include "app_support.hpp"

namespace {

using namespace app_test;
using api::ApiEvent;
using app::Page;
using state::types::Entry;
using V = std::vector<std::string>;

// Adds two ways to feed in a result: arrive() for checks of the app's state, and requests_after()
// for checks of which requests the result sets off.
class Events : public Connected {
 protected:
  // Puts a result on the queue as a worker would, and applies it.
  void arrive(ApiEvent ev) {
    a().events_tx.send(std::move(ev));
    // Ticking with the app's present time keeps its clock still, so what follows comes from the
    // event and not from time passing.
    a().tick(a().now);
  }
  std::vector<std::string> requests_after(ApiEvent ev) {
    // The log is emptied first so that only requests caused by this event are returned, and
    // settle() runs before the log is read so that they have been made by then.
    monitor.clear();
    arrive(std::move(ev));
    settle(a());
    return seen(monitor);
  }
};

// The result depends on n alone, so a second call with the same n gives an equal list to compare
// with. The inode numbers start at 100, clear of the small folder numbers used in the tests.
std::vector<Entry> entries(std::size_t n) {
  std::vector<Entry> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].ino = 100 + i;
    out[i].name = "e" + std::to_string(i);
  }
  return out;
}

TEST_F(Events, TickNeverQuits) {
  // The steps from 1 to 6 and from 6 to 100 are each at least the 5 s refresh period, so ticks
  // that start a refresh are covered as well.
  for (float t : {0.0f, 1.0f, 6.0f, 100.0f}) EXPECT_FALSE(a().tick(t));
  settle(a());
}

// A result that arrives while the queue is being drained waits for the next
// frame. Refused threads make the follow-up request's failure arrive at once,
// from the draining thread itself.
TEST_F(Events, ResultsArrivingDuringADrainWait) {
  api::testing::refuse_threads(true);
  arrive(ApiEvent::ActionDone{"pin", 7, std::string("pin ok")});
  api::testing::refuse_threads(false);
  EXPECT_EQ(last_toast(a()), "pin ok");
  // The pin's success asks for the folder again, and with threads refused that request fails
  // inside the tick. Its failure is the one event left here, and the next tick applies it.
  EXPECT_EQ(a().events_rx.size(), 1u);
  EXPECT_NE(a().browser.listing(), nullptr);  // the failed refetch is not applied yet
  a().tick(a().now);
  EXPECT_EQ(a().events_rx.size(), 0u);
  ASSERT_NE(a().browser.path.back().listing.failed(), nullptr);
  EXPECT_EQ(*a().browser.path.back().listing.failed(), "failed to spawn thread");
}

TEST_F(Events, AListingForAFolderLeftIsDropped) {
  // A copy, not a reference, because the listing it is compared with later could be replaced in
  // place.
  const std::vector<Entry> root = *a().browser.listing();
  select("Documents");
  send(Msg::OpenSelected{});
  send(Msg::GoUp{});
  // A value other than 0 shows that the late listing of the folder just left does not touch the
  // selection either.
  a().browser.selected = 3;
  settle(a());
  ASSERT_EQ(a().browser.path.size(), 1u);
  EXPECT_EQ(*a().browser.listing(), root);
  EXPECT_EQ(a().browser.selected, 3u);
  // The open folder is 1, so a listing for folder 2 must change nothing, even when it comes
  // straight from the queue.
  arrive(ApiEvent::ChildrenLoaded{2, entries(1)});
  EXPECT_EQ(*a().browser.listing(), root);
}

TEST_F(Events, ListingsKeepTheSelectionInside) {
  // Selection 5 with two entries is pulled back to the last index, 1. A longer listing does not
  // bring the old value back, and an empty one gives 0.
  a().browser.selected = 5;
  arrive(ApiEvent::ChildrenLoaded{1, entries(2)});
  EXPECT_EQ(a().browser.selected, 1u);
  arrive(ApiEvent::ChildrenLoaded{1, entries(4)});
  EXPECT_EQ(a().browser.selected, 1u);
  arrive(ApiEvent::ChildrenLoaded{1, entries(0)});
  EXPECT_EQ(a().browser.selected, 0u);
  // Moved off 0 first, so that the reset made by a failed listing can be seen.
  a().browser.selected = 1;
  arrive(ApiEvent::ChildrenLoaded{1, tarn::err(std::string("boom"))});
  EXPECT_EQ(a().browser.selected, 0u);
  EXPECT_EQ(*a().browser.path.back().listing.failed(), "boom");
}

// Each listing of the open folder replaces the one shown, small or large
// (a large one left behind is dropped on a thread of its own).
TEST_F(Events, RefreshedListingsReplaceTheShownOne) {
  for (std::size_t n : {std::size_t{3}, std::size_t{5000}}) {
    arrive(ApiEvent::ChildrenLoaded{1, entries(n)});
    arrive(ApiEvent::ChildrenLoaded{1, entries(n)});
    EXPECT_EQ(*a().browser.listing(), entries(n)) << n;
    std::vector<Entry> renamed = entries(n);
    // Only the last entry differs from the listing shown, so a comparison that stopped early or
    // looked only at the size would miss the change.
    renamed.back().name = "renamed";
    arrive(ApiEvent::ChildrenLoaded{1, renamed});
    EXPECT_EQ(*a().browser.listing(), renamed) << n;
    arrive(ApiEvent::ChildrenLoaded{1, tarn::err(std::string("boom"))});
    EXPECT_EQ(*a().browser.path.back().listing.failed(), "boom");
  }
}

TEST_F(Events, SearchResultsOnlyForTheLastQueryWhileOpen) {
  std::vector<state::types::SearchHit> hits(1);
  hits[0].name = "x";
  // A search result counts only while the finder is open and its query equals last_query; the test
  // breaks one condition at a time.
  a().browser.finder.open = true;
  a().browser.last_query = "abc";
  arrive(ApiEvent::SearchDone{"ab", hits});  // the user kept typing
  EXPECT_FALSE(a().browser.search.has_value());
  arrive(ApiEvent::SearchDone{"abc", hits});
  ASSERT_TRUE(a().browser.search && a().browser.search->loaded());
  EXPECT_EQ(*a().browser.search->loaded(), hits);
  a().browser.finder.open = false;
  arrive(ApiEvent::SearchDone{"abc", tarn::err(std::string("late"))});
  // With the finder closed, the late failure is dropped although its query matches, and the hits
  // found before stay.
  EXPECT_NE(a().browser.search->loaded(), nullptr);
}

TEST_F(Events, ActivityPagesGoWhereTheyAreShown) {
  state::types::ActivityPage p;
  p.total = 7;
  a().activity_page = 1;
  // Both views are emptied so that whatever they hold afterwards must come from this one event.
  a().overview_activity.reset();
  a().jobs_activity.reset();
  arrive(ApiEvent::ActivityLoaded{1, p});
  ASSERT_TRUE(a().overview_activity && a().jobs_activity);
  EXPECT_EQ(a().overview_activity->loaded()->total, 7u);
  EXPECT_EQ(a().jobs_activity->loaded()->total, 7u);

  // The overview takes page 1 only, while the jobs view takes the page it is on. At page 2, a
  // result for page 3 goes nowhere, page 2 reaches the jobs view alone, and page 1, here a
  // failure, reaches the overview alone.
  a().activity_page = 2;
  p.total = 8;
  arrive(ApiEvent::ActivityLoaded{3, p});
  EXPECT_EQ(a().overview_activity->loaded()->total, 7u);
  EXPECT_EQ(a().jobs_activity->loaded()->total, 7u);
  arrive(ApiEvent::ActivityLoaded{2, p});
  EXPECT_EQ(a().overview_activity->loaded()->total, 7u);
  EXPECT_EQ(a().jobs_activity->loaded()->total, 8u);
  arrive(ApiEvent::ActivityLoaded{1, tarn::err(std::string("x"))});
  EXPECT_EQ(*a().overview_activity->failed(), "x");
  EXPECT_EQ(a().jobs_activity->loaded()->total, 8u);
}

TEST_F(Events, SettingsWhileTheFormIsEdited) {
  state::types::RemoteConfig cfg = *a().remote_config->loaded();
  // One typed text marks the whole form as edited. Settings that arrive now update form.loaded and
  // remote_config but none of the texts, so cache_max still reads 20 although 40 has come in. The
  // reset then copies the newer settings, 77 and 40, into the texts.
  send(Msg::ConfigInput{"99", 0});
  cfg.remote_sync_interval_secs = 77;
  cfg.cache_max_gb = 40;
  arrive(ApiEvent::ConfigLoaded{cfg});
  EXPECT_EQ(a().config_form.remote_sync, "99");
  EXPECT_EQ(a().config_form.cache_max, "20");
  EXPECT_TRUE(a().config_form.edited);
  EXPECT_EQ(a().config_form.loaded, cfg);
  EXPECT_EQ(*a().remote_config->loaded(), cfg);
  send(Msg::ConfigReset{});
  EXPECT_EQ(a().config_form.remote_sync, "77");
  EXPECT_EQ(a().config_form.cache_max, "40");

  // Not edited: the texts follow the settings.
  cfg.local_sync_interval_secs = 3;
  arrive(ApiEvent::ConfigLoaded{cfg});
  EXPECT_EQ(a().config_form.local_sync, "3");
  // A failed load replaces the stored settings with the error but leaves the form's texts alone.
  arrive(ApiEvent::ConfigLoaded{tarn::err(std::string("down"))});
  EXPECT_EQ(*a().remote_config->failed(), "down");
  EXPECT_EQ(a().config_form.local_sync, "3");
}

TEST_F(Events, SavedSettings) {
  a().config_form.saving = true;
  EXPECT_EQ(requests_after(ApiEvent::ConfigSaved{std::vector<std::string>{}}), V{"GET /api/config"});
  EXPECT_FALSE(a().config_form.saving);
  EXPECT_EQ(toast_texts(a()).back(), "saved: ");

  a().config_form.saving = true;
  a().config_form.edited = true;
  // A refused save ends the saving state but keeps the edited mark, so the user's texts are not
  // overwritten by the next load. It sets off no request, unlike a successful save, which fetches
  // the settings again.
  EXPECT_EQ(requests_after(ApiEvent::ConfigSaved{tarn::err(std::string("cache target exceeds cache max"))}), V{});
  EXPECT_FALSE(a().config_form.saving);
  EXPECT_TRUE(a().config_form.edited);
  EXPECT_EQ(a().config_form.save_error, "cache target exceeds cache max");
  EXPECT_EQ(last_toast(a()), "cache target exceeds cache max");
}

TEST_F(Events, JobPolls) {
  state::types::Job job;
  job.id = "audit";
  job.status = state::types::JobStatus::Running;
  a().jobs_in_flight = {"audit", "repair"};
  const std::size_t toasts = a().toasts.toasts.size();
  // A job still running is stored and stays in flight, with no toast and no request.
  EXPECT_EQ(requests_after(ApiEvent::JobPolled{"audit", job}), V{});
  EXPECT_EQ(a().audit_job, job);
  EXPECT_EQ(a().toasts.toasts.size(), toasts);
  EXPECT_EQ(a().jobs_in_flight, (V{"audit", "repair"}));

  // A failed poll says nothing about the job itself, so the job stays in flight to be polled
  // again, and no toast appears.
  EXPECT_EQ(requests_after(ApiEvent::JobPolled{"repair", tarn::err(std::string("down"))}), V{});
  EXPECT_EQ(a().jobs_in_flight, (V{"audit", "repair"}));
  EXPECT_EQ(a().toasts.toasts.size(), toasts);

  job.status = state::types::JobStatus::Done;
  // Done and Failed both end the polling: the id leaves jobs_in_flight, a toast tells the result,
  // and the job list is fetched again.
  EXPECT_EQ(requests_after(ApiEvent::JobPolled{"audit", job}), V{"GET /api/jobs"});
  EXPECT_EQ(last_toast(a()), "audit finished");
  EXPECT_EQ(a().jobs_in_flight, V{"repair"});

  job.id = "repair";
  job.status = state::types::JobStatus::Failed;
  EXPECT_EQ(requests_after(ApiEvent::JobPolled{"repair", job}), V{"GET /api/jobs"});
  // The job carries no error text yet, so the toast shows a question mark in its place.
  EXPECT_EQ(last_toast(a()), "repair failed: ?");
  EXPECT_EQ(a().repair_job, job);
  job.error = "disk full";
  a().jobs_in_flight = {"rescan"};
  job.id = "rescan";
  arrive(ApiEvent::JobPolled{"rescan", job});
  EXPECT_EQ(last_toast(a()), "rescan failed: disk full");
  EXPECT_TRUE(a().jobs_in_flight.empty());
  EXPECT_EQ(a().repair_job->id, "repair");  // a rescan is not kept
  settle(a());
}

TEST_F(Events, StartedJobs) {
  EXPECT_EQ(requests_after(ApiEvent::JobStarted{"audit", tarn::err(std::string("HTTP 409: busy"))}), V{});
  EXPECT_EQ(last_toast(a()), "audit: HTTP 409: busy");
  EXPECT_TRUE(a().jobs_in_flight.empty());
  monitor.clear();
  arrive(ApiEvent::JobStarted{"audit", api::Outcome<void>()});
  EXPECT_EQ(last_toast(a()), "audit started");
  arrive(ApiEvent::JobStarted{"audit", api::Outcome<void>()});  // listed once
  EXPECT_EQ(a().jobs_in_flight, V{"audit"});
  // Each start polls; the stand-in's audit has already finished.
  settle(a());
  // Two starts make two polls. Each finds the audit done and fetches the job list, the second one
  // too, although the id has left jobs_in_flight by then. That makes four requests in all.
  EXPECT_EQ(seen(monitor), sorted({"GET /api/jobs?id=audit", "GET /api/jobs?id=audit", "GET /api/jobs", "GET /api/jobs"}));
  EXPECT_TRUE(a().jobs_in_flight.empty());
}

TEST_F(Events, ActionResults) {
  a().browser.busy = {7, 8};
  // Success or failure, the result frees its own inode from busy and no other. Only a success
  // fetches the open folder again.
  EXPECT_EQ(requests_after(ApiEvent::ActionDone{"pin", 7, tarn::err(std::string("HTTP 500: boom"))}), V{});
  EXPECT_EQ(last_toast(a()), "pin: HTTP 500: boom");
  EXPECT_EQ(a().browser.busy, (std::set<std::uint64_t>{8}));
  EXPECT_EQ(requests_after(ApiEvent::ActionDone{"unpin", 8, std::string("unpin ok")}), V{"GET /api/children?ino=1"});
  EXPECT_TRUE(a().browser.busy.empty());
}

TEST_F(Events, Uploads) {
  EXPECT_EQ(requests_after(ApiEvent::UploadDone{"a.bin", std::uint64_t{1234567}}), V{"GET /api/children?ino=1"});
  EXPECT_EQ(last_toast(a()), "uploaded a.bin (1.2 MB) — syncs to Drive shortly");
  // The error is shown as it is, without the name put in front, unlike the messages of failed jobs
  // and actions.
  EXPECT_EQ(requests_after(ApiEvent::UploadDone{"a.bin", tarn::err(std::string("a.bin already exists in this folder"))}),
            V{});
  EXPECT_EQ(last_toast(a()), "a.bin already exists in this folder");
}

TEST_F(Events, StatsFailuresToastOthersDoNot) {
  const std::size_t toasts = a().toasts.toasts.size();
  arrive(ApiEvent::TransfersLoaded{tarn::err(std::string("t down"))});
  arrive(ApiEvent::JobsLoaded{tarn::err(std::string("j down"))});
  arrive(ApiEvent::FormatLoaded{42, tarn::err(std::string("f down"))});
  // These failures are kept where their results would have gone and raise no toast; the stats
  // failure below does both.
  EXPECT_EQ(a().toasts.toasts.size(), toasts);
  EXPECT_EQ(*a().transfers->failed(), "t down");
  EXPECT_EQ(*a().jobs->failed(), "j down");
  ASSERT_TRUE(a().browser.format_panel.has_value());
  EXPECT_EQ(a().browser.format_panel->ino, 42u);  // whatever the panel showed
  arrive(ApiEvent::StatsLoaded{tarn::err(std::string("s down"))});
  EXPECT_EQ(last_toast(a()), "s down");
  EXPECT_EQ(*a().stats->failed(), "s down");
}

// Every 5 s the page shown is fetched again, and the jobs in flight polled.
TEST_F(Events, PeriodicRefreshPerPage) {
  struct Case {
    Page page;
    bool finder_open;
    std::string query;
    V requests;
  };
  // With the finder open, the Files page repeats the search in place of the folder listing, and
  // with no query it asks for nothing.
  const std::vector<Case> cases = {
      {Page::Overview, false, "", sorted({"GET /api/stats", "GET /api/transfers", "GET /api/activity?page=1&limit=50"})},
      {Page::Files, false, "", V{"GET /api/children?ino=1"}},
      {Page::Files, true, "", V{}},
      {Page::Files, true, "track-1", V{"GET /api/search?q=track-1&limit=50"}},
      {Page::Jobs, false, "", sorted({"GET /api/jobs", "GET /api/activity?page=1&limit=50"})},
      {Page::Audit, false, "", sorted({"GET /api/jobs", "GET /api/activity?page=1&limit=50"})},
      {Page::Config, false, "", V{"GET /api/config"}},
  };
  float t = 10;
  for (const Case& c : cases) {
    a().page = c.page;
    a().browser.finder.open = c.finder_open;
    a().browser.last_query = c.query;
    a().tick(t);
    // Set by hand so that the period is counted from t whether or not the tick above refreshed. In
    // the second case it does: t is 20 and the last refresh was at 15. Those requests are settled
    // and cleared before anything is checked.
    a().last_refresh = t;
    settle(a());
    monitor.clear();
    // The limit is tested from both sides: at 4.9 s nothing is fetched, at exactly 5.0 s the
    // refresh runs and last_refresh moves to that time.
    a().tick(t + 4.9f);
    settle(a());
    EXPECT_EQ(seen(monitor), V{}) << int(c.page);
    a().tick(t + 5.0f);
    EXPECT_EQ(a().last_refresh, t + 5.0f);
    settle(a());
    EXPECT_EQ(seen(monitor), c.requests) << int(c.page) << c.query;
    t += 10;
  }

  // Jobs in flight are polled with every refresh, also while polls fail.
  a().page = Page::Config;
  a().jobs_in_flight = {"rescan", "audit"};
  for (int round = 0; round < 2; ++round) {
    monitor.clear();
    t += 5;
    a().tick(t);
    settle(a());
    // The audit is done: it leaves, with a toast and a fresh job list.
    EXPECT_EQ(seen(monitor),
              sorted({"GET /api/config", "GET /api/jobs?id=rescan", "GET /api/jobs?id=audit", "GET /api/jobs"}));
    EXPECT_EQ(a().jobs_in_flight, (V{"rescan"})) << round;  // no rescan job: its poll fails
    // The audit is put back so that the second round starts like the first, while rescan shows
    // that a failed poll does not end the polling.
    a().jobs_in_flight = {"rescan", "audit"};
  }
}

TEST_F(Events, RefreshRestartsThePeriod) {
  a().page = Page::Config;
  a().tick(3.0f);
  // The refresh asked for at 3 s sets last_refresh to 3, so the next one is due at 8 s, not at 5
  // s.
  EXPECT_EQ(requests_of(Msg::Refresh{}), V{"GET /api/config"});
  EXPECT_EQ(a().last_refresh, 3.0f);
  a().tick(5.0f);
  settle(a());
  // The log has not been cleared since the manual refresh, so its single entry is that refresh's
  // own request.
  EXPECT_EQ(seen(monitor), V{"GET /api/config"});  // nothing new at 5 s
  monitor.clear();
  a().tick(8.0f);
  settle(a());
  EXPECT_EQ(seen(monitor), V{"GET /api/config"});
}

TEST(EventsLogin, LoginDoneInstallsTheConnection) {
  Home home;
  Monitor monitor;
  ASSERT_TRUE(monitor.ok()) << monitor.error();
  TarnviewApp a(false, app::SavedAccount::Skip);
  // Starting from another page makes the move to Overview after the login visible.
  a.page = Page::Jobs;
  a.login->status = state::LoginStatus::Connecting{};
  a.events_tx.send(ApiEvent::LoginDone{tarn::err(std::string("HTTP 401: invalid credentials"))});
  a.tick(0);
  ASSERT_TRUE(a.login.has_value());
  // A failed login is shown in the form itself, which stays open, and raises no toast.
  EXPECT_EQ(a.login->status, state::LoginStatus(state::LoginStatus::Error{"HTTP 401: invalid credentials"}));
  EXPECT_TRUE(a.toasts.toasts.empty());

  a.events_tx.send(ApiEvent::LoginDone{api::accounts::Account{monitor.url(), ""}});
  a.tick(0);
  // Success removes the login form, installs the api, goes to Overview and sends the first
  // requests. This connection has no auth, so none of those requests may carry an authorization
  // header.
  EXPECT_FALSE(a.login.has_value());
  ASSERT_TRUE(a.api.has_value());
  EXPECT_FALSE(a.api->auth().has_value());
  EXPECT_EQ(a.page, Page::Overview);
  EXPECT_EQ(last_toast(a), "connected to " + monitor.url());
  ASSERT_TRUE(pump(a, [&] { return first_results_in(a); }));
  EXPECT_EQ(seen(monitor), first_requests());
  for (const json& r : monitor.requests()) EXPECT_FALSE(r.at("headers").contains("authorization"));

  // Without a login form a failed login has nowhere to go.
  a.events_tx.send(ApiEvent::LoginDone{tarn::err(std::string("late"))});
  a.tick(0);
  EXPECT_FALSE(a.login.has_value());
}

}  // namespace
