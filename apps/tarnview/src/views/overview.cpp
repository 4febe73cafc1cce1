// The overview page: the monitor's counters as cards, the transfers with
// the pending uploads and cache activity, and the latest activity entries.
#include <array>
#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <ui-components/badge.hpp>
#include <ui-components/layout.hpp>
#include <ui-components/status.hpp>

#include "state/types/display.hpp"
#include "views/icons.hpp"
#include "views/views.hpp"

namespace views::overview {

namespace b = ui::element::build;
namespace status = ui_components::status;
using state::types::human_bytes;
using state::types::truncate;
using ui::element::Align;
using ui::element::Size;

namespace {


// Row limits for the lists on this page. Each list is cut from the front, so the order of the
// incoming data decides what is shown.
constexpr std::size_t PENDING_SHOWN = 8;
constexpr std::size_t CACHE_EVENTS_SHOWN = 6;
constexpr std::size_t ACTIVITY_SHOWN = 24;

// The switch has no default, which lets the compiler warn when a new kind is added without a
// label. A value outside the enum falls through to the empty text.
std::string_view cache_label(state::types::CacheEventKind k) {
  using K = state::types::CacheEventKind;
  switch (k) {
    case K::ChunkDownload: return "chunks in";
    case K::ChunkPromoted: return "promoted";
    case K::EvictPartial: return "evicted partial";
    case K::EvictFull: return "evicted";
  }
  return "";
}

b::Container<Msg> item_row() { return b::row<Msg>().height(Size::Fixed(1)).gap(1); }

// Checks failure first, then loaded data, and treats everything else as loading. Absent stats and
// a request still under way therefore both show the skeleton, while a failure offers a retry that
// sends the ordinary Refresh.
El stats_section(const app::TarnviewApp& a, const Theme& theme, float width, bool narrow) {
  if (a.stats) {
    if (const std::string* error = a.stats->failed())
      return error_state(theme, "Stats unavailable", *error, Retry{"retry-stats", Msg::Refresh{}});
  }
  const state::types::Stats* s = a.stats ? a.stats->loaded() : nullptr;
  if (!s) {
    // Static storage keeps the bar lengths alive after this function has returned its element.
    static constexpr std::array<float, 3> bars{1.0f, 0.8f, 0.9f};
    return status::skeleton_state<Msg>(theme, bars, a.now, width);
  }
  std::string size = human_bytes(s->cache_size_bytes);
  // The limit comes from a separate request and is added only once that has loaded and the limit
  // is above zero. A limit of 50 appends " / 50 GB"; otherwise the used size stands alone.
  if (a.remote_config) {
    if (const auto* c = a.remote_config->loaded(); c && c->cache_max_gb > 0)
      size += fmt::format(" / {:.0f} GB", c->cache_max_gb);
  }
  std::vector<El> cards;
  auto card = [&](std::string_view label, std::string value) {
    cards.push_back(status::stat_card<Msg>(theme, label, std::move(value)));
  };
  card("entries", fmt::format("{}", s->total_inodes));
  card("cached", fmt::format("{}", s->cached_count));
  card("partial", fmt::format("{}", s->partial_count));
  card("cache size", std::move(size));
  card("pinned", fmt::format("{}", s->pinned_count));
  card(narrow ? "dirty" : "dirty (pending upload)", fmt::format("{}", s->dirty_count));
  card("sync errors", fmt::format("{}", s->sync_error_count));
  // The narrow layout hands the grid 17 in place of 22, which is why the "dirty" label is
  // shortened there: its long form is 22 characters.
  return ui_components::layout::grid(std::move(cards), width, narrow ? 17.0f : 22.0f, 1.0f);
}

}  // namespace

// Stacks up to three blocks in one scrolling column: running transfers, pending uploads, then
// cache activity. A block with no entries adds nothing, its heading included.
El transfers_body(const state::types::Transfers& t, const Theme& theme) {
  if (t.active.empty() && t.pending.empty() && t.finished.empty())
    return status::empty_state<Msg>(theme, "Idle", "No transfers or pending uploads.");
  auto col = b::column<Msg>().gap(0.5f);
  for (const auto& x : t.active) {
    // A total of zero would divide zero by zero and print as not a number, so it shows 0%. The
    // casts matter as well: 512 of 2048 gives 25%, where integer division would give 0.
    const double pct = x.total_bytes == 0 ? 0.0
                                          : static_cast<double>(x.transferred_bytes) /
                                                static_cast<double>(x.total_bytes) * 100.0;
    const bool up = x.direction == state::types::TransferDirection::Upload;
    col.child(item_row()
                  .child(icon(up ? icons::UPLOAD : icons::DOWNLOAD, theme.accent))
                  .child(b::text<Msg>(truncate(x.name, 28)).height(Size::Fixed(1)))
                  .child(fill())
                  .child(line(fmt::format("{} / {} ({:.0f}%)", human_bytes(x.transferred_bytes),
                                          human_bytes(x.total_bytes), pct),
                              theme.muted)));
  }
  if (!t.pending.empty()) {
    // The count and the byte total are fields of the reply, not sums over the rows below. They can
    // cover more uploads than the PENDING_SHOWN rows listed.
    col.child(line(fmt::format("{} pending uploads · {}", t.pending_count, human_bytes(t.total_pending_bytes)),
                   theme.muted));
    for (std::size_t i = 0; i < t.pending.size() && i < PENDING_SHOWN; ++i) {
      const auto& p = t.pending[i];
      auto row = item_row()
                     .child(icon(icons::UPLOAD, p.sync_error ? theme.danger : theme.muted))
                     .child(b::text<Msg>(truncate(p.name, 32)).height(Size::Fixed(1)))
                     .child(fill())
                     .child(line(human_bytes(p.size), theme.muted));
      // A failing upload is marked twice, by the red icon and by this badge, so the state does not
      // rest on colour alone.
      if (p.sync_error)
        row.child(ui_components::badge::badge<Msg>(theme, "failed", ui_components::badge::BadgeTone::Danger));
      col.child(std::move(row));
    }
  }
  if (!t.cache_events.empty()) {
    col.child(line("recent cache activity", theme.muted));
    for (std::size_t i = 0; i < t.cache_events.size() && i < CACHE_EVENTS_SHOWN; ++i) {
      const auto& e = t.cache_events[i];
      // Events carry a repeat count. Counts of 0 and 1 show just the bytes, and from 2 on the
      // count follows, as in "×3".
      std::string amount = e.count < 2 ? human_bytes(e.bytes) : fmt::format("{} ×{}", human_bytes(e.bytes), e.count);
      col.child(item_row()
                    .child(b::text<Msg>(fmt::format("{} · {}", cache_label(e.kind), truncate(e.name, 26)))
                               .height(Size::Fixed(1)))
                    .child(fill())
                    .child(line(amount, theme.muted)));
    }
  }
  return b::scroll(std::move(col)).id("transfers-scroll");
}

// A shorter relative of jobs::activity_rows: same icon, label fallback and error line, but no
// paging and no retry links. It is fed from a.overview_activity, separate from the jobs page's
// a.jobs_activity, so turning pages there does not change which data this list reads.
El activity_body(const state::types::ActivityPage& p, const Theme& theme) {
  if (p.data.empty()) return status::empty_state<Msg>(theme, "No activity yet", "Sync events will appear here.");
  auto col = b::column<Msg>().gap(0.5f);
  for (std::size_t i = 0; i < p.data.size() && i < ACTIVITY_SHOWN; ++i) {
    const auto& e = p.data[i];
    col.child(b::row<Msg>()
                  .gap(1)
                  .align(Align::Center)
                  .child(activity_icon(e.status, theme))
                  .child(b::text<Msg>(fmt::format("{} {}", e.action, truncate(e.path.empty() ? e.name : e.path, 30)))
                             .height(Size::Fixed(1)))
                  .child(fill())
                  .child(line(e.timestamp, theme.muted)));
    // Error text goes under its entry as a separate child of the column, so it is not squeezed
    // into the row.
    if (!e.error_message.empty())
      col.child(indented(b::paragraph<Msg>(truncate(e.error_message, 90)).color(theme.danger)));
  }
  return b::scroll(std::move(col)).id("activity-scroll");
}

El page(const app::TarnviewApp& a, const Theme& theme, float width) {
  const bool narrow = width < 76;
  auto root = b::column<Msg>().width(Size::Fill(1)).height(Size::Fill(1)).gap(1);
  root.child(stats_section(a, theme, width, narrow));
  // The panels are kept in variables because their sizing depends on the layout chosen below, and
  // they are moved into the tree only after that.
  El transfers = panel(theme, "transfers", loadable(theme, a.transfers, "loading transfers", [&](const auto& t) { return transfers_body(t, theme); }));
  El activity =
      panel(theme, "recent activity", loadable(theme, a.overview_activity, "loading activity", [&](const auto& p) { return activity_body(p, theme); }));
  // Stacked panels share the height left under the cards, while side by side they share the width
  // and the row itself takes the height. Setting the wrong axis would leave the panels without
  // their equal split.
  if (narrow) {
    transfers.height(Size::Fill(1));
    activity.height(Size::Fill(1));
    root.child(std::move(transfers)).child(std::move(activity));
  } else {
    transfers.width(Size::Fill(1));
    activity.width(Size::Fill(1));
    root.child(b::row<Msg>().height(Size::Fill(1)).gap(1).child(std::move(transfers)).child(std::move(activity)));
  }
  return root;
}

}  // namespace views::overview
