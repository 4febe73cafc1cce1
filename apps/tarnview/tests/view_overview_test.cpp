// The overview page in the terminal: the statistics cards, the transfers
// panel and the recent activity, in each state and both widths.
#include "view_support.hpp"

namespace {

using namespace view_test;

struct Size {
  std::uint32_t cols, rows;
  bool wide;
};
// The two widths lie on either side of the point where the page changes its layout, so wide
// selects the expectation in the tests that loop over them.
constexpr Size SIZES[] = {{100, 30, true}, {70, 25, false}};

types::Stats some_stats() {
  types::Stats s;
  s.total_inodes = 1234;
  s.cached_count = 56;
  s.partial_count = 7;
  // 1.5 times 1024 bytes, which the cache size card shows as "1.5 KB".
  s.cache_size_bytes = 1536;
  s.pinned_count = 3;
  s.dirty_count = 2;
  s.sync_error_count = 1;
  return s;
}

TEST(ViewOverview, StatisticsByState) {
  for (Size s : SIZES) {
    {
      TarnviewApp a = bare_app();
      Screen sc(std::move(a), s.cols, s.rows + 10);
      sc.show();
      SCOPED_TRACE(sc.dump());
      // Absent statistics: the skeleton bars, no spinner text, no cards.
      EXPECT_FALSE(sc.has("entries"));
      // The two panels load independently of the statistics and do show a loading text of their
      // own.
      EXPECT_TRUE(sc.has("loading transfers"));
      EXPECT_TRUE(sc.has("loading activity"));
    }
    {
      TarnviewApp a = bare_app();
      a.stats = Loadable<types::Stats>::Failed{"HTTP 502"};
      Screen sc(std::move(a), s.cols, s.rows);
      sc.show();
      SCOPED_TRACE(sc.dump());
      EXPECT_TRUE(sc.has("Stats unavailable"));
      EXPECT_TRUE(sc.has("HTTP 502"));
      // The whole list is compared, so the click must send exactly one Refresh, the same message
      // that Ctrl+R sends.
      EXPECT_EQ(sc.route_click(id("retry-stats")), std::vector<Msg>{Msg::Refresh{}});
    }
    {
      TarnviewApp a = bare_app();
      a.stats = Loadable<types::Stats>::Loaded{some_stats()};
      Screen sc(std::move(a), s.cols, s.rows);
      sc.show();
      SCOPED_TRACE(sc.dump());
      for (std::string_view t : {"entries", "1234", "cached", "56", "partial", "cache size", "1.5 KB", "pinned",
                                 "sync errors"})
        EXPECT_TRUE(sc.has(t)) << t;
      // The wide label is longer than its card's width allows.
      EXPECT_EQ(sc.has("dirty (pending"), s.wide);
      EXPECT_TRUE(sc.has("dirty"));
    }
  }
}

TEST(ViewOverview, CacheLimitSuffix) {
  struct Case {
    // No value means that no remote config is loaded at all; 0 means a loaded config whose limit
    // is 0. Both show the size without a suffix.
    std::optional<double> max;
    std::string shown;
  };
  const Case cases[] = {{20, "1.5 KB / 20 GB"}, {0, "1.5 KB"}, {std::nullopt, "1.5 KB"}};
  for (const Case& c : cases) {
    TarnviewApp a = bare_app();
    a.stats = Loadable<types::Stats>::Loaded{some_stats()};
    // This tests whether a value is present, not whether it is nonzero, so the 0 case still loads
    // a config.
    if (c.max) {
      types::RemoteConfig rc;
      rc.cache_max_gb = *c.max;
      a.remote_config = Loadable<types::RemoteConfig>::Loaded{rc};
    }
    Screen sc(std::move(a));
    sc.show();
    EXPECT_TRUE(sc.has(c.shown)) << sc.dump();
    // "1.5 KB" would also match inside a longer text with a suffix, so the missing limit needs a
    // check of its own.
    if (!c.max || *c.max == 0) {
      EXPECT_FALSE(sc.has("/ 0 GB"));
    }
  }
}

TEST(ViewOverview, TransfersPanel) {
  struct Case {
    const char* name;
    std::function<void(types::Transfers&)> set;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  // Returns a setter for n uploads of 4096 bytes; n is captured by value because the setter runs
  // after this call has ended. With 10 the total is 40960 bytes, shown as "40.0 KB". The flag is
  // set on the first upload only, and the panel lists upload-0 to upload-7.
  auto pending = [](std::size_t n) {
    return [n](types::Transfers& t) {
      for (std::size_t i = 0; i < n; ++i)
        t.pending.push_back({100 + i, "upload-" + std::to_string(i), 4096, i == 0});
      // The count and the byte total are separate fields beside the list, so they are set here to
      // agree with it.
      t.pending_count = n;
      t.total_pending_bytes = 4096 * n;
    };
  };
  types::CacheEvent ev{types::CacheEventKind::ChunkDownload, 5, "movie.mkv", 2048, 3, 0, 0};
  // Cache events alone leave the panel idle; they appear once there is a finished transfer, even a
  // default one. A transfer with a total of 0 bytes must read 0%. The setters that capture ev by
  // reference rely on it outliving this list.
  const std::vector<Case> cases = {
      {"idle", [](types::Transfers&) {}, {"Idle", "No transfers or pending uploads."}, {}},
      {"idle with cache events", [&](types::Transfers& t) { t.cache_events.push_back(ev); }, {"Idle"},
       {"recent cache activity"}},
      {"finished and cache events",
       [&](types::Transfers& t) {
         t.finished.push_back({});
         t.cache_events.push_back(ev);
       },
       {"recent cache activity", "chunks in · movie.mkv", "2.0 KB ×3"},
       {"Idle"}},
      {"active with nothing known",
       [](types::Transfers& t) { t.active.push_back({1, "empty.bin", types::TransferDirection::Download, 0, 0, 0}); },
       {"empty.bin", "0 B / 0 B (0%)"},
       {"Idle"}},
      {"active half way",
       [](types::Transfers& t) {
         // The total comes before the bytes done: 1024 of 2048 gives 50%.
         t.active.push_back({1, "half.bin", types::TransferDirection::Upload, 2048, 1024, 0});
       },
       {"1.0 KB / 2.0 KB (50%)"},
       {}},
      {"ten pending", pending(10), {"10 pending uploads · 40.0 KB", "upload-0", "upload-7", "failed"}, {"upload-8"}},
  };
  for (const Case& c : cases) {
    types::Transfers t;
    c.set(t);
    TarnviewApp a = bare_app();
    a.transfers = Loadable<types::Transfers>::Loaded{t};
    Screen sc(std::move(a), 100, 40);
    sc.show();
    SCOPED_TRACE(std::string(c.name) + "\n" + sc.dump());
    for (const auto& x : c.shown) EXPECT_TRUE(sc.has(x)) << x;
    for (const auto& x : c.hidden) EXPECT_FALSE(sc.has(x)) << x;
  }
}

TEST(ViewOverview, ActivityPanel) {
  {
    TarnviewApp a = bare_app();
    // A loaded page without entries, which must read differently from one that is still loading.
    a.overview_activity = Loadable<types::ActivityPage>::Loaded{{}};
    Screen sc(std::move(a));
    sc.show();
    EXPECT_TRUE(sc.has("No activity yet")) << sc.dump();
  }
  {
    TarnviewApp a = bare_app();
    a.overview_activity = Loadable<types::ActivityPage>::Failed{"timed out"};
    Screen sc(std::move(a));
    sc.show();
    EXPECT_TRUE(sc.has("Request failed")) << sc.dump();
    EXPECT_EQ(sc.route_click(id("retry")), std::vector<Msg>{Msg::Refresh{}});
  }
  {
    types::ActivityPage p;
    // The panel shows the first 24 entries, so /p/23 is the last one visible and /p/24 is cut.
    for (int i = 0; i < 30; ++i) {
      types::ActivityEntry e;
      e.action = "upload";
      e.name = "n" + std::to_string(i);
      // Without a path the row falls back to the name, hence "upload n0" beside "upload /p/23".
      e.path = i == 0 ? "" : "/p/" + std::to_string(i);
      e.timestamp = "12:00:" + std::to_string(10 + i);
      e.status = i == 0 ? "error" : "ok";
      if (i == 0) e.error_message = std::string(120, 'e');
      p.data.push_back(e);
    }
    p.total = 30;
    TarnviewApp a = bare_app();
    a.overview_activity = Loadable<types::ActivityPage>::Loaded{p};
    // The grid is 80 rows high so that the missing entry is due to the panel's limit, not to the
    // bottom of the screen.
    Screen sc(std::move(a), 100, 80);
    sc.show();
    SCOPED_TRACE(sc.dump());
    EXPECT_TRUE(sc.has("upload n0"));
    EXPECT_TRUE(sc.has("upload /p/23"));
    EXPECT_FALSE(sc.has("upload /p/24"));
    // The error line: 89 characters and "…" over however many lines it takes.
    std::string joined;
    for (const auto& l : sc.lines) joined += l;
    EXPECT_NE(joined.find("…"), std::string::npos);
    std::size_t es = 0;
    // This counts each e on the screen, so the upper bound leaves room for up to 59 from other
    // texts. Comparing bytes works because an ASCII letter never occurs inside a longer UTF-8
    // character.
    for (char c : joined) es += c == 'e' ? 1 : 0;
    EXPECT_GE(es, 89u);
    EXPECT_LT(es, 89u + 60u);
  }
}

TEST(ViewOverview, PanelsSideBySideOrStacked) {
  for (Size s : SIZES) {
    TarnviewApp a = bare_app();
    a.stats = Loadable<types::Stats>::Loaded{some_stats()};
    Screen sc(std::move(a), s.cols, s.rows + 10);
    sc.show();
    SCOPED_TRACE(sc.dump());
    if (s.wide) {
      // Equal rows mean side by side. Activity is not loaded here, yet its heading is already
      // drawn.
      EXPECT_EQ(sc.row_of("transfers"), sc.row_of("recent activity"));
    } else {
      EXPECT_LT(sc.row_of("transfers"), sc.row_of("recent activity"));
    }
  }
}

}  // namespace
