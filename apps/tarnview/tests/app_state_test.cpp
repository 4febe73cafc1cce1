// The application's plain state: the file browser's operations, the entry
// actions' questions, message copies, and the local-path rules of dropped
// files (display names, the mount shortcut).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api_support.hpp"
#include "app/app.hpp"
#include "app/files.hpp"
#include "app/msg.hpp"
#include "state/files.hpp"

namespace {

using app::EntryAction;
using app::Msg;
using state::files::BrowserState;
using state::files::Crumb;
using state::files::FileDialog;
using state::types::Entry;
using state::types::EntryType;
using state::types::SearchHit;

// Sets just the three fields these tests look at; the rest keep their defaults.
Entry entry(std::uint64_t ino, std::string name, EntryType type) {
  Entry e;
  e.ino = ino;
  e.name = std::move(name);
  e.entry_type = type;
  return e;
}

TEST(BrowserState, OpenEntryOpensFoldersOnly) {
  BrowserState b;
  EXPECT_EQ(b.current_ino(), 1u);  // before the root exists
  // An empty list still creates the root node, which open_entry then extends.
  b.reveal({});
  // A selection other than 0 makes it visible whether opening resets it.
  b.selected = 3;
  // For a file the answer is false with ino 0, and neither path nor selection moves.
  EXPECT_EQ(b.open_entry(entry(7, "f.txt", EntryType::File)), std::make_pair(false, std::uint64_t{0}));
  EXPECT_EQ(b.path.size(), 1u);
  EXPECT_EQ(b.selected, 3u);
  // For a folder the answer is true with its ino; its node is appended in the loading state and
  // the selection returns to the first row.
  EXPECT_EQ(b.open_entry(entry(2, "Docs", EntryType::Directory)), std::make_pair(true, std::uint64_t{2}));
  ASSERT_EQ(b.path.size(), 2u);
  EXPECT_EQ(b.path.back().name, "Docs");
  EXPECT_TRUE(b.path.back().listing.is_loading());
  EXPECT_EQ(b.selected, 0u);
  EXPECT_EQ(b.current_ino(), 2u);
  EXPECT_EQ(b.breadcrumb(), (std::vector<Crumb>{{1, "root"}, {2, "Docs"}}));
  // Unlike the breadcrumb, the upload path leaves out the root.
  EXPECT_EQ(b.upload_path(), std::vector<std::string>{"Docs"});
  EXPECT_TRUE(b.on_path(1));
  EXPECT_TRUE(b.on_path(2));
  EXPECT_FALSE(b.on_path(7));
}

TEST(BrowserState, RevealRebuildsThePathFromTheRoot) {
  BrowserState b;
  // Leftovers of a search and a selection, which reveal has to clear.
  b.last_query = "x";
  b.search.emplace(state::Loadable<std::vector<SearchHit>>::Loaded{{}});
  b.selected = 4;
  EXPECT_EQ(b.reveal({}), std::make_pair(true, std::uint64_t{1}));
  EXPECT_EQ(b.breadcrumb(), (std::vector<Crumb>{{1, "root"}}));
  EXPECT_FALSE(b.search.has_value());
  EXPECT_TRUE(b.last_query.empty());

  const std::vector<Crumb> three{{2, "a"}, {5, "b"}, {9, "c"}};
  // Three folders give four nodes, as the root is put in front. The returned ino is that of the
  // last one, 9.
  EXPECT_EQ(b.reveal(three), std::make_pair(true, std::uint64_t{9}));
  ASSERT_EQ(b.path.size(), 4u);
  // Ancestors start as loading too: the path is built anew and no earlier listing is reused.
  for (const auto& n : b.path) EXPECT_TRUE(n.listing.is_loading());
  EXPECT_EQ(b.selected, 0u);
  EXPECT_EQ(b.upload_path(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(BrowserState, SearchHitsRevealTheirFolders) {
  SearchHit file_at_root;
  file_at_root.name = "x.txt";
  // The last step of a hit's path is the hit itself. For a file it is dropped, which leaves
  // nothing at the root; a folder's own step is kept.
  file_at_root.path = {{6, "x.txt"}};
  EXPECT_TRUE(state::files::hit_folders(file_at_root).empty());

  SearchHit folder_at_root;
  folder_at_root.entry_type = EntryType::Directory;
  folder_at_root.path = {{2, "Docs"}};
  EXPECT_EQ(state::files::hit_folders(folder_at_root), (std::vector<Crumb>{{2, "Docs"}}));

  SearchHit deep_file;
  deep_file.path = {{2, "Docs"}, {13, "Letters"}, {20, "to-bank.txt"}};
  // Step 20 is the file, so the folders to open are 2 and 13.
  EXPECT_EQ(state::files::hit_folders(deep_file), (std::vector<Crumb>{{2, "Docs"}, {13, "Letters"}}));
}

TEST(BrowserState, FinderRows) {
  std::vector<SearchHit> hits(3);
  hits[0].name = "a.bin";
  // 1536 / 1024 = 1.5, shown as KB; the next hit, with 1023, stays just below the limit and is
  // shown in bytes.
  hits[0].size = 1536;
  hits[0].path = {{2, "Docs"}, {3, "a.bin"}};
  hits[1].name = "b";
  hits[1].size = 1023;
  hits[1].path = {{4, "b"}};
  hits[2].name = "Music";
  hits[2].entry_type = EntryType::Directory;
  // A folder's size is ignored: its detail is the word "folder".
  hits[2].size = 99;
  hits[2].path = {{5, "Music"}};
  const auto rows = state::files::finder_rows(hits);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].title, "a.bin");
  EXPECT_EQ(rows[0].subtitle, "Docs/a.bin");
  EXPECT_EQ(rows[0].detail, "1.5 KB");
  EXPECT_EQ(rows[1].detail, "1023 B");
  EXPECT_EQ(rows[2].detail, "folder");
}

TEST(FileDialog, ValidNames) {
  struct Case {
    const char* name;
    bool valid;
  };
  // Blanks around a name do not count: " .. " fails like "..", while "  new  " passes. A slash or
  // backslash is refused anywhere, but dots only when they are the whole name and number one or
  // two, so "..." and "a..b" are fine.
  const Case cases[] = {
      {"", false},       {"   ", false},   {"a/b", false}, {"/", false},     {"a\\b", false},
      {".", false},      {"..", false},    {" .. ", false}, {" . ", false},  {"...", true},
      {"new", true},     {"  new  ", true}, {".hidden", true}, {"a..b", true},
  };
  for (const Case& c : cases) {
    // New folders and renames follow the same rule, so each name is tried in both dialogs.
    EXPECT_EQ(FileDialog(FileDialog::NewFolder{c.name}).valid(), c.valid) << '"' << c.name << '"';
    EXPECT_EQ(FileDialog(FileDialog::Rename{c.name, 5}).valid(), c.valid) << '"' << c.name << '"';
  }
  FileDialog d(FileDialog::Rename{"old", 42});
  d.set_name("new");
  // set_name replaces the text alone; the 42 that came with the dialog stays.
  EXPECT_EQ(d, FileDialog(FileDialog::Rename{"new", 42}));
}

TEST(EntryAction, Questions) {
  EXPECT_EQ(EntryAction(EntryAction::Evict{}).question("a.bin"), "evict a.bin from the local cache?");
  EXPECT_EQ(EntryAction(EntryAction::Delete{}).question("a.bin"),
            "delete a.bin? it is removed from Drive too (folders must be empty)");
  // The flag chooses the target format: true for zstd, false for plain.
  EXPECT_EQ(EntryAction(EntryAction::ConvertTree{true}).question("Docs"), "convert the whole Docs tree to zstd?");
  EXPECT_EQ(EntryAction(EntryAction::ConvertTree{false}).question("Docs"), "convert the whole Docs tree to plain?");
  // No question means there is nothing to confirm. Converting a single entry belongs here in both
  // directions, while converting a tree asks first.
  for (EntryAction a : {EntryAction(EntryAction::Pin{}), EntryAction(EntryAction::Unpin{}),
                        EntryAction(EntryAction::Download{}), EntryAction(EntryAction::ConvertFormat{true}),
                        EntryAction(EntryAction::ConvertFormat{false})})
    EXPECT_EQ(a.question("anything"), std::nullopt);
}

TEST(Msg, CopiesOwnTheirTexts) {
  // The optional lets the source be destroyed while the copy lives on; a copy that merely pointed
  // at the source's text would dangle after reset().
  std::optional<Msg> source(Msg::FileDropped{"/tmp/a file"});
  const Msg copy = *source;
  source.reset();
  EXPECT_EQ(copy, Msg(Msg::FileDropped{"/tmp/a file"}));

  // config_input(4) returns a function that takes the typed text and makes the message, with the 4
  // kept as its second field.
  std::optional<Msg> cfg(Msg::config_input(4)("7.5"));
  const Msg cfg_copy = *cfg;
  cfg.reset();
  EXPECT_EQ(cfg_copy, Msg(Msg::ConfigInput{"7.5", 4}));

  std::optional<Msg> url(Msg::login_url("http://x"));
  const Msg url_copy = *url;
  url.reset();
  EXPECT_EQ(url_copy, Msg(Msg::LoginUrl{"http://x"}));
}

TEST(DroppedFiles, DisplayNames) {
  struct Case {
    std::string path;
    std::string name;
  };
  // The name is what follows the last slash, so a path ending in one has none. The byte 0xFF is
  // never valid UTF-8 and is replaced by U+FFFD, the three bytes EF BF BD.
  const Case cases[] = {
      {"/tmp/a.txt", "a.txt"}, {"a.txt", "a.txt"}, {"./x/a b", "a b"}, {"/", ""}, {"", ""}, {"/tmp/dir/", ""},
      {"/tmp/b\xff.txt", "b\xEF\xBF\xBD.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::files::display_name(c.path), c.name) << c.path;
}

TEST(DroppedFiles, LoopbackAddresses) {
  struct Case {
    const char* url;
    bool loopback;
  };
  const Case cases[] = {
      {"http://127.0.0.1:18081", true},   {"http://127.9.8.7", true},       {"https://LOCALHOST/", true},
      {"http://localhost.:1", true},      {"http://[::1]:8080", true},      {"http://[::ffff:127.0.0.1]", true},
      {"http://user:pw@127.0.0.1:5", true}, {"http://10.0.0.1:18081", false}, {"http://example.com", false},
      {"http://localhost.example.com", false}, {"127.0.0.1:18081", false},  {"http://[::2]", false},
      {"http://128.0.0.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(app::files::is_loopback_url(c.url), c.loopback) << c.url;
}

TEST(DroppedFiles, SoundNames) {
  for (const char* bad : {"", ".", ".."}) EXPECT_FALSE(app::files::sound_name(bad)) << bad;
  EXPECT_FALSE(app::files::sound_name("a/b"));
  // The explicit length keeps the NUL inside the string; built from the bare literal it would end
  // at "a".
  EXPECT_FALSE(app::files::sound_name(std::string("a\0b", 3)));
  for (const char* good : {"a", "...", ".x", "x y"}) EXPECT_TRUE(app::files::sound_name(good)) << good;
}

// The mount shortcut builds a local path from names the monitor gave: each
// must be one plain step, and the folder must really lie in the mount.
TEST(DroppedFiles, MountTarget) {
  namespace fs = std::filesystem;
  api_test::TempDir tmp;
  const std::string mount = tmp.path() + "/mnt";
  fs::create_directories(mount + "/Docs/Sub");
  fs::create_directories(tmp.path() + "/outside");
  // Shares its leading text with the mount, so comparing paths as plain strings would wrongly take
  // it for a folder inside.
  fs::create_directories(tmp.path() + "/mnt-other");
  fs::create_directory_symlink(tmp.path() + "/outside", mount + "/Escape");
  fs::create_directory_symlink(mount + "/Docs", mount + "/Alias");
  fs::create_directory_symlink(tmp.path() + "/mnt-other", mount + "/Sibling");
  using V = std::vector<std::string>;
  // The default address is a loopback one, so a case fails only for the mount or names it passes.
  const auto target = [&](const std::string& m, const V& names, const std::string& url = "http://127.0.0.1:1") {
    return app::files::mount_target(m, names, url);
  };
  // The results are resolved paths, and the temporary folder may itself be reached through a link,
  // so the expected values start from the canonical mount.
  const std::string canon = fs::canonical(mount).string();

  EXPECT_EQ(target(mount, {}), canon);
  EXPECT_EQ(target(mount + "/", {}), canon);
  EXPECT_EQ(target(mount, {"Docs", "Sub"}), canon + "/Docs/Sub");
  EXPECT_EQ(target(mount, {"Alias"}), canon + "/Docs");               // a link that stays inside
  EXPECT_EQ(target(mount, {"Escape"}), std::nullopt);                 // a link out of the mount
  EXPECT_EQ(target(mount, {"Sibling"}), std::nullopt);                // a name that only starts alike
  EXPECT_EQ(target(mount, {".."}), std::nullopt);                     // not one plain step
  // This would lead back to the mount itself, yet it is refused: the names are judged one by one,
  // not just by where they end up.
  EXPECT_EQ(target(mount, {"Docs", ".."}), std::nullopt);
  EXPECT_EQ(target(mount, {"."}), std::nullopt);
  EXPECT_EQ(target(mount, {""}), std::nullopt);
  // The folder exists, but a slash makes this two steps in one name.
  EXPECT_EQ(target(mount, {"Docs/Sub"}), std::nullopt);
  // Six bytes with the NUL inside; cut off there, the name would match the existing Docs.
  EXPECT_EQ(target(mount, {std::string("Docs\0x", 6)}), std::nullopt);
  EXPECT_EQ(target(mount, {"Missing"}), std::nullopt);                // no such folder here
  EXPECT_EQ(target(tmp.path() + "/nowhere", {}), std::nullopt);       // no such mount here
  EXPECT_EQ(target(mount, {}, "http://192.0.2.1:18081"), std::nullopt);  // the monitor is elsewhere
  EXPECT_EQ(target("", {}), std::nullopt);
}

TEST(Texts, Uploads) {
  EXPECT_EQ(app::texts::uploading_over("a.txt", "http://127.0.0.1:1"), "uploading a.txt over HTTP...");
  // The label follows the scheme, whatever its case.
  EXPECT_EQ(app::texts::uploading_over("a.txt", "HTTPS://example.com"), "uploading a.txt over HTTPS...");
  EXPECT_EQ(app::texts::uploaded("a.txt", 1234567), "uploaded a.txt (1.2 MB) — syncs to Drive shortly");
  // The size is given in MB even when it is 0, whereas finder rows change to bytes below 1024.
  EXPECT_EQ(app::texts::uploaded("b", 0), "uploaded b (0.0 MB) — syncs to Drive shortly");
}

}  // namespace
