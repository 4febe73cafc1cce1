// The finder's state changes and its overlay.
#include "ui-components/finder.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <tarn/text.hpp>
#include <ui-components/page.hpp>
#include <ui/element/build.hpp>

namespace ui_components::finder {

namespace b = ui::element::build;
using gfx::input::KeyCode;
using ui::element::KeyCombo;
using ui::element::Size;
using ui::runtime::Theme;
using M = FinderMsg;

// The lower bound wins over the view: a width of 100 gives 72, 50 gives 42, and 10 gives 20, wider
// than the view itself.
float panel_width(float view_width) { return std::min(std::max(view_width - 8.0f, 20.0f), 72.0f); }

// One unit per child up to a limit of the view less 11, itself at least 3. In a view 24 tall, 30
// children get 13 and 2 children get 2.
float list_height(std::size_t children, float view_height) {
  return std::min(static_cast<float>(children), std::max(view_height - 11.0f, 3.0f));
}

// The bar's left edge. The fraction u runs from 0 to 1 in about 1.11 units of time, then starts
// again at the left. The cubic eases both ends: u = 0.25 gives about 0.16 of the free travel, u =
// 0.5 exactly half.
float progress_offset(float track, float bar, float time) {
  const float x = time * 0.9f;
  const float u = x - std::floor(x);
  return (track - bar) * (u * u * (3.0f - 2.0f * u));
}

// Applies the message to the state and returns the work left for the caller, a search to run or a
// row to open; nothing means the change was internal.
std::optional<FinderOutput> FinderState::update(FinderMsg msg) {
  return std::visit(
      [this](auto&& m) -> std::optional<FinderOutput> {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, FinderMsg::Query>) {
          // The selection returns to the first row even when the text is unchanged; only the
          // repeated search is skipped.
          selected = 0;
          if (m.text == query) return std::nullopt;
          // Copy before the next line moves the text out, or query would be left with a moved-from
          // string.
          query = m.text;
          return FinderOutput{FinderOutput::Search{std::move(m.text)}};
        } else if constexpr (std::is_same_v<T, FinderMsg::Select>) {
          // Stored without a range check, because the row count is known only in view, which
          // clamps it.
          selected = m.index;
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, FinderMsg::Open>) {
          // The index counts rows across all ready sections in order, so the caller has to resolve
          // it against the same sections that view was given.
          open = false;
          return FinderOutput{FinderOutput::Open{m.index}};
        } else {
          // Closing leaves query and selected as they are.
          open = false;
          return std::nullopt;
        }
      },
      std::move(msg.v));
}

namespace {

// The indeterminate bar shown while a search runs.
ui::element::Element<M> progress(const Theme& theme, float panel, float time) {
  // A panel of 72 gives a track of 70 and a bar of 19.6. The minimums 8 and 4 keep the bar shorter
  // than the track, so the offset never goes negative.
  const float track = std::max(panel - 2.0f, 8.0f);
  const float bar = std::max(track * 0.28f, 4.0f);
  // The first spacer is as wide as the offset and so positions the bar; the last one fills the
  // rest.
  return b::column<M>()
      .height(Size::Fixed(1.0f))
      .justify(ui::element::Justify::Center)
      .child(b::row<M>()
                 .width(Size::Fixed(track))
                 .height(Size::Fixed(0.35f))
                 .background(theme.surface)
                 .radius(theme.radius)
                 .child(b::spacer<M>()
                            .width(Size::Fixed(progress_offset(track, bar, time)))
                            .height(Size::Fill(1.0f)))
                 .child(b::row<M>()
                            .width(Size::Fixed(bar))
                            .height(Size::Fill(1.0f))
                            .background(theme.accent)
                            .radius(theme.radius))
                 .child(b::spacer<M>().width(Size::Fill(1.0f)).height(Size::Fill(1.0f))));
}

ui::element::Element<M> muted_line(const Theme& theme, std::string_view text) {
  return b::text<M>(text).color(theme.muted).height(Size::Fixed(1.0f));
}

}  // namespace

std::optional<ui::element::Element<FinderMsg>> FinderState::view(const Theme& theme,
                                                                  std::span<const FinderSection> sections,
                                                                  bool searching, float width,
                                                                  float height, float time) const {
  if (!open) return std::nullopt;

  // Rows are counted before anything is built, since the input's key bindings need the last index.
  std::size_t total = 0;
  bool loading = false;
  for (const FinderSection& s : sections) {
    if (const auto* ready = std::get_if<FinderStatus::Ready>(&s.status.v)) total += ready->rows.size();
    if (std::holds_alternative<FinderStatus::Loading>(s.status.v)) loading = true;
  }
  // Without the test for zero the unsigned subtraction would wrap to a huge index.
  const std::size_t last = total == 0 ? 0 : total - 1;
  // Results can shrink under a stored selection: 9 with four rows becomes 3. The state itself
  // stays untouched, as view is const.
  const std::size_t sel = std::min(selected, last);

  // Up and Down carry the finished target index, clamped at both ends, so the selection stops
  // there instead of wrapping round.
  auto field = b::text_input<M>(query, [](const std::string& text) { return M{M::Query{text}}; })
                   .id("finder-input")
                   .placeholder("search everything…")
                   .autofocus()
                   .width(Size::Fill(1.0f))
                   .height(Size::Fixed(3.0f))
                   .key(KeyCombo::Key(KeyCode::Escape), M{M::Close{}})
                   .key(KeyCombo::Key(KeyCode::Up), M{M::Select{sel == 0 ? 0 : sel - 1}})
                   .key(KeyCombo::Key(KeyCode::Down), M{M::Select{std::min(sel + 1, last)}});
  // Enter is bound only while there is a row to open.
  if (total > 0) field.key(KeyCombo::Key(KeyCode::Enter), M{M::Open{sel}});

  const float panel = panel_width(width);
  auto content = page::overlay_panel<M>(theme, M{M::Close{}})
                     .width(Size::Fixed(panel))
                     .child(std::move(field));
  if (searching) content.child(progress(theme, panel, time));

  // A blank query ends here with the hint, even if the sections still hold rows from before.
  if (tarn::text::trim(query).empty()) {
    content.child(muted_line(theme, "type to search"));
    return page::modal_shell(theme, "finder-modal", 2.0f, std::move(content));
  }

  auto list = b::column<M>();
  // Two counters run side by side: children counts every line, headings and failures included,
  // while n counts rows only. With sections of two and three rows, row 2 is child 4, after two
  // headings and two rows.
  std::size_t children = 0;
  std::size_t selected_child = 0;
  std::size_t n = 0;
  for (const FinderSection& s : sections) {
    // A failed section shows its error in place and the others still list their rows. Loading
    // sections and ready ones without rows add no line, not even a heading.
    if (const auto* failed = std::get_if<FinderStatus::Failed>(&s.status.v)) {
      list.child(b::text<M>(fmt::format("✕ {}: failed: {}", s.title, failed->error))
                     .color(theme.danger)
                     .height(Size::Fixed(1.0f)));
      ++children;
    } else if (const auto* ready = std::get_if<FinderStatus::Ready>(&s.status.v);
               ready && !ready->rows.empty()) {
      list.child(b::text<M>(s.title).bold().height(Size::Fixed(1.0f)));
      ++children;
      for (const FinderRow& row : ready->rows) {
        const bool on = n == sel;
        // Taken before children is incremented, so it is this row's own position in the list.
        if (on) selected_child = children;
        ui::element::Element<M> r = page::select_row<M>(theme, row.title, row.subtitle, row.detail, on);
        r.id("finder-row", static_cast<std::uint64_t>(n)).on_click(M{M::Open{n}}).selected(on);
        list.child(std::move(r));
        ++children;
        ++n;
      }
    }
  }
  // The reveal rectangle uses the child index as its y position, which counts each child as one
  // unit tall, as list_height does.
  if (children > 0) {
    content.child(b::scroll(std::move(list))
                      .id("finder-rows")
                      .hide_bars()
                      .height(Size::Fixed(list_height(children, height)))
                      .scroll_to(ui::element::ScrollTo::Reveal(
                          {0, static_cast<float>(selected_child), 1, 1})));
  }
  // Held back until the search and every loading section have finished, so it does not flash up
  // before results arrive.
  if (!searching && !loading && total == 0) content.child(muted_line(theme, "no matches"));

  // Once some rows are in, their count replaces "searching…" even while the search goes on.
  const std::string count = searching && total == 0 ? std::string("searching…")
                                                     : fmt::format("{} results", total);
  content.child(b::row<M>()
                    .height(Size::Fixed(1.0f))
                    .child(b::text<M>("↑↓ move · enter open · esc close").color(theme.muted))
                    .child(b::spacer<M>().width(Size::Fill(1.0f)).height(Size::Fill(1.0f)))
                    .child(b::text<M>(count).color(theme.muted)));
  return page::modal_shell(theme, "finder-modal", 2.0f, std::move(content));
}

}  // namespace ui_components::finder
