// The files page in the terminal: the listing in its states and widths,
// the breadcrumb, the state icons and row actions, the cut indicator, the
// storage-format panel, the dialogs and the page's keys; a row's buttons
// acting on their own row; and a long folder, of which the listing builds
// only the rows near its view, looking and acting as if it built them all.
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "view_support.hpp"
#include "views/row_window.hpp"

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
      if (std::string_view(c.name) == "empty") {
        EXPECT_FALSE(sc.rect_of(id("files-scroll")));
      }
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

// ---- long folders ----

std::vector<types::Entry> long_folder(std::size_t n) {
  std::vector<types::Entry> v;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t ino = 1000 + i;
    types::Entry e = i % 7 == 0 ? folder(ino, "folder-" + std::to_string(i)) : file(ino, "file-" + std::to_string(i));
    e.size = 100 + i * 37;
    e.is_pinned = i % 5 == 0;
    e.is_cached = i % 3 == 0;
    if (!e.is_cached && i % 4 == 1) e.cached_bytes = e.size / 2;
    e.dirty = i % 11 == 0;
    if (i % 13 == 0) e.remote_id.reset();
    v.push_back(std::move(e));
  }
  return v;
}

// The same application building every row whatever its listing reports:
// the listing as it was drawn before it built only the rows near its view.
struct EveryRowApp : TarnviewApp {
  explicit EveryRowApp(TarnviewApp a) : TarnviewApp(std::move(a)) {}
  bool update(Msg m) override {
    if (m.is<Msg::ListingViewport>()) return false;
    return TarnviewApp::update(std::move(m));
  }
  ui::element::Element<Msg> view(const ui::runtime::Theme& theme, float width, float height) override {
    browser.viewport = state::files::ListingViewport{0, 1e9f};
    return TarnviewApp::view(theme, width, height);
  }
};

// A long folder on two screens, one building the rows near its view and one
// building them all, fed the same frames. The statistics line, which times
// the frames, is off.
struct Twins {
  Screen windowed;
  BasicScreen<EveryRowApp> every;

  Twins(std::size_t n, std::uint64_t selected, Size s)
      : windowed(app(n, selected), s.cols, s.rows), every(EveryRowApp(app(n, selected)), s.cols, s.rows) {}

  static TarnviewApp app(std::size_t n, std::uint64_t selected) {
    TarnviewApp a = files_app(long_folder(n));
    a.show_stats = false;
    a.browser.selected = selected;
    a.browser.cut = state::files::Cut{"file-31", 1031};
    a.browser.busy.insert(1032);
    return a;
  }

  void frame(const std::vector<InputEvent>& events = {}) {
    windowed.frame(events);
    every.frame(events);
  }

  // The grids are equal cell for cell, and every element on screen sits in
  // the same place on both, so that a click meets the same row.
  void expect_same(const std::string& what) {
    SCOPED_TRACE(what + "\n" + windowed.dump() + "--- every row built:\n" + every.dump());
    EXPECT_TRUE(windowed.grid == every.grid);
    EXPECT_EQ(windowed.lines, every.lines);
    std::map<std::uint64_t, gfx::geom::Rect> shown;
    for (const auto& r : every.rt.regions)
      if (r.rect.w > 0 && r.rect.h > 0) shown.emplace(r.key, r.rect);
    std::size_t on_screen = 0;
    for (const auto& r : windowed.rt.regions) {
      if (!(r.rect.w > 0 && r.rect.h > 0)) continue;
      ++on_screen;
      const auto it = shown.find(r.key);
      ASSERT_NE(it, shown.end()) << "a region only the windowed build shows";
      EXPECT_EQ(it->second, r.rect);
    }
    EXPECT_EQ(on_screen, shown.size());
    EXPECT_EQ(windowed.rt.core.offset_of(id("files-scroll")), every.rt.core.offset_of(id("files-scroll")));
  }
};

constexpr std::size_t LONG = 3000;
// Long enough for several views of rows between top, middle and bottom;
// short enough for a build of every row in every frame.
constexpr std::size_t TWIN = 200;

// A wheel turn over the middle of the listing.
InputEvent wheel(float rows) { return InputEvent::Wheel{{30, 15}, {0, rows}}; }

TEST(ViewFilesLong, TopMiddleAndBottomAsEveryRowBuilt) {
  for (Size s : SIZES) {
    for (std::uint64_t selected : {std::uint64_t{0}, std::uint64_t{TWIN / 2}, std::uint64_t{TWIN - 1}}) {
      Twins t(TWIN, selected, s);
      t.frame();
      t.expect_same("first frame, row " + std::to_string(selected) + " selected at " + std::to_string(s.cols));
      t.frame();
      t.expect_same("second frame, row " + std::to_string(selected) + " selected at " + std::to_string(s.cols));
      const std::string name = (selected % 7 == 0 ? "folder-" : "file-") + std::to_string(selected) + " ";
      EXPECT_TRUE(t.windowed.has(name)) << name;
    }
  }
}

TEST(ViewFilesLong, WheelAndDragAsEveryRowBuilt) {
  for (Size s : SIZES) {
    Twins t(TWIN, TWIN / 2, s);
    t.frame();
    // Wheel steps smaller and larger than a view, up to both ends; every
    // frame of the easing on the way.
    const float turns[] = {3, -5, 40, -100000, 100000};
    for (float rows : turns) {
      t.frame({wheel(rows)});
      for (int i = 0; i < 4; ++i) {
        t.expect_same("wheel " + std::to_string(rows) + ", frame " + std::to_string(i) + " at " + std::to_string(s.cols));
        t.frame();
      }
    }
    // Dragging the content up by ten lines, then past the end.
    t.frame({down(30, 20), InputEvent::PointerMove{{30, 10}}});
    t.expect_same("dragged at " + std::to_string(s.cols));
    t.frame({InputEvent::PointerMove{{30, 0}}, up(30, 0)});
    for (int i = 0; i < 4; ++i) {
      t.expect_same("released past the end, frame " + std::to_string(i));
      t.frame();
    }
  }
}

TEST(ViewFilesLong, SelectionMovesAsEveryRowBuilt) {
  for (Size s : SIZES) {
    Twins t(TWIN, 0, s);
    t.frame();
    // Down past the bottom edge, one key a frame: the selected row stays the
    // last line shown.
    for (std::uint32_t i = 0; i < s.rows + 3; ++i) {
      t.frame({key(KeyCode::Down)});
      t.expect_same("down " + std::to_string(i + 1));
    }
    EXPECT_EQ(t.windowed.app().browser.selected, s.rows + 3);
    // Many keys in one frame, down and then up past the top edge.
    t.frame(std::vector<InputEvent>(40, key(KeyCode::Down)));
    t.expect_same("40 down in one frame");
    t.frame(std::vector<InputEvent>(60, key(KeyCode::Up)));
    t.expect_same("60 up in one frame");
    // A jump of the selection, as a search result makes it, far down and
    // back to the top.
    for (std::uint64_t to : {std::uint64_t{170}, std::uint64_t{0}, std::uint64_t{TWIN - 1}}) {
      t.windowed.app().browser.selected = to;
      t.every.app().browser.selected = to;
      t.frame();
      t.expect_same("selection set to " + std::to_string(to));
      EXPECT_TRUE(t.windowed.has("-" + std::to_string(to) + " ")) << to;
    }
    // The wheel takes the view away from the selection; a key brings it back.
    t.frame({wheel(-120)});
    for (int i = 0; i < 10; ++i) t.frame();
    t.expect_same("scrolled away from the selection");
    t.frame({key(KeyCode::Up)});
    t.expect_same("up after scrolling away");
    EXPECT_TRUE(t.windowed.has("-" + std::to_string(TWIN - 2) + " "));
  }
}

// In the middle of a long folder a row's buttons, folder links and the keys
// act as on a short one, and a file dropped on the page is uploaded.
TEST(ViewFilesLong, RowsActOnTheirOwnRow) {
  TarnviewApp a = files_app(long_folder(LONG));
  a.browser.selected = 0;
  Screen sc(std::move(a));
  sc.show();
  sc.frame({wheel(1500)});
  for (int i = 0; i < 6; ++i) sc.frame();
  SCOPED_TRACE(sc.dump());
  // The first file row and the first folder row on screen, far from the
  // selected one.
  auto first_shown = [&](const char* element, bool dir) -> std::uint64_t {
    for (std::uint64_t i = 0; i < LONG; ++i)
      if ((i % 7 == 0) == dir && sc.rect_of(id(element, 1000 + i))) return i;
    return 0;
  };
  const std::uint64_t file_row = first_shown("delete", false);
  const std::uint64_t folder_row = first_shown("dir", true);
  ASSERT_GT(file_row, 1000u);
  ASSERT_GT(folder_row, 1000u);
  ASSERT_TRUE(sc.rect_of(id("delete", 1000 + file_row)).has_value());
  ASSERT_TRUE(sc.rect_of(id("dir", 1000 + folder_row)).has_value());
  EXPECT_EQ(sc.route_click(id("dir", 1000 + folder_row)), std::vector<Msg>{Msg::OpenEntry{1000 + folder_row}});
  EXPECT_EQ(sc.route_click(id("rename", 1000 + file_row)), std::vector<Msg>{Msg::RenameSelected{1000 + file_row}});
  sc.frame(sc.click_on(id("delete", 1000 + file_row)));
  sc.frame();
  ASSERT_TRUE(sc.app().pending_confirm.has_value());
  EXPECT_EQ(sc.app().pending_confirm->ino, 1000 + file_row);
  EXPECT_NE(sc.app().pending_confirm->question.find("file-" + std::to_string(file_row) + "?"), std::string::npos);
  sc.app().pending_confirm.reset();
  sc.frame();
  EXPECT_EQ(sc.route(ch('d')), std::vector<Msg>{Msg::RunEntryAction{EntryAction::Delete{}}});
  EXPECT_EQ(sc.route(InputEvent::FileDrop{"/tmp/a.txt"}), std::vector<Msg>{Msg::FileDropped{"/tmp/a.txt"}});
}

// A frame of a 50,000-entry folder builds a few screens of rows, not all.
TEST(ViewFilesLong, BuildsOnlyTheRowsNearTheView) {
  for (Size s : SIZES) {
    TarnviewApp a = files_app(long_folder(50000));
    a.browser.selected = 25000;
    Screen sc(std::move(a), s.cols, s.rows);
    sc.show();
    SCOPED_TRACE(sc.dump());
    EXPECT_TRUE(sc.has("file-25000 "));
    std::size_t rows = 0;
    for (std::uint64_t ino = 1000; ino < 51000; ++ino)
      if (sc.rt.core.seen_last.contains(id("entry", ino))) ++rows;
    ASSERT_TRUE(sc.app().browser.viewport.has_value());
    EXPECT_GE(static_cast<float>(rows), sc.app().browser.viewport->height);
    EXPECT_LE(rows, 4 * s.rows);
    EXPECT_EQ(sc.app().browser.viewport->top, sc.rt.core.offset_of(id("files-scroll")).y);
  }
}

TEST(RowWindow, Spans) {
  using views::row_window::rows_to_build;
  using views::row_window::Span;
  using V = state::files::ListingViewport;
  struct Case {
    const char* name;
    std::size_t count, before, selected;
    std::optional<V> seen;
    std::vector<Span> want;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"empty", 0, 1, 0, V{0, 20}, {}},
      {"short list", 10, 1, 3, V{0, 20}, {{0, 10}}},
      {"before the first report", 1000, 0, 0, std::nullopt, {{0, 64 + 33}}},
      {"at the top, header line", 1000, 1, 0, V{0, 20}, {{0, 30}}},
      {"in the middle", 1000, 0, 500, V{490, 20}, {{479, 521}}},
      {"selection below the view", 1000, 0, 500, V{0, 20}, {{0, 31}, {470, 512}}},
      {"selection above the view", 1000, 0, 10, V{500, 20}, {{0, 41}, {489, 531}}},
      {"at the bottom", 1000, 0, 999, V{980, 20}, {{969, 1000}}},
      {"overscrolled past the top", 1000, 0, 0, V{-3, 20}, {{0, 28}}},
      {"an offset that is no number", 1000, 0, 0, V{nan, nan}, {{0, 64 + 33}}},
      {"a fractional offset", 1000, 0, 500, V{490.5f, 20}, {{479, 522}}},
      {"a tall view", 100, 0, 50, V{0, 1e9f}, {{0, 100}}},
  };
  for (const Case& c : cases) EXPECT_EQ(rows_to_build(c.count, c.before, c.selected, c.seen), c.want) << c.name;
}

// Whatever the view and the selection, the spans hold every row on the lines
// shown now and after the selected row's reveal, and no more than a few views.
TEST(RowWindow, HoldsWhatIsShown) {
  const std::uint32_t seed = std::random_device{}();
  std::mt19937 rng(seed);
  for (int round = 0; round < 2000; ++round) {
    const std::size_t count = std::uniform_int_distribution<std::size_t>(1, 5000)(rng);
    const std::size_t before = std::uniform_int_distribution<std::size_t>(0, 1)(rng);
    const std::size_t selected = std::uniform_int_distribution<std::size_t>(0, count - 1)(rng);
    const float height = static_cast<float>(std::uniform_int_distribution<int>(1, 80)(rng));
    const float top = static_cast<float>(std::uniform_int_distribution<int>(-8, 2 * static_cast<int>(count))(rng)) / 2;
    const auto spans = views::row_window::rows_to_build(count, before, selected, state::files::ListingViewport{top, height});
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    std::vector<bool> built(count);
    std::size_t total = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      ASSERT_LT(spans[i].begin, spans[i].end);
      if (i > 0) {
        ASSERT_LT(spans[i - 1].end, spans[i].begin);
      }
      for (std::size_t r = spans[i].begin; r < spans[i].end; ++r) built[r] = true;
      total += spans[i].end - spans[i].begin;
    }
    ASSERT_LE(total, static_cast<std::size_t>(2 * (2 * height + 8)));
    const float line = static_cast<float>(selected + before);
    float revealed = top;
    if (line < top) revealed = line;
    if (line + 1 > top + height) revealed = line + 1 - height;
    for (const float t : {top, revealed}) {
      for (float l = std::floor(t); l < t + height; l += 1) {
        const float r = l - static_cast<float>(before);
        if (r >= 0 && r < static_cast<float>(count)) {
          ASSERT_TRUE(built[static_cast<std::size_t>(r)]) << "line " << l;
        }
      }
    }
    ASSERT_TRUE(built[selected]);
  }
}

}  // namespace
