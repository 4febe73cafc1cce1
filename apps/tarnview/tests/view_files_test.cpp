// The files page in the terminal: the listing in its states and widths,
// the breadcrumb, the state icons and row actions, the cut indicator, the
// storage-format panel, the dialogs and the page's keys; and a row's
// buttons acting on their own row.
#include "view_support.hpp"

namespace {

using namespace view_test;
using app::EntryAction;

struct Size {
  std::uint32_t cols, rows;
  bool wide;
};
constexpr Size SIZES[] = {{100, 30, true}, {70, 25, false}};

const char* const LONG_HINT = "↑↓ select · enter open · ← up · / search · n new folder · r rename";
const char* const SHORT_HINT = "↑↓ select · enter open · / search · n new · drop to upload · ? keys";

std::vector<types::Entry> sample() {
  std::vector<types::Entry> v;
  v.push_back(folder(10, "photos"));
  v.push_back(file(11, "notes.txt"));
  v.push_back(file(12, "report.pdf"));
  v.push_back(file(13, "draft.md"));
  v.push_back(file(14, "video.mp4"));
  v.push_back(file(15, "budget.xlsx"));
  return v;
}

TarnviewApp files_app(std::vector<types::Entry> entries) {
  TarnviewApp a = bare_app();
  open_listing(a, std::move(entries));
  return a;
}

TEST(ViewFiles, ListingStates) {
  struct Case {
    const char* name;
    std::function<void(TarnviewApp&)> set;
    std::vector<std::string_view> shown;
    std::vector<std::string_view> hidden;
  };
  const std::vector<Case> cases = {
      {"no path", [](TarnviewApp& a) { a.browser.path.clear(); }, {"loading directory"}, {"Empty folder"}},
      {"loading",
       [](TarnviewApp& a) { a.browser.path.back().listing = Loadable<std::vector<types::Entry>>::Loading{}; },
       {"loading directory"},
       {"notes.txt"}},
      {"failed",
       [](TarnviewApp& a) {
         a.browser.path.back().listing = Loadable<std::vector<types::Entry>>::Failed{"HTTP 500: disk on fire"};
       },
       {"Request failed", "HTTP 500: disk on fire", "retry"},
       {"notes.txt"}},
      {"empty",
       [](TarnviewApp& a) { a.browser.path.back().listing = Loadable<std::vector<types::Entry>>::Loaded{{}}; },
       {"Empty folder", "Drop a file to upload it, or press n for a new folder."},
       {"actions"}},
      {"loaded", [](TarnviewApp&) {}, {"photos", "notes.txt", "budget.xlsx"}, {"loading directory"}},
  };
  for (Size s : SIZES) {
    for (const Case& c : cases) {
      TarnviewApp a = files_app(sample());
      c.set(a);
      Screen sc(std::move(a), s.cols, s.rows);
      sc.show();
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(s.cols) + "\n" + sc.dump());
      for (auto t : c.shown) EXPECT_TRUE(sc.has(t)) << t;
      for (auto t : c.hidden) EXPECT_FALSE(sc.has(t)) << t;
      EXPECT_TRUE(sc.has(s.wide ? LONG_HINT : SHORT_HINT));
      if (std::string_view(c.name) == "empty") EXPECT_FALSE(sc.rect_of(id("files-scroll")));
      if (std::string_view(c.name) == "failed") {
        EXPECT_EQ(sc.route_click(id("retry")), std::vector<Msg>{Msg::Refresh{}});
      }
    }
  }
}

TEST(ViewFiles, WideAndNarrowColumns) {
  for (Size s : SIZES) {
    auto entries = sample();
    entries[1].size = 1536;
    Screen sc(files_app(entries), s.cols, s.rows);
    sc.show();
    SCOPED_TRACE(sc.dump());
    // The column header and the size and action columns only when wide.
    EXPECT_EQ(sc.has("actions"), s.wide);
    EXPECT_EQ(sc.has("1.5 KB"), s.wide);
    EXPECT_EQ(sc.rect_of(id("delete", std::uint64_t{11})).has_value(), s.wide);
    // Folder names are links that open them.
    EXPECT_EQ(sc.route_click(id("dir", std::uint64_t{10})), std::vector<Msg>{Msg::OpenEntry{10}});
  }
}

TEST(ViewFiles, BreadcrumbAndNames) {
  TarnviewApp a = files_app({});
  a.browser.path.push_back(state::files::DirNode{Loadable<std::vector<types::Entry>>::Loading{}, "a", 20});
  a.browser.path.push_back(state::files::DirNode{
      Loadable<std::vector<types::Entry>>::Loaded{{folder(40, std::string(45, 'f')), file(41, std::string(44, 'g'))}},
      std::string(21, 'b'), 30});
  Screen sc(std::move(a));
  sc.show();
  SCOPED_TRACE(sc.dump());
    // (the half-cell gaps round away on the grid)
  EXPECT_TRUE(sc.has("root/ a/ " + std::string(19, 'b') + "…"));
  EXPECT_TRUE(sc.has(std::string(43, 'f') + "…"));
  EXPECT_FALSE(sc.has(std::string(44, 'f')));
  EXPECT_TRUE(sc.has(std::string(44, 'g')));
  EXPECT_EQ(sc.route_click(id("crumb", std::uint64_t{1})), std::vector<Msg>{Msg::OpenCrumb{1}});
  EXPECT_EQ(sc.route_click(id("crumb", std::uint64_t{20})), std::vector<Msg>{Msg::OpenCrumb{20}});
  // The open folder's crumb is no link.
  EXPECT_FALSE(sc.rect_of(id("crumb", std::uint64_t{30})));
  EXPECT_TRUE(sc.cell(sc.col_of("bbbb"), sc.row_of("bbbb")).style.bold);
}

TEST(ViewFiles, StateCellAndActions) {
  auto partial = file(11, "partial.bin", 2048);
  partial.cached_bytes = 512;
  auto cached = file(12, "cached.bin");
  cached.is_cached = true;
  cached.cached_bytes = 2048;
  auto remote = file(13, "remote.bin");
  auto local = file(14, "local.bin");
  local.remote_id.reset();
  auto dirty = file(15, "dirty.bin");
  dirty.is_cached = true;
  dirty.dirty = true;
  dirty.sync_error = true;
  auto busy = file(16, "busy.bin");
  TarnviewApp a = files_app({folder(10, "dir"), partial, cached, remote, local, dirty, busy});
  a.browser.busy.insert(16);
  Screen sc(std::move(a));
  sc.show();
  SCOPED_TRACE(sc.dump());
  EXPECT_TRUE(sc.has("25%"));
  struct Row {
    std::uint64_t ino;
    std::vector<const char*> buttons;
  };
  const Row rows[] = {
      {10, {"pin", "zip-tree", "rename", "delete"}},
      {11, {"pin", "dl", "rename", "delete"}},
      {12, {"pin", "evict", "rename", "delete"}},
      {13, {"pin", "dl", "rename", "delete"}},
      {14, {"pin", "rename", "delete"}},
      {15, {"pin", "rename", "delete"}},
      {16, {}},
  };
  const char* const all[] = {"pin", "zip-tree", "evict", "dl", "rename", "delete"};
  for (const Row& r : rows) {
    for (const char* b : all) {
      const bool want = std::find_if(r.buttons.begin(), r.buttons.end(),
                                     [&](const char* x) { return std::string_view(x) == b; }) != r.buttons.end();
      EXPECT_EQ(sc.rect_of(id(b, r.ino)).has_value(), want) << b << " on " << r.ino;
    }
  }
  // The pin of a pinned entry unpins it; every button names its row.
  EXPECT_EQ(sc.route_click(id("pin", std::uint64_t{12})),
            (std::vector<Msg>{Msg::RunEntryAction{EntryAction::Pin{}, 12}}));
  EXPECT_EQ(sc.route_click(id("zip-tree", std::uint64_t{10})),
            (std::vector<Msg>{Msg::RunEntryAction{EntryAction::ConvertTree{true}, 10}}));
  EXPECT_EQ(sc.route_click(id("rename", std::uint64_t{13})), std::vector<Msg>{Msg::RenameSelected{13}});
}

// A row's buttons act on their own row: "delete" on row 5 while row 0 is
// selected asks about row 5, and a yes deletes row 5.
TEST(ViewFiles, RowButtonsActOnTheirOwnRow) {
  auto entries = sample();
  TarnviewApp a = files_app(entries);
  a.browser.selected = 0;
  Screen sc(std::move(a));
  sc.show();
  sc.frame(sc.click_on(id("delete", entries[5].ino)));
  sc.frame();
  SCOPED_TRACE(sc.dump());
  ASSERT_TRUE(sc.app().pending_confirm.has_value());
  EXPECT_EQ(sc.app().pending_confirm->ino, entries[5].ino);
  EXPECT_NE(sc.app().pending_confirm->question.find("budget.xlsx"), std::string::npos);
  EXPECT_EQ(sc.app().pending_confirm->question.find("photos"), std::string::npos);
  EXPECT_TRUE(sc.has("budget.xlsx"));
  // Rename on row 3 opens the dialog for row 3.
  sc.app().pending_confirm.reset();
  sc.frame();
  sc.frame(sc.click_on(id("rename", entries[3].ino)));
  ASSERT_TRUE(sc.app().browser.dialog.has_value());
  EXPECT_EQ(sc.app().browser.dialog->name(), "draft.md");
  // The keys still act on the selected row.
  sc.app().browser.dialog.reset();
  sc.frame();
  sc.frame({ch('d')});
  ASSERT_TRUE(sc.app().pending_confirm.has_value());
  EXPECT_EQ(sc.app().pending_confirm->ino, entries[0].ino);
}

TEST(ViewFiles, CutIndicator) {
  for (Size s : SIZES) {
    TarnviewApp a = files_app(sample());
    a.browser.cut = state::files::Cut{"report.pdf", 12};
    Screen sc(std::move(a), s.cols, s.rows);
    sc.show();
    SCOPED_TRACE(sc.dump());
    EXPECT_TRUE(sc.has("cut: report.pdf"));
    EXPECT_EQ(sc.route_click(id("paste-here")), std::vector<Msg>{Msg::Paste{}});
    // The cut row is drawn at half opacity: its text is paler than the others.
    EXPECT_FALSE(same(sc.color_of("report.pdf"), sc.color_of("notes.txt")));
  }
  Screen none(files_app(sample()));
  none.show();
  EXPECT_FALSE(none.has("cut:"));
  EXPECT_FALSE(none.has("paste here"));
}

TEST(ViewFiles, FormatPanel) {
  struct Case {
    const char* name;
    Loadable<types::StorageInfo> info;
    std::string shown;
    std::optional<Msg> convert;
  };
  types::StorageInfo zstd{types::StorageFormat::Zstd, 1536, 3};
  types::StorageInfo plain{types::StorageFormat::Plain, std::nullopt, std::nullopt};
  const Case cases[] = {
      {"loading", Loadable<types::StorageInfo>::Loading{}, "format: ...", std::nullopt},
      {"failed", Loadable<types::StorageInfo>::Failed{"no such inode"}, "no such inode", std::nullopt},
      {"zstd", Loadable<types::StorageInfo>::Loaded{zstd}, "storage: zstd (1.5 KB encoded) level 3",
       Msg{Msg::RunEntryAction{EntryAction::ConvertFormat{false}, 11}}},
      {"plain", Loadable<types::StorageInfo>::Loaded{plain}, "storage: plain",
       Msg{Msg::RunEntryAction{EntryAction::ConvertFormat{true}, 11}}},
  };
  for (const Case& c : cases) {
    TarnviewApp a = files_app(sample());
    a.browser.selected = 1;
    a.browser.format_panel = state::files::FormatPanel{11, c.info};
    Screen sc(std::move(a));
    sc.show();
    SCOPED_TRACE(std::string(c.name) + "\n" + sc.dump());
    EXPECT_TRUE(sc.has(c.shown));
    if (c.convert) {
      EXPECT_TRUE(sc.has(std::string("convert to ") + (std::string_view(c.name) == "zstd" ? "plain" : "zstd")));
      EXPECT_EQ(sc.route_click(id("convert", std::uint64_t{11})), std::vector<Msg>{*c.convert});
    }
    // Moving the selection hides the panel; moving back shows it again.
    sc.app().browser.selected = 2;
    sc.frame();
    EXPECT_FALSE(sc.has(c.shown));
    sc.app().browser.selected = 1;
    sc.frame();
    EXPECT_TRUE(sc.has(c.shown));
  }
}

TEST(ViewFiles, PageKeys) {
  Screen sc(files_app(sample()));
  sc.show();
  const std::pair<InputEvent, Msg> cases[] = {
      {key(KeyCode::Up), Msg::SelectUp{}},
      {key(KeyCode::Down), Msg::SelectDown{}},
      {key(KeyCode::Enter), Msg::OpenSelected{}},
      {key(KeyCode::Backspace), Msg::GoUp{}},
      {key(KeyCode::Left), Msg::GoUp{}},
      {ch('/'), Msg::OpenFinder{}},
      {ch('f'), Msg::ShowFormat{}},
      {ch('n'), Msg::NewFolder{}},
      {ch('r'), Msg::RenameSelected{}},
      {ch('d'), Msg::RunEntryAction{EntryAction::Delete{}}},
      {key(KeyCode::Delete), Msg::RunEntryAction{EntryAction::Delete{}}},
      {ch('x'), Msg::Cut{}},
      {ch('p'), Msg::Paste{}},
  };
  for (const auto& [event, want] : cases) EXPECT_EQ(sc.route(event), std::vector<Msg>{want});
  // A dropped file becomes an upload of its whole path.
  EXPECT_EQ(sc.route(InputEvent::FileDrop{"/tmp/some dir/a.txt"}), std::vector<Msg>{Msg::FileDropped{"/tmp/some dir/a.txt"}});
}

TEST(ViewFiles, Dialogs) {
  struct Case {
    const char* name;
    state::files::FileDialog dialog;
    bool valid;
  };
  const Case cases[] = {
      {"new empty", state::files::FileDialog::NewFolder{""}, false},
      {"new blank", state::files::FileDialog::NewFolder{"   "}, false},
      {"new slash", state::files::FileDialog::NewFolder{"a/b"}, false},
      {"new backslash", state::files::FileDialog::NewFolder{"a\\b"}, false},
      {"new named", state::files::FileDialog::NewFolder{"holiday"}, true},
      {"rename", state::files::FileDialog::Rename{"notes.txt", 11}, true},
  };
  for (Size s : SIZES) {
    for (const Case& c : cases) {
      TarnviewApp a = files_app(sample());
      a.browser.dialog = c.dialog;
      Screen sc(std::move(a), s.cols, s.rows);
      sc.show();
      SCOPED_TRACE(std::string(c.name) + "\n" + sc.dump());
      const bool rename = std::string_view(c.name) == "rename";
      EXPECT_TRUE(sc.has(rename ? "the change syncs to Drive as a move"
                                : "created in the open directory and synced to Drive"));
      EXPECT_TRUE(sc.has("cancel"));
      EXPECT_TRUE(sc.has(rename ? "rename" : "create"));
      // The field has the focus: Enter submits whatever the name, Escape cancels,
      // and the page's keys below the dialog get nothing.
      EXPECT_EQ(sc.route(key(KeyCode::Enter)), std::vector<Msg>{Msg::DialogSubmit{}});
      EXPECT_EQ(sc.route(key(KeyCode::Escape)), std::vector<Msg>{Msg::DialogCancel{}});
      EXPECT_TRUE(sc.route(key(KeyCode::Down)).empty());
      EXPECT_EQ(sc.rect_of(id("file-dialog-submit")).has_value(), c.valid);
      EXPECT_EQ(sc.route_click(id("file-dialog-cancel")), std::vector<Msg>{Msg::DialogCancel{}});
    }
  }
}

TEST(ViewFiles, SelectionStaysInView) {
  std::vector<types::Entry> many;
  for (std::uint64_t i = 0; i < 60; ++i) many.push_back(file(100 + i, "file-" + std::to_string(i)));
  for (Size s : SIZES) {
    TarnviewApp a = files_app(many);
    Screen sc(std::move(a), s.cols, s.rows);
    sc.show();
    EXPECT_TRUE(sc.has("file-0 "));
    EXPECT_FALSE(sc.has("file-40"));
    sc.app().browser.selected = 40;
    sc.frame();
    sc.frame();
    SCOPED_TRACE(sc.dump());
    EXPECT_TRUE(sc.has("file-40"));
    EXPECT_FALSE(sc.has("file-41"));
    EXPECT_FALSE(sc.has("file-0 "));
  }
}

}  // namespace
