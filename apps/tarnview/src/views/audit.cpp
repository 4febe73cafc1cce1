// The audit page: the three storage checks with the state of the last audit
// and repair, and the report of the last finished one.
#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <ui-components/badge.hpp>
#include <ui-components/status.hpp>

#include "state/types/display.hpp"
#include "views/icons.hpp"
#include "views/views.hpp"

namespace views::audit {

namespace b = ui::element::build;
using nlohmann::json;
using state::types::Job;
using state::types::JobStatus;
using state::types::truncate;
using ui::element::Align;
using ui::element::Size;
using ui_components::badge::BadgeTone;

namespace {


// key is looked up in the report's "actions" object and label is the text put after the number.
// The order of COUNTERS is the order on the summary line.
struct Counter {
  std::string_view key;
  std::string_view label;
};
constexpr std::array<Counter, 3> COUNTERS{{
    {"fixed_cache_flags", "cache flags fixed"},
    {"deleted_local_rows_removed", "stale rows removed"},
    {"orphans_removed", "orphan files removed"},
}};

// True while kind is listed in jobs_in_flight. The strings passed by page have to match the stored
// ones exactly.
bool in_flight(const app::TarnviewApp& a, std::string_view kind) {
  return std::find(a.jobs_in_flight.begin(), a.jobs_in_flight.end(), kind) != a.jobs_in_flight.end();
}

bool running(const std::optional<Job>& job) { return job && job->status == JobStatus::Running; }

// The member of an object, or null when r is no object or lacks it.
const json* member(const json& r, std::string_view key) {
  // The pointer returned points into r, so it must not outlive r. Callers chain lookups by testing
  // for null before they dereference the result for the next level.
  if (!r.is_object()) return nullptr;
  auto it = r.find(key);
  return it == r.end() ? nullptr : &*it;
}

// A whole number of at least 0, however the parser stored it.
std::optional<std::uint64_t> unsigned_at(const json* v) {
  if (!v || !v->is_number_integer()) return std::nullopt;
  // is_number_integer also holds for unsigned values, so this branch comes first: a number above
  // the int64 maximum would not survive the signed read below. A stored 5 gives 5, while -1, 3.0
  // and a missing member give nullopt.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  const auto n = v->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

// A member of the wrong type is treated like a missing one, so a malformed report gets the absent
// text instead of an exception from get.
std::string string_at(const json& o, std::string_view key, std::string_view absent) {
  const json* v = member(o, key);
  return v && v->is_string() ? v->get<std::string>() : std::string(absent);
}

// The result of the job when it is done and has one.
const state::types::OptionalJson* done_result(const std::optional<Job>& job) {
  // Returns a pointer into the job itself, without copying the JSON, so it is good only while that
  // job stays in place. Running and failed jobs give null even if they carry a result.
  if (job && job->status == JobStatus::Done && job->result) return &job->result;
  return nullptr;
}

b::Container<Msg> card(const Theme& theme) {
  return b::column<Msg>()
      .background(theme.surface)
      .radius(theme.radius)
      .padding(0.5f, 1, 0.5f, 1)
      .height(Size::Fill(1));
}

// Builds two children for one problem: the heading row is appended to list here, and the indented
// message is returned for the caller to append. The argument is evaluated before the caller's
// child call runs, so the heading lands above its message.
El problem(const json& p, const Theme& theme, b::Container<Msg>& list) {
  const json* sev = member(p, "severity");
  const bool has_sev = sev && sev->is_string();
  const bool error = has_sev && sev->get<std::string>() == "error";
  // Three cases: severity "error" gets the danger look, any other string is shown as it is with
  // the warning look, and a missing or non-string severity reads "warning". So "info" gives a
  // badge saying "info" beside the warning icon.
  std::string badge_text = error ? "error" : has_sev ? sev->get<std::string>() : "warning";
  list.child(b::row<Msg>()
                 .gap(1)
                 .align(Align::Center)
                 .child(error ? icon(icons::CROSS_CIRCLE, theme.danger) : icon(icons::WARNING, theme.warning))
                 .child(b::text<Msg>(string_at(p, "kind", "?")).bold().height(Size::Fixed(1)))
                 .child(line(truncate(string_at(p, "path", ""), 32), theme.muted))
                 .child(fill())
                 .child(ui_components::badge::badge<Msg>(theme, badge_text,
                                                         error ? BadgeTone::Danger : BadgeTone::Warning)));
  return indented(b::paragraph<Msg>(truncate(string_at(p, "message", ""), 100)).color(theme.muted));
}

}  // namespace

// Without a job there are two cases: a request in flight shows the "starting…" text, and otherwise
// a row of height 0 stands in, because the function has to return an element.
El job_status_line(std::string_view kind, const std::optional<Job>& job, bool flying, const Theme& theme) {
  if (!job) {
    if (flying) return line(fmt::format("{}: starting…", kind), theme.accent);
    return b::row<Msg>().height(Size::Fixed(0));
  }
  std::string_view word = "running";
  BadgeTone tone = BadgeTone::Success;
  if (job->status == JobStatus::Done) {
    word = "done";
    tone = BadgeTone::Warning;
  } else if (job->status == JobStatus::Failed) {
    word = "failed";
    tone = BadgeTone::Danger;
  }
  // A job with no finish time is measured up to the present, so the seconds shown grow each time
  // the page is rebuilt. Once finished_at is set the figure stays put.
  const std::uint64_t end = job->finished_at ? *job->finished_at : wall_seconds();
  return b::row<Msg>()
      .height(Size::Fixed(1))
      .gap(1)
      .align(Align::Center)
      .child(line(fmt::format("{}:", kind), theme.muted))
      .child(ui_components::badge::badge<Msg>(theme, word, tone))
      .child(line(fmt::format("{} · {}s", utc_time_of_day(job->started_at), seconds_between(job->started_at, end)),
                  theme.muted));
}

// result may be null, as done_result returns, or point to an empty value; both lead to the empty
// state. The JSON is read only after that check. From there each member is looked up leniently, so
// a report that lacks parts still draws.
El report_card(const state::types::OptionalJson* result, const Theme& theme) {
  if (!result || !result->has_value()) {
    El empty = ui_components::status::empty_state<Msg>(theme, "No report yet",
                                                       "Run an audit to check Drive/DB/cache consistency.");
    empty.height(Size::Fill(1));
    return card(theme).child(b::text<Msg>("report").bold().height(Size::Fixed(1))).child(std::move(empty));
  }
  const json& r = **result;
  const json* ok_v = member(r, "ok");
  // Only a boolean true counts as ok. A missing "ok" or one of another type falls to the problem
  // count badge.
  const bool ok = ok_v && ok_v->is_boolean() && ok_v->get<bool>();
  const json* problems_v = member(r, "problems");
  const bool has_list = problems_v && problems_v->is_array();
  const std::size_t count = has_list ? problems_v->size() : 0;

  auto summary = b::row<Msg>().height(Size::Fixed(1)).gap(1).align(Align::Center);
  if (ok) {
    summary.child(ui_components::badge::badge<Msg>(theme, "healthy", BadgeTone::Success));
  } else {
    summary.child(ui_components::badge::badge<Msg>(theme, fmt::format("{} problems", count), BadgeTone::Danger));
  }
  const json* checked = member(r, "checked");
  // member takes a reference, so the outer object has to be tested before it is dereferenced. The
  // null passed on instead makes unsigned_at return nullopt, and the text is left out.
  if (auto n = unsigned_at(checked ? member(*checked, "drive_files") : nullptr))
    summary.child(line(fmt::format("{} drive files checked", *n), theme.muted));
  const json* actions = member(r, "actions");
  std::string repairs;
  for (const Counter& c : COUNTERS) {
    // A counter is skipped when it is missing, negative or not an integer, but a zero is shown.
    // With fixed_cache_flags 3 and orphans_removed 0 the line reads "3 cache flags fixed · 0
    // orphan files removed", the separator going in only once something precedes it.
    if (auto v = unsigned_at(actions ? member(*actions, c.key) : nullptr)) {
      if (!repairs.empty()) repairs += " · ";
      repairs += fmt::format("{} {}", *v, c.label);
    }
  }
  if (!repairs.empty()) summary.child(line(repairs, theme.muted));

  auto list = b::column<Msg>().gap(0.5f);
  if (has_list) {
    for (const json& p : *problems_v) list.child(problem(p, theme, list));
  }
  if (count == 0 && !ok) list.child(line("repairs applied — see the summary above", theme.muted));

  return card(theme)
      .gap(0.5f)
      .child(b::row<Msg>().gap(1).child(b::text<Msg>("report").bold()).child(std::move(summary)))
      .child(b::scroll(std::move(list)).id("audit-report").height(Size::Fill(1)));
}

El page(const app::TarnviewApp& a, const Theme& theme, float width) {
  // Busy covers two stretches: the request that is still in flight, and the job once it reports
  // Running. Testing just one would leave the button enabled during the other. A rescan has no job
  // here, so only its request counts.
  const bool audit_busy = in_flight(a, "audit") || running(a.audit_job);
  const bool repair_busy = in_flight(a, "repair") || running(a.repair_job);
  const bool rescan_busy = in_flight(a, "rescan");

  // Below a width of 76 the buttons may wrap onto more lines; the wide form is a single row of
  // height 1.
  auto buttons = width < 76 ? b::wrap<Msg>().gap(1)
                            : b::row<Msg>().height(Size::Fixed(1)).gap(1).align(Align::Center);
  // Appends to buttons by reference, so all calls have to come before buttons is moved into the
  // checks column below.
  auto button = [&](std::string_view label, std::string_view id, Msg msg, bool busy) {
    auto btn = b::button<Msg>(label, std::move(msg)).disabled(busy);
    btn.id(id);
    buttons.child(std::move(btn));
  };
  button("run audit", "run-audit", Msg::StartAudit{}, audit_busy);
  button("audit + repair", "run-repair", Msg::StartRepair{}, repair_busy);
  button("rescan drive", "run-rescan", Msg::StartRescan{}, rescan_busy);

  auto checks = b::column<Msg>()
                    .background(theme.surface)
                    .radius(theme.radius)
                    .padding(1, 2, 1, 2)
                    .gap(0.5f)
                    .child(b::text<Msg>("storage checks").bold().height(Size::Fixed(1)))
                    .child(b::paragraph<Msg>("Audit scans Drive, the metadata DB and the local cache for "
                                             "inconsistencies. Repair runs a rescan and fixes safe local "
                                             "metadata issues.")
                               .color(theme.muted))
                    .child(std::move(buttons))
                    .child(job_status_line("audit", a.audit_job, in_flight(a, "audit"), theme))
                    .child(job_status_line("repair", a.repair_job, in_flight(a, "repair"), theme));

  // done_result yields null for a job that is absent, running or failed. If neither job qualifies,
  // source stays null and report_card draws its empty state.
  const state::types::OptionalJson* source = done_result(a.audit_job);
  if (!source) source = done_result(a.repair_job);
  return b::column<Msg>()
      .width(Size::Fill(1))
      .height(Size::Fill(1))
      .gap(1)
      .child(std::move(checks))
      .child(report_card(source, theme));
}

}  // namespace views::audit
