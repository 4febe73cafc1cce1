// The jobs page in the terminal: the jobs panel, the activity card with its
// pager, and retry and dismiss for failing uploads.
#include "view_support.hpp"

namespace {

using namespace view_test;

// The two screens sit on either side of the page's width breakpoint: wide is the layout expected
// at that width, so assertions compare against it instead of repeating each test per layout.
struct Size {
  std::uint32_t cols, rows;
  bool wide;
};
constexpr Size SIZES[] = {{100, 30, true}, {70, 25, false}};

// Times are whole seconds since the epoch, which is why a start of 3725 is expected on screen as
// 01:02:05 UTC. A job still running passes nullopt for finished.
types::Job job(std::string id, types::JobStatus st, std::uint64_t started, std::optional<std::uint64_t> finished) {
  types::Job j;
  j.id = std::move(id);
  j.status = st;
  j.started_at = started;
  j.finished_at = finished;
  return j;
}

// Only the page is chosen here. Each test sets the jobs, activity or transfers it needs, and what
// it leaves alone should draw as still loading.
TarnviewApp jobs_app() {
  TarnviewApp a = bare_app();
  a.page = Page::Jobs;
  return a;
}

TEST(ViewJobs, JobsPanelStates) {
  for (Size s : SIZES) {
    struct Case {
      const char* name;
      std::optional<Loadable<std::vector<types::Job>>> jobs;
      std::vector<std::string> shown;
      std::vector<std::string> hidden;
    };
    // One job more than the panel lists: job-0 to job-9 must show and job-10 must not. Raising the
    // panel's limit means growing this list too.
    std::vector<types::Job> eleven;
    for (int i = 0; i < 11; ++i) eleven.push_back(job("job-" + std::to_string(i), types::JobStatus::Done, 0, 1));
    // Finishing before starting must read as 0s; an unsigned 400 - 500 would wrap round to a huge
    // duration.
    auto late = job("backwards", types::JobStatus::Done, 500, 400);
    // 3850 - 3725 gives the 125s expected below. The 50-character error is cut to 40 cells, 39
    // letters and the ellipsis, so a run of 40 letters must not appear.
    auto errored = job("broken", types::JobStatus::Failed, 3725, 3850);
    errored.error = std::string(50, 'x');
    const std::vector<Case> cases = {
        {"absent", std::nullopt, {"background jobs", "loading jobs"}, {}},
        {"loading", Loadable<std::vector<types::Job>>::Loading{}, {"loading jobs"}, {}},
        {"failed", Loadable<std::vector<types::Job>>::Failed{"refused"}, {"Request failed", "refused"}, {}},
        {"empty", Loadable<std::vector<types::Job>>::Loaded{{}},
         {"No background jobs", "Audit, repair and rescan jobs appear here."}, {}},
        {"eleven", Loadable<std::vector<types::Job>>::Loaded{eleven}, {"job-0", "job-9"}, {"job-10"}},
        {"times", Loadable<std::vector<types::Job>>::Loaded{{late, errored}},
         {"0s", "125s", "failed", std::string(39, 'x') + "…", "done"}, {std::string(40, 'x')}},
    };
    for (const Case& c : cases) {
      TarnviewApp a = jobs_app();
      a.jobs = c.jobs;
      // The height is fixed at 40 instead of s.rows to give the ten listed jobs room; on a short
      // screen a row could be absent merely because it fell below the edge.
      Screen sc(std::move(a), s.cols, 40);
      sc.show();
      SCOPED_TRACE(std::string(c.name) + "\n" + sc.dump());
      for (const auto& t : c.shown) EXPECT_TRUE(sc.has(t)) << t;
      for (const auto& t : c.hidden) EXPECT_FALSE(sc.has(t)) << t;
      if (std::string_view(c.name) == "times") {
        // Both layouts show the duration, but the start time beside it needs the wide one.
        EXPECT_EQ(sc.has("started 01:02:05 UTC · 125s"), s.wide);
      }
    }
  }
}

// With no finish time the age is counted up to the present, so the number differs on every run and
// only its ending can be checked.
TEST(ViewJobs, RunningJobShowsItsAge) {
  TarnviewApp a = jobs_app();
  a.jobs = Loadable<std::vector<types::Job>>::Loaded{{job("audit", types::JobStatus::Running, 1, std::nullopt)}};
  Screen sc(std::move(a));
  sc.show();
  SCOPED_TRACE(sc.dump());
  EXPECT_TRUE(sc.has("running"));
  EXPECT_TRUE(sc.has("s…"));
}

TEST(ViewJobs, Pager) {
  struct Case {
    std::optional<std::uint64_t> total;  // none: the activity is loading
    std::uint64_t page;
    std::string text;
    bool prev, next;
  };
  // Pages hold 50 entries, rounded up and never fewer than one: 50 gives 1 page, 51 gives 2, 160
  // gives 4. While the activity loads the count is 1 but the requested page is kept, hence "page 3
  // / 1", where prev still works and next does not.
  const Case cases[] = {
      {0, 1, "page 1 / 1", false, false},   {50, 1, "page 1 / 1", false, false},
      {51, 1, "page 1 / 2", false, true},   {51, 2, "page 2 / 2", true, false},
      {160, 2, "page 2 / 4", true, true},   {std::nullopt, 3, "page 3 / 1", true, false},
  };
  for (const Case& c : cases) {
    TarnviewApp a = jobs_app();
    a.activity_page = c.page;
    if (c.total) {
      // The page carries a total but no rows, so the pager has to work from the total alone.
      types::ActivityPage p;
      p.total = *c.total;
      a.jobs_activity = Loadable<types::ActivityPage>::Loaded{p};
    } else {
      a.jobs_activity = Loadable<types::ActivityPage>::Loading{};
    }
    Screen sc(std::move(a));
    sc.show();
    SCOPED_TRACE(c.text + "\n" + sc.dump());
    EXPECT_TRUE(sc.has(c.text));
    EXPECT_TRUE(sc.has("‹ prev"));
    EXPECT_TRUE(sc.has("next ›"));
    // A disabled button keeps its text but registers no region under its id, so it can't be
    // clicked. That is why the clicks below are routed only when the button is enabled.
    EXPECT_EQ(sc.rect_of(id("prev")).has_value(), c.prev);
    EXPECT_EQ(sc.rect_of(id("next")).has_value(), c.next);
    if (c.prev) {
      EXPECT_EQ(sc.route_click(id("prev")), std::vector<Msg>{Msg::ActivityPrev{}});
    }
    if (c.next) {
      EXPECT_EQ(sc.route_click(id("next")), std::vector<Msg>{Msg::ActivityNext{}});
    }
    // The theme must follow the app's own light setting, or the colour comparison would use the
    // wrong palette.
    const auto& theme = ui::runtime::Theme::for_light(sc.app().light);
    if (!c.prev) {
      EXPECT_TRUE(same(sc.color_of("‹ prev"), theme.surface_alt));
    }
  }
}

TEST(ViewJobs, ActivityRows) {
  types::ActivityPage p;
  auto entry = [](std::uint64_t ino, std::string name, std::string path, std::string status) {
    types::ActivityEntry e;
    e.ino = ino;
    e.name = std::move(name);
    e.path = std::move(path);
    e.status = std::move(status);
    e.action = "upload";
    e.size = 2048;
    e.timestamp = "2026-12-16T10:00:00Z";
    return e;
  };
  // An empty path makes the row fall back to the name as its label.
  p.data.push_back(entry(7, "failing.bin", "", "error"));
  p.data.back().error_message = std::string(120, 'm');
  // The path has 40 characters, too long for either layout. The label limits include the ellipsis:
  // 33 characters of path plus it when wide, 21 plus it when narrow.
  p.data.push_back(entry(8, "fine.bin", "/docs/a-rather-long-folder-name/fine.bin", "ok"));
  p.data.push_back(entry(9, "odd.bin", "", "Error"));
  p.total = 3;
  for (Size s : SIZES) {
    // An error status alone brings no buttons. Retry and dismiss also need the loaded transfers to
    // list the same inode as failing, as for 7 and not for 8.
    for (bool transfers_loaded : {true, false}) {
      TarnviewApp a = jobs_app();
      a.jobs_activity = Loadable<types::ActivityPage>::Loaded{p};
      if (transfers_loaded) {
        types::Transfers t;
        t.pending.push_back({7, "failing.bin", 10, true});
        t.pending.push_back({8, "fine.bin", 10, false});
        a.transfers = Loadable<types::Transfers>::Loaded{t};
      }
      Screen sc(std::move(a), s.cols, 40);
      sc.show();
      SCOPED_TRACE(sc.dump());
      EXPECT_TRUE(sc.has("failing.bin"));
      EXPECT_EQ(sc.has("2026-12-16T10:00:00Z"), s.wide);
      EXPECT_EQ(sc.has("2.0 KB"), s.wide);
      // Wide labels keep 34 characters, narrow ones 22.
      EXPECT_TRUE(sc.has(s.wide ? "/docs/a-rather-long-folder-name/f…" : "/docs/a-rather-long-f…"));
      EXPECT_EQ(sc.rect_of(id("retry", std::uint64_t{7})).has_value(), transfers_loaded);
      EXPECT_EQ(sc.rect_of(id("dismiss", std::uint64_t{7})).has_value(), transfers_loaded);
      EXPECT_FALSE(sc.rect_of(id("retry", std::uint64_t{8})));
      if (transfers_loaded) {
        EXPECT_EQ(sc.route_click(id("retry", std::uint64_t{7})), std::vector<Msg>{Msg::RetryActivity{7}});
        EXPECT_EQ(sc.route_click(id("dismiss", std::uint64_t{7})), std::vector<Msg>{Msg::DismissActivity{7}});
      }
      // The error message on its own line, indented by 3 cells.
      const int r = sc.row_of("mmmm");
      // Stop here if the message wasn't drawn, since the row and column comparisons that follow
      // would have no meaning.
      ASSERT_GE(r, 0);
      EXPECT_GT(r, sc.row_of("failing.bin"));
      // (the icon takes 2 cells and the gap 1, so the text lines up with the label)
      EXPECT_EQ(sc.col_of("mmmm"), sc.col_of("failing.bin"));
    }
  }
}

// Covers the activity card when loaded but empty, when failed, and when never set. Unlike the
// tests above it uses the real screen heights, so the messages must also fit below the jobs panel
// in 25 rows.
TEST(ViewJobs, ActivityStates) {
  for (Size s : SIZES) {
    TarnviewApp a = jobs_app();
    a.jobs_activity = Loadable<types::ActivityPage>::Loaded{{}};
    Screen sc(std::move(a), s.cols, s.rows);
    sc.show();
    EXPECT_TRUE(sc.has("No activity")) << sc.dump();
    EXPECT_TRUE(sc.has("Sync events appear here.")) << sc.dump();
    TarnviewApp b = jobs_app();
    b.jobs_activity = Loadable<types::ActivityPage>::Failed{"gone"};
    Screen sb(std::move(b), s.cols, s.rows);
    sb.show();
    EXPECT_TRUE(sb.has("gone")) << sb.dump();
    // Nothing is assigned to jobs_activity: an activity not yet requested must look the same as
    // one that is loading.
    TarnviewApp c = jobs_app();
    Screen scc(std::move(c), s.cols, s.rows);
    scc.show();
    EXPECT_TRUE(scc.has("loading activity")) << scc.dump();
  }
}

}  // namespace
