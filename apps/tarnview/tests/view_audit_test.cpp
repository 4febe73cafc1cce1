// The audit page in the terminal: the three checks and their busy states,
// the status lines of the last audit and repair, and the report.
#include <nlohmann/json.hpp>

#include "view_support.hpp"

namespace {

using namespace view_test;
using nlohmann::json;

struct Size {
  std::uint32_t cols, rows;
  bool wide;
};
// One width on each side of the 76-cell limit below which the buttons move to a wrapping row, so
// the busy states are checked in both layouts.
constexpr Size SIZES[] = {{100, 30, true}, {70, 25, false}};

// The fixed times make the status line predictable: 3725 seconds is 01:02:05, and finishing at
// 3767 gives a duration of 42 seconds. A running job gets no finish time.
types::Job job(std::string id, types::JobStatus st, std::optional<json> result = std::nullopt) {
  types::Job j;
  j.id = std::move(id);
  j.status = st;
  j.started_at = 3725;
  if (st != types::JobStatus::Running) j.finished_at = 3767;
  if (result) j.result.emplace(std::move(*result));
  return j;
}

TarnviewApp audit_app() {
  TarnviewApp a = bare_app();
  a.page = Page::Audit;
  return a;
}

// A check is busy either while its name is in `jobs_in_flight` or while its job is running, and
// this disables its own button only. A finished job enables the button again.
TEST(ViewAudit, ButtonsAndBusyFlags) {
  struct Case {
    const char* name;
    std::vector<std::string> in_flight;
    std::optional<types::Job> audit, repair;
    bool audit_on, repair_on, rescan_on;
  };
  const std::vector<Case> cases = {
      {"idle", {}, std::nullopt, std::nullopt, true, true, true},
      {"audit starting", {"audit"}, std::nullopt, std::nullopt, false, true, true},
      {"repair running", {}, std::nullopt, job("repair", types::JobStatus::Running), true, false, true},
      {"rescan in flight", {"rescan"}, std::nullopt, std::nullopt, true, true, false},
      {"audit done", {}, job("audit", types::JobStatus::Done), std::nullopt, true, true, true},
  };
  for (Size s : SIZES) {
    for (const Case& c : cases) {
      // Built anew for each case, because the screen takes the app over by move.
      TarnviewApp a = audit_app();
      a.jobs_in_flight = c.in_flight;
      a.audit_job = c.audit;
      a.repair_job = c.repair;
      Screen sc(std::move(a), s.cols, s.rows);
      sc.show();
      SCOPED_TRACE(std::string(c.name) + "\n" + sc.dump());
      for (std::string_view t : {"storage checks", "run audit", "audit + repair", "rescan drive"})
        EXPECT_TRUE(sc.has(t)) << t;
      // A disabled button is still drawn, as the label checks above require, but a click on it
      // yields no message. An enabled one yields exactly one.
      EXPECT_EQ(sc.route_click(id("run-audit")).size(), c.audit_on ? 1u : 0u);
      EXPECT_EQ(sc.route_click(id("run-repair")).size(), c.repair_on ? 1u : 0u);
      EXPECT_EQ(sc.route_click(id("run-rescan")).size(), c.rescan_on ? 1u : 0u);
      if (c.audit_on) {
        EXPECT_EQ(sc.route_click(id("run-audit")), std::vector<Msg>{Msg::StartAudit{}});
      }
      // The starting line belongs to the gap between sending the request and having a job to show.
      EXPECT_EQ(sc.has("audit: starting…"), std::string_view(c.name) == "audit starting");
    }
  }
}

TEST(ViewAudit, ButtonsWrapWhenNarrow) {
  // Below 76 cells the buttons sit in a wrapping row, which breaks when
  // they do not fit.
  Screen narrow(audit_app(), 40, 30);
  narrow.show();
  SCOPED_TRACE(narrow.dump());
  // Only the first and last buttons are compared. At 40 cells they must land on different rows,
  // wherever the middle one falls.
  EXPECT_LT(narrow.row_of("run audit"), narrow.row_of("rescan drive"));
  Screen wide(audit_app(), 100, 30);
  wide.show();
  EXPECT_EQ(wide.row_of("run audit"), wide.row_of("rescan drive"));
}

// Both jobs are set at once, one done and one failed, so the page must show a status for each.
TEST(ViewAudit, StatusLine) {
  TarnviewApp a = audit_app();
  a.audit_job = job("audit", types::JobStatus::Done);
  a.repair_job = job("repair", types::JobStatus::Failed);
  Screen sc(std::move(a));
  sc.show();
  SCOPED_TRACE(sc.dump());
  EXPECT_TRUE(sc.has("audit:"));
  // Start time and duration come from the fixed times in `job`. The clock is in UTC, so the
  // expected text does not depend on the machine's time zone.
  EXPECT_TRUE(sc.has("01:02:05 UTC · 42s"));
  EXPECT_TRUE(sc.has("failed"));
  // Kept as they are: a done job's badge is in the warning colour.
  const auto& theme = ui::runtime::Theme::for_light(sc.app().light);
  EXPECT_TRUE(same(sc.color_of("done"), theme.warning));
}

// The report comes from a finished job's result. A failed job's result is ignored even when it
// holds a healthy report, and an audit result is preferred when a repair has one as well.
TEST(ViewAudit, Reports) {
  struct Case {
    const char* name;
    std::optional<types::Job> audit, repair;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  // The empty list needs `json::array()`, since empty braces would not produce an array.
  const json healthy = {{"ok", true}, {"problems", json::array()}, {"checked", {{"drive_files", 120}}}};
  // A count of zero is still listed, as "0 orphan files removed". A count left out of `actions` is
  // not mentioned, which is why "stale rows" must be hidden.
  const json repaired = {{"ok", false}, {"actions", {{"fixed_cache_flags", 2}, {"orphans_removed", 0}}}};
  // The second and third problems lack members, and the third gives its severity as a number. Each
  // must still be drawn and counted, with "?" and "warning" as the fallback texts.
  const json problems = {
      {"ok", false},
      {"problems",
       {{{"severity", "error"}, {"kind", "missing"}, {"path", "/a/b"}, {"message", "not on Drive"}},
        {{"severity", "info"}, {"path", "/c"}},
        {{"kind", "odd"}, {"severity", 3}}}},
  };
  // A result that is not an object, such as the array of 1 and 2, must not break the page: it
  // reads as a report with no problems.
  const std::vector<Case> cases = {
      {"none", std::nullopt, std::nullopt, {"No report yet", "Run an audit to check Drive/DB/cache consistency."}, {}},
      {"failed job", job("audit", types::JobStatus::Failed, healthy), std::nullopt, {"No report yet"}, {"healthy"}},
      {"healthy", job("audit", types::JobStatus::Done, healthy), std::nullopt,
       {"healthy", "120 drive files checked"}, {"problems", "repairs applied"}},
      {"repaired", std::nullopt, job("repair", types::JobStatus::Done, repaired),
       {"0 problems", "2 cache flags fixed · 0 orphan files removed", "repairs applied — see the summary above"},
       {"stale rows"}},
      {"not an object", job("audit", types::JobStatus::Done, json::array({1, 2})), std::nullopt,
       {"0 problems", "repairs applied — see the summary above"}, {}},
      {"problems", job("audit", types::JobStatus::Done, problems), std::nullopt,
       {"3 problems", "missing", "/a/b", "not on Drive", "error", "info", "?", "warning", "odd"}, {}},
      {"audit wins", job("audit", types::JobStatus::Done, healthy), job("repair", types::JobStatus::Done, repaired),
       {"healthy"}, {"cache flags fixed"}},
  };
  for (const Case& c : cases) {
    TarnviewApp a = audit_app();
    a.audit_job = c.audit;
    a.repair_job = c.repair;
    // The extra height matters for the hidden texts, because a line pushed below the bottom edge
    // would count as absent and let the check pass wrongly.
    Screen sc(std::move(a), 100, 40);
    sc.show();
    SCOPED_TRACE(std::string(c.name) + "\n" + sc.dump());
    for (const auto& t : c.shown) EXPECT_TRUE(sc.has(t)) << t;
    for (const auto& t : c.hidden) EXPECT_FALSE(sc.has(t)) << t;
  }
}

}  // namespace
