// The whole window in the terminal: the header at both width classes, the
// global keys, the page frame's widths, and the overlays with their input
// layers (confirm bar, finder, shortcuts, toasts).
#include "view_support.hpp"

namespace {

using namespace view_test;

TEST(ViewRoot, HeaderByWidth) {
  struct Case {
    std::uint32_t cols;
    bool wide;
  };
  for (Case c : {Case{100, true}, Case{70, false}, Case{75, false}, Case{76, true}}) {
    TarnviewApp a = bare_app();
    Screen sc(std::move(a), c.cols, 25);
    sc.show();
    SCOPED_TRACE(std::to_string(c.cols) + "\n" + sc.dump());
    // At 76 to 100 cells the statistics line leaves the tab strip too little
    // room for the last tab; the strip scrolls.
    for (std::string_view t : {"overview", "files", "jobs"}) EXPECT_TRUE(sc.has(t)) << t;
    EXPECT_EQ(sc.has("/ search"), c.wide);
    EXPECT_EQ(sc.has("ms · frame"), c.wide);
    EXPECT_TRUE(sc.rect_of(id("theme")).has_value());
    // The tabs send their page.
    EXPECT_EQ(sc.route_click(id("page-tabs", "tab", "jobs")), std::vector<Msg>{Msg::SetPage{Page::Jobs}});
    // The header is 2 rows when wide and 3 when narrow; the page follows
    // the frame padding of 2 or 1 (the audit card adds 1 above, 2 left).
    sc.app().page = Page::Audit;
    sc.frame();
    sc.frame();
    EXPECT_EQ(sc.row_of("storage checks"), 5);
    EXPECT_EQ(sc.col_of("storage checks"), c.wide ? 4 : 3);
    if (c.wide) {
      EXPECT_EQ(sc.route_click(id("search-hint")), std::vector<Msg>{Msg::OpenFinder{}});
    }
  }
}

// A frame as a window draws it: with a cell size in pixels, so that layout
// keeps its fractions and pointer positions are points, not cells.
void window_frame(Screen& sc, std::vector<InputEvent> events = {}) {
  gfx::input::FrameCtx c = sc.ctx(std::move(events));
  c.cell_px = gfx::geom::Vec2{16, 32};
  sc.time += 1.0f;
  sc.app().now = sc.time;
  ASSERT_TRUE(sc.rt.frame(c).has_value());
}

// The tab strip overflows at these widths and scrolls sideways. A press
// anywhere on a visible tab selects it, also on the strip's last line,
// where a horizontal scroll bar would take the press: in a window at
// fractional points across the tab, in the terminal on every cell that lies
// on that tab alone.
TEST(ViewRoot, AClickAnywhereOnAVisibleTabSelectsIt) {
  const std::pair<Page, const char*> tabs[] = {{Page::Overview, "overview"},
                                               {Page::Files, "files"},
                                               {Page::Jobs, "jobs"},
                                               {Page::Audit, "audit"},
                                               {Page::Config, "config"}};
  for (const bool window : {true, false}) {
    for (const std::uint32_t cols : {100u, 40u}) {
      Screen sc(bare_app(), cols, 25);
      if (window) {
        window_frame(sc);
        window_frame(sc);
      } else {
        sc.show();
      }
      const std::string where = std::string(window ? "window " : "terminal ") + std::to_string(cols);
      SCOPED_TRACE(where + "\n" + sc.dump());
      bool overflows = false;
      for (const auto& r : sc.rt.regions) {
        if (r.key == id("tab-scroll")) overflows = r.content.x > r.rect.w;
      }
      EXPECT_TRUE(overflows);
      int visible = 0;
      for (const auto& [page, label] : tabs) {
        const std::optional<gfx::geom::Rect> r = sc.rect_of(id("page-tabs", "tab", label));
        if (!r) continue;
        ++visible;
        std::vector<gfx::geom::Vec2> points;
        if (window) {
          for (const float fx : {0.02f, 0.5f, 0.98f}) {
            for (const float fy : {0.02f, 0.5f, 0.75f, 0.98f}) points.push_back({r->x + fx * r->w, r->y + fy * r->h});
          }
        } else {
          for (float c = std::ceil(r->x); c + 1 <= r->x + r->w; ++c) {
            for (float row = std::floor(r->y); row < r->y + r->h; ++row) points.push_back({c, row});
          }
        }
        ASSERT_FALSE(points.empty()) << label;
        for (const gfx::geom::Vec2 p : points) {
          std::vector<Msg> got = sc.route(down(p.x, p.y));
          for (Msg& m : sc.route(up(p.x, p.y))) got.push_back(std::move(m));
          EXPECT_EQ(got, std::vector<Msg>{Msg::SetPage{page}}) << label << " at " << p.x << ", " << p.y;
        }
      }
      EXPECT_GE(visible, 2);
      // Without a bar the strip still scrolls sideways under the wheel.
      const std::vector<InputEvent> wheel{InputEvent::Wheel{{1, 0}, {4, 0}}};
      for (int i = 0; i < 3; ++i) {
        if (window) {
          window_frame(sc, i == 0 ? wheel : std::vector<InputEvent>{});
        } else {
          sc.frame(i == 0 ? wheel : std::vector<InputEvent>{});
        }
      }
      EXPECT_GT(sc.rt.core.offset_of(id("tab-scroll")).x, 0.0f);
    }
  }
}

TEST(ViewRoot, GlobalKeys) {
  Screen sc(bare_app());
  sc.show();
  const std::pair<InputEvent, Msg> cases[] = {
      {ctrl('r'), Msg::Refresh{}},
      {ctrl('t'), Msg::ToggleTheme{}},
      {ch('?'), Msg::ToggleShortcuts{}},
      {fkey(1), Msg::ToggleShortcuts{}},
      {ctrl('1'), Msg::SetPage{Page::Overview}},
      {ctrl('2'), Msg::SetPage{Page::Files}},
      {ctrl('3'), Msg::SetPage{Page::Jobs}},
      {ctrl('4'), Msg::SetPage{Page::Audit}},
      {ctrl('5'), Msg::SetPage{Page::Config}},
  };
  for (const auto& [e, want] : cases) EXPECT_EQ(sc.route(e), std::vector<Msg>{want});
}

TEST(ViewRoot, PageChangesThroughKeysAndTabs) {
  struct Case {
    InputEvent key;
    std::string_view shown;
  };
  const Case cases[] = {
      {ctrl('2'), "loading directory"}, {ctrl('3'), "background jobs"}, {ctrl('4'), "storage checks"},
      {ctrl('5'), "loading config"},    {ctrl('1'), "recent activity"},
  };
  Screen sc(bare_app());
  sc.show();
  for (const Case& c : cases) {
    sc.frame({c.key});
    sc.frame();
    EXPECT_TRUE(sc.has(c.shown)) << c.shown << "\n" << sc.dump();
  }
}

TEST(ViewRoot, ContentWidth) {
  // Beyond 110 cells the page is centred with equal margins.
  struct Case {
    std::uint32_t cols;
    int left;  // where the page starts
  };
  for (Case c : {Case{100, 2}, Case{115, 2}, Case{116, 3}, Case{200, 45}}) {
    TarnviewApp a = bare_app();
    a.page = Page::Audit;
    Screen sc(std::move(a), c.cols, 30);
    sc.show();
    SCOPED_TRACE(std::to_string(c.cols) + "\n" + sc.dump());
    // The checks card has 2 cells of padding before its title.
    EXPECT_EQ(sc.col_of("storage checks"), c.left + 2);
  }
}

TEST(ViewRoot, ShortcutsOverlay) {
  struct Case {
    Page page;
    std::vector<std::string_view> shown;
    std::vector<std::string_view> hidden;
  };
  const Case cases[] = {
      {Page::Overview, {"everywhere", "switch page", "close overlay / dialog"}, {"cut, then paste to move"}},
      {Page::Files, {"cut, then paste to move", "upload into open folder", "everywhere"}, {"refresh job status"}},
      {Page::Jobs, {"refresh jobs + activity"}, {"open folder"}},
      {Page::Audit, {"refresh job status"}, {"open folder"}},
      {Page::Config, {"toggle theme"}, {"refresh job status"}},
  };
  for (const Case& c : cases) {
    TarnviewApp a = bare_app();
    a.page = c.page;
    a.shortcuts_open = true;
    Screen sc(std::move(a), 100, 40);
    sc.show();
    SCOPED_TRACE(sc.dump());
    EXPECT_TRUE(sc.has("keyboard shortcuts"));
    for (auto t : c.shown) EXPECT_TRUE(sc.has(t)) << t;
    for (auto t : c.hidden) EXPECT_FALSE(sc.has(t)) << t;
    EXPECT_EQ(sc.route(key(KeyCode::Escape)), std::vector<Msg>{Msg::ToggleShortcuts{}});
  }
}

TEST(ViewRoot, ConfirmBarAndLayers) {
  TarnviewApp a = bare_app();
  open_listing(a, {file(11, "notes.txt")});
  a.pending_confirm = app::PendingConfirm{11, app::EntryAction::Delete{}, "delete notes.txt?"};
  Screen sc(std::move(a));
  sc.show();
  SCOPED_TRACE(sc.dump());
  EXPECT_TRUE(sc.has("delete notes.txt?"));
  // "yes" has the focus; Escape answers no; the page's keys below get nothing.
  EXPECT_EQ(sc.route(key(KeyCode::Enter)), std::vector<Msg>{Msg::Confirm{ui_components::confirm::ConfirmMsg::Yes}});
  EXPECT_EQ(sc.route(key(KeyCode::Escape)), std::vector<Msg>{Msg::Confirm{ui_components::confirm::ConfirmMsg::No}});
  EXPECT_TRUE(sc.route(ch('d')).empty());
  // With the shortcuts overlay above, the overlay gets the keys; closed again,
  // the bar answers again.
  sc.app().shortcuts_open = true;
  sc.frame();
  sc.frame();
  EXPECT_EQ(sc.route(key(KeyCode::Escape)), std::vector<Msg>{Msg::ToggleShortcuts{}});
  sc.frame({key(KeyCode::Escape)});
  sc.frame();
  EXPECT_FALSE(sc.app().shortcuts_open);
  EXPECT_EQ(sc.route(key(KeyCode::Escape)), std::vector<Msg>{Msg::Confirm{ui_components::confirm::ConfirmMsg::No}});
}

TEST(ViewRoot, FinderSection) {
  struct Case {
    const char* name;
    std::optional<Loadable<std::vector<types::SearchHit>>> search;
    std::string last_query;
    std::vector<std::string> shown;
  };
  types::SearchHit hit;
  hit.ino = 40;
  hit.name = "report.pdf";
  hit.size = 2048;
  hit.path = {{1, "root"}, {20, "docs"}, {40, "report.pdf"}};
  const std::vector<Case> cases = {
      {"nothing asked", std::nullopt, "", {}},
      {"loading", Loadable<std::vector<types::SearchHit>>::Loading{}, "rep", {}},
      {"failed", Loadable<std::vector<types::SearchHit>>::Failed{"search exploded"}, "rep", {"search exploded"}},
      {"hits", Loadable<std::vector<types::SearchHit>>::Loaded{{hit}}, "rep", {"report.pdf", "docs"}},
  };
  for (const Case& c : cases) {
    TarnviewApp a = bare_app();
    open_listing(a, {});
    a.browser.finder.open = true;
    a.browser.finder.query = c.last_query;
    a.browser.last_query = c.last_query;
    a.browser.search = c.search;
    Screen sc(std::move(a));
    sc.show();
    SCOPED_TRACE(std::string(c.name) + "\n" + sc.dump());
    for (const auto& t : c.shown) EXPECT_TRUE(sc.has(t)) << t;
    // The finder's field has the keys: typing edits the query, Escape closes.
    auto msgs = sc.route(ch('x'));
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(msgs[0].is<Msg::Finder>());
    EXPECT_EQ(sc.route(key(KeyCode::Escape)),
              std::vector<Msg>{Msg::Finder{ui_components::finder::FinderMsg::Close{}}});
  }
}

TEST(ViewRoot, ToastsOnBothScreens) {
  for (bool login : {false, true}) {
    TarnviewApp a = bare_app();
    if (login) a.login.emplace();
    a.toasts.push(ui_components::toast::ToastKind::Error, "delete failed: busy");
    Screen sc(std::move(a));
    sc.show();
    EXPECT_TRUE(sc.has("delete failed: busy")) << sc.dump();
  }
}

}  // namespace
