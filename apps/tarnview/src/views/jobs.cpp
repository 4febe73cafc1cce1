// The jobs page: the monitor's background jobs, and one page of the
// activity log with paging and, for failing uploads, retry and dismiss.
#include <set>

#include <fmt/format.h>
#include <ui-components/badge.hpp>
#include <ui-components/status.hpp>

#include "state/types/display.hpp"
#include "views/icons.hpp"
#include "views/views.hpp"

namespace views::jobs {

namespace b = ui::element::build;
namespace status = ui_components::status;
using state::types::JobStatus;
using state::types::truncate;
using ui::element::Align;
using ui::element::Size;
using ui_components::badge::BadgeTone;

namespace {


// Upper limit on the rows jobs_panel builds. It takes jobs from the front of the list, so the
// order in which they arrive decides which ones are seen.
constexpr std::size_t JOBS_SHOWN = 10;

}  // namespace

// Rounds up by adding one less than the page size before dividing: with a page size of 50, 100
// entries give 149 / 50 = 2 and 101 give 150 / 50 = 3. An empty log would give 0 and is raised to
// 1. Data that is absent or not loaded also counts as one page, so the header can read "page 1 /
// 1" and "next" stays off on page 1.
std::uint64_t page_count(const app::TarnviewApp& a) {
  if (!a.jobs_activity) return 1;
  const auto* p = a.jobs_activity->loaded();
  if (!p) return 1;
  const std::uint64_t n = (p->total + app::ACTIVITY_PAGE_SIZE - 1) / app::ACTIVITY_PAGE_SIZE;
  return n < 1 ? 1 : n;
}

// A disabled link is returned early as dimmed text with neither click handler nor id, so it cannot
// send its message. The caller decides what enabled means from the current page and page_count.
El pager(std::string_view id, std::string_view label, Msg msg, bool enabled, const Theme& theme) {
  auto t = b::text<Msg>(label).height(Size::Fixed(1));
  if (!enabled) return std::move(t).color(theme.surface_alt);
  t.color(theme.accent).on_click(std::move(msg));
  t.id(id);
  return t;
}

El job_row(const state::types::Job& job, bool narrow, const Theme& theme) {
  // Whether the job has a finish time, not its status, picks the form. A job from second 100 to
  // 142 shows "42s"; without a finish time the wall clock stands in and an ellipsis is added, so
  // the number grows each time the row is rebuilt.
  std::string duration = job.finished_at ? fmt::format("{}s", seconds_between(job.started_at, *job.finished_at))
                                         : fmt::format("{}s…", seconds_between(job.started_at, wall_seconds()));
  // The running look is the default, and the branches below replace icon, colour, word and tone
  // together. A status other than Done or Failed therefore shows as running.
  std::string_view svg = icons::BUSY;
  ui::element::Color c = theme.accent;
  std::string_view word = "running";
  BadgeTone tone = BadgeTone::Info;
  if (job.status == JobStatus::Done) {
    svg = icons::CHECK;
    c = theme.success;
    word = "done";
    tone = BadgeTone::Success;
  } else if (job.status == JobStatus::Failed) {
    svg = icons::CROSS_CIRCLE;
    c = theme.danger;
    word = "failed";
    tone = BadgeTone::Danger;
  }
  auto row = b::row<Msg>()
                 .gap(1)
                 .align(Align::Center)
                 .child(icon(svg, c))
                 .child(b::text<Msg>(job.id).bold().height(Size::Fixed(1)))
                 .child(ui_components::badge::badge<Msg>(theme, word, tone))
                 .child(fill());
  if (narrow) {
    row.child(line(duration, theme.muted));
  } else {
    row.child(line(fmt::format("started {} · {}", utc_time_of_day(job.started_at), duration), theme.muted));
  }
  // The error is optional and goes last in the row, cut to 40 so that a long message does not
  // crowd out the other items.
  if (job.error) row.child(line(truncate(*job.error, 40), theme.danger));
  return row;
}

El jobs_panel(const std::vector<state::types::Job>& jobs, bool narrow, const Theme& theme) {
  if (jobs.empty())
    return status::empty_state<Msg>(theme, "No background jobs", "Audit, repair and rescan jobs appear here.");
  auto col = b::column<Msg>().gap(0.5f);
  for (std::size_t i = 0; i < jobs.size() && i < JOBS_SHOWN; ++i) col.child(job_row(jobs[i], narrow, theme));
  return col;
}

// Joins two sources by inode number: the log page supplies the rows, and the pending uploads in
// a.transfers decide which of them get retry and dismiss.
El activity_rows(const app::TarnviewApp& a, const state::types::ActivityPage& p, bool narrow, const Theme& theme) {
  if (p.data.empty()) return status::empty_state<Msg>(theme, "No activity", "Sync events appear here.");
  // Holds the inodes whose pending upload currently has a sync error. While the transfers are
  // absent or not loaded it stays empty, so the log is still drawn, just without action links.
  std::set<std::uint64_t> failing;
  if (a.transfers) {
    if (const auto* t = a.transfers->loaded()) {
      for (const auto& u : t->pending)
        if (u.sync_error) failing.insert(u.ino);
    }
  }
  auto col = b::column<Msg>().gap(0.5f);
  for (const auto& e : p.data) {
    // Entries without a path fall back to the name. Both sides are existing strings, so the
    // reference binds to one of them and no copy is made.
    const std::string& label = e.path.empty() ? e.name : e.path;
    auto row = b::row<Msg>()
                   .gap(1)
                   .align(Align::Center)
                   .child(activity_icon(e.status, theme))
                   .child(b::text<Msg>(truncate(label, narrow ? 22 : 34)).height(Size::Fixed(1)));
    if (!narrow) {
      row.child(line(truncate(e.action, 10), theme.muted));
      row.child(line(state::types::human_bytes(e.size), theme.muted));
    }
    row.child(fill());
    // The test reads the upload's present state, not the entry's own status. An old entry of a
    // file that is failing now gets the links, and an entry that records a failure loses them once
    // the upload is no longer pending with an error.
    if (failing.contains(e.ino)) {
      auto retry = line("retry", theme.accent).on_click(Msg::RetryActivity{e.ino});
      retry.id("retry", e.ino);
      auto dismiss = line("dismiss", theme.danger).on_click(Msg::DismissActivity{e.ino});
      dismiss.id("dismiss", e.ino);
      row.child(std::move(retry)).child(std::move(dismiss));
    }
    if (!narrow) row.child(line(e.timestamp, theme.muted));
    col.child(std::move(row));
    // The message is a child of the column, not of the row, so it gets its own indented line below
    // the entry, in narrow layouts too.
    if (!e.error_message.empty())
      col.child(indented(b::paragraph<Msg>(truncate(e.error_message, 100)).color(theme.danger)));
  }
  return b::scroll(std::move(col)).id("jobs-activity-scroll");
}

El page(const app::TarnviewApp& a, const Theme& theme, float width) {
  // width is the content width computed in root_layers, not the window's. A window of 78 leaves 78
  // - 4 = 74 here, so the page is already narrow while the header still uses its wide form.
  const bool narrow = width < 76;
  const std::uint64_t pages = page_count(a);
  auto root = b::column<Msg>().width(Size::Fill(1)).height(Size::Fill(1)).gap(1);
  root.child(panel(theme, "background jobs", loadable(theme, a.jobs, "loading jobs", [&](const auto& list) {
                     return jobs_panel(list, narrow, theme);
                   })));
  auto header = b::row<Msg>()
                    .height(Size::Fixed(1))
                    .gap(1)
                    .align(Align::Center)
                    .child(b::text<Msg>("activity").bold())
                    .child(fill())
                    .child(pager("prev", "‹ prev", Msg::ActivityPrev{}, a.activity_page > 1, theme))
                    .child(line(fmt::format("page {} / {}", a.activity_page, pages), theme.muted))
                    .child(pager("next", "next ›", Msg::ActivityNext{}, a.activity_page < pages, theme));
  El body = loadable(theme, a.jobs_activity, "loading activity",
                     [&](const auto& p) { return activity_rows(a, p, narrow, theme); });
  // The body takes the height left under the fixed header line, which gives the scrolling list
  // inside it a bounded area.
  body.height(Size::Fill(1));
  root.child(b::column<Msg>()
                 .background(theme.surface)
                 .radius(theme.radius)
                 .padding(1, 2, 1, 2)
                 .gap(1)
                 .height(Size::Fill(1))
                 .child(std::move(header))
                 .child(std::move(body)));
  return root;
}

}  // namespace views::jobs
