// The whole window: the login screen, or the header (tabs, drag area,
// statistics line, search hint, theme button, window controls) over the
// page, with the global keys and the overlays above: confirm bar, finder,
// shortcuts and toasts, each on its own input layer.
#include <array>
#include <cmath>
#include <vector>

#include <ui-components/button.hpp>
#include <ui-components/confirm.hpp>
#include <ui-components/page.hpp>
#include <ui-components/tabs.hpp>

#include "views/views.hpp"

namespace views {

namespace b = ui::element::build;
using gfx::input::KeyCode;
using ui::element::Align;
using ui::element::KeyCombo;
using ui::element::Size;
using ui_components::shortcuts::Shortcut;
using ui_components::shortcuts::ShortcutSection;

namespace {

// These tables are display text only; the bindings live with the elements that handle the keys,
// the global ones in root_layers. Changing a key means changing both places. The array sizes are
// written out, so adding a line means raising the number too.
constexpr std::array<Shortcut, 10> FILES_KEYS{{
    {"↑ / ↓", "select"},
    {"enter", "open folder"},
    {"← / backspace", "up one level"},
    {"/", "search everything"},
    {"n", "new folder"},
    {"r", "rename"},
    {"d / del", "delete (confirms first)"},
    {"x then p", "cut, then paste to move"},
    {"f", "storage format"},
    {"drop file", "upload into open folder"},
}};
constexpr std::array<Shortcut, 1> JOBS_KEYS{{{"ctrl+r", "refresh jobs + activity"}}};
constexpr std::array<Shortcut, 1> AUDIT_KEYS{{{"ctrl+r", "refresh job status"}}};
constexpr std::array<Shortcut, 5> EVERYWHERE_KEYS{{
    {"ctrl+1..5", "switch page"},
    {"ctrl+r", "refresh"},
    {"ctrl+t", "toggle theme"},
    {"?", "this overlay"},
    {"esc", "close overlay / dialog"},
}};
// The order matters: root_layers picks entries by index, 0 to 2 for the page-specific sections and
// 3 for the one shown everywhere.
constexpr std::array<ShortcutSection, 4> SECTIONS{{
    {"files", FILES_KEYS},
    {"jobs", JOBS_KEYS},
    {"audit", AUDIT_KEYS},
    {"everywhere", EVERYWHERE_KEYS},
}};

struct TabInfo {
  std::string_view label;
  std::string_view icon;
};
// The order must match app::Page, because page_of turns an index into a page by a cast, and the
// header and root_layers turn a page back into an index. Index 2, for example, has to be
// Page::Jobs. The position also sets the digit of the ctrl shortcut, so index 2 answers to ctrl+3.
constexpr std::array<TabInfo, 5> TABS{{
    {"overview", "M3 9l9-7 9 7v11a2 2 0 01-2 2H5a2 2 0 01-2-2zM9 22V12h6v10"},
    {"files", "M22 19a2 2 0 01-2 2H4a2 2 0 01-2-2V5a2 2 0 012-2h5l2 3h9a2 2 0 012 2z"},
    {"jobs", "M22 12h-4l-3 9L9 3l-3 9H2"},
    {"audit", "M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z"},
    {"config", "M4 21v-7M4 10V3M12 21v-9M12 8V3M20 21v-5M20 12V3M1 14h6M9 8h6M17 16h6"},
}};

constexpr std::string_view MOON = "M21 12.79A9 9 0 1111.21 3 7 7 0 0021 12.79z";
constexpr std::string_view SUN =
    "M12 8a4 4 0 100 8 4 4 0 000-8zM12 1v2M12 21v2M4.22 4.22l1.42 1.42M18.36 18.36l1.42 1.42M1 12h2M21 "
    "12h2M4.22 19.78l1.42-1.42M18.36 5.64l1.42-1.42";

constexpr float NARROW = 76;
// Widest content before side margins appear. It keeps lines readable in very wide windows.
constexpr float MAX_CONTENT = 110;

// A plain cast without a range check, so callers must stay below TABS.size().
app::Page page_of(std::size_t i) { return static_cast<app::Page>(i); }

// Config leaves the switch and is built after it, which also gives the function a result for a
// value outside the enum. It is the one page that gets no width.
El page_element(const app::TarnviewApp& a, const Theme& theme, float content) {
  switch (a.page) {
    case app::Page::Overview: return overview::page(a, theme, content);
    case app::Page::Files: return files::page(a, theme, content);
    case app::Page::Jobs: return jobs::page(a, theme, content);
    case app::Page::Audit: return audit::page(a, theme, content);
    case app::Page::Config: break;
  }
  return config::page(a, theme);
}

// Takes the window width w, the outer padding p and the row height t from root_layers, so the
// header and the page below agree on the layout.
El header(const app::TarnviewApp& a, const Theme& theme, float w, float p, float t) {
  const bool wide = w >= NARROW;
  std::vector<ui_components::tabs::Tab<Msg>> tabs;
  for (std::size_t i = 0; i < TABS.size(); ++i) {
    // The message is stored in the tab, so choosing a tab and pressing its ctrl shortcut both send
    // SetPage. Icons are added only in wide windows to save room.
    ui_components::tabs::Tab<Msg> tab{Msg::SetPage{page_of(i)}, std::string(TABS[i].label), std::nullopt, false};
    if (wide) tab.icon = std::string(TABS[i].icon);
    tabs.push_back(std::move(tab));
  }
  // The strip shows no scroll bar: a bar's grab zone is its last whole
  // cell, most of this row, and would take the clicks meant for the tabs.
  // The strip still scrolls sideways under the wheel.
  auto strip = b::scroll(ui_components::tabs::tab_bar<Msg>(theme, "page-tabs", tabs,
                                                           static_cast<std::size_t>(a.page), t))
                   .horizontal()
                   .hide_bars()
                   .height(Size::Fixed(t));
  strip.id("tab-scroll");

  auto row = b::row<Msg>()
                 .height(Size::Fixed(t))
                 .padding(0, p, 0, 0)
                 .gap(1)
                 .align(Align::Center)
                 .child(std::move(strip))
                 .child(drag(b::spacer<Msg>().width(Size::Fill(1)).height(Size::Fixed(1))));
  // The statistics line is wrapped in drag like the spacer beside it, so showing it does not
  // shrink the area by which the window can be moved.
  if (a.show_stats && wide) row.child(drag(line(a.perf_stats.line(), theme.muted)));
  if (wide) {
    auto hint = line("/ search · ? keys", theme.muted).on_click(Msg::OpenFinder{});
    hint.id("search-hint");
    row.child(std::move(hint));
  }
  // The icon shows the theme a click leads to: the moon while the light theme is on, the sun while
  // the dark one is.
  row.child(ui_components::button::icon_button<Msg>(theme, "theme", a.light ? MOON : SUN, Msg{Msg::ToggleTheme{}}, t));
  if (a.show_stats) row.child(a.title_bar.controls(theme).map(&Msg::title_bar));

  // The height is rounded up to whole cells so the page below starts on a cell edge: t = 1.5 gives
  // 2 and t = 2 gives 3. The tab row and the 0.15 rule use part of that, and the filler takes the
  // rest, 0.35 or 0.85.
  return b::column<Msg>()
      .background(theme.surface)
      .height(Size::Fixed(std::ceil(t + 0.5f)))
      .child(std::move(row))
      .child(b::row<Msg>().height(Size::Fixed(0.15f)).background(theme.surface_alt))
      .child(fill());
}

// The order of the tests matters. An empty query counts as ready with no rows, even with no search
// made yet, so a freshly opened finder does not look busy. A non-empty query without a result is
// loading. Once loading and failure are ruled out, loaded() can be dereferenced.
ui_components::finder::FinderStatus finder_status(const state::files::BrowserState& br) {
  using ui_components::finder::FinderStatus;
  if (!br.search || br.search->is_loading()) {
    if (br.last_query.empty()) return FinderStatus::Ready{};
    return FinderStatus::Loading{};
  }
  if (const std::string* error = br.search->failed()) return FinderStatus::Failed{*error};
  return FinderStatus::Ready{state::files::finder_rows(*br.search->loaded())};
}

}  // namespace

std::span<const ShortcutSection> shortcut_sections() { return SECTIONS; }

// Builds the window as a stack in which later children lie above earlier ones. The login screen
// returns early, so none of the global keys below exist until a.login is cleared, though toasts
// still show.
El root_layers(const app::TarnviewApp& a, const Theme& theme, float w, float h) {
  if (a.login) {
    auto layers = b::stack<Msg>().child(login::page(*a.login, theme));
    if (auto t = a.toasts.view(theme)) layers.child(std::move(*t).map(&Msg::toast));
    return layers;
  }
  const bool wide = w >= NARROW;
  const float p = wide ? 2 : 1;
  const float inner = w - 2 * p;
  // Margins appear once the inner width exceeds MAX_CONTENT. For w = 130, inner is 126, side is 8
  // and content 110. For w = 60, inner is 58, the difference is negative and is clamped to 0, and
  // content stays 58. Rounding down keeps the margins on whole cells, so content can slightly
  // exceed 110: w = 131 gives 111.
  const float side = std::floor(std::max((inner - MAX_CONTENT) * 0.5f, 0.0f));
  const float content = inner - 2 * side;
  const float t = wide ? 1.5f : 2.0f;

  El page = page_element(a, theme, content);

  auto root = b::column<Msg>()
                  .key(KeyCombo::Ctrl('r'), Msg::Refresh{})
                  .key(KeyCombo::Ctrl('t'), Msg::ToggleTheme{})
                  .key(KeyCombo::Char('?'), Msg::ToggleShortcuts{})
                  .key(KeyCombo::Key(KeyCode::F, 1), Msg::ToggleShortcuts{});
  // Counts up from the character '1', giving ctrl+1 to ctrl+5 for the five tabs. This works for at
  // most nine, since the next character after '9' is not a digit.
  for (std::size_t i = 0; i < TABS.size(); ++i)
    root.key(KeyCombo::Ctrl(static_cast<char32_t>('1' + i)), Msg::SetPage{page_of(i)});

  // Runs once, on the spot, and empties page. The std::move in the second return is needed because
  // page is captured by reference, and returning it plainly would copy.
  El holder_child = [&]() -> El {
    if (side > 0) {
      page.width(Size::Fill(1)).height(Size::Fill(1));
      return b::column<Msg>().padding(0, side, 0, side).width(Size::Fill(1)).child(std::move(page));
    }
    page.width(Size::Fill(1));
    return std::move(page);
  }();
  // A new page slides in from 6 units to one side; the sign of page_dir picks the side, and 0
  // means no offset.
  auto holder = b::row<Msg>()
                    .animate(0.18f)
                    .appear_from(ui::element::Vec2{6.0f * static_cast<float>(a.page_dir), 0})
                    .height(Size::Fill(1))
                    .child(std::move(holder_child));
  // The tab label is part of the id, so each page has its own identity and a switch counts as a
  // new element appearing, not as a change to the old one.
  holder.id("page", TABS[static_cast<std::size_t>(a.page)].label);
  root.child(header(a, theme, w, p, t))
      .child(b::column<Msg>().height(Size::Fill(1)).padding(p, 0, 0, p).child(std::move(holder)));

  auto layers = b::stack<Msg>().child(std::move(root));
  if (a.pending_confirm) {
    layers.child(ui_components::page::modal_shell(
        theme, "confirm", std::nullopt,
        ui_components::confirm::confirm_bar(theme, a.pending_confirm->question).map(&Msg::confirm)));
  }
  if (a.browser.finder.open) {
    const std::array<ui_components::finder::FinderSection, 1> sections{{{finder_status(a.browser), "files"}}};
    // Narrower than the Loading status: a typed query whose search does not exist yet is already
    // Loading there, but is not searching here.
    const bool searching = a.browser.search && a.browser.search->is_loading();
    if (auto f = a.browser.finder.view(theme, sections, searching, w, h, a.now))
      layers.child(std::move(*f).map(&Msg::finder));
  }
  if (a.shortcuts_open) {
    // Only the section for the current page is listed, followed by the general one. Overview and
    // config have no section of their own and show just the latter.
    std::vector<ShortcutSection> shown;
    if (a.page == app::Page::Files) shown.push_back(SECTIONS[0]);
    if (a.page == app::Page::Jobs) shown.push_back(SECTIONS[1]);
    if (a.page == app::Page::Audit) shown.push_back(SECTIONS[2]);
    shown.push_back(SECTIONS[3]);
    layers.child(ui_components::shortcuts::shortcuts_overlay<Msg>(theme, shown, Msg::ToggleShortcuts{}, w, h));
  }
  // Toasts are added last so that they stay visible above the confirm bar, the finder and the
  // shortcuts.
  if (auto t = a.toasts.view(theme)) layers.child(std::move(*t).map(&Msg::toast));
  return layers;
}

}  // namespace views
