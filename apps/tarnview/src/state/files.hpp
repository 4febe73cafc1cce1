#pragma once
// What the files page remembers between frames: the chain of open folders
// from the root down to the one shown, the selected row, the search overlay
// and its results, the storage-format panel, the new-folder or rename
// dialog, the entry cut for a move and the entries with an operation in
// flight, and where the listing's scroll view stands. UI thread only, like the rest of the application state.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <ui-components/finder.hpp>

#include "state/loadable.hpp"
#include "state/types/records.hpp"

namespace state::files {

using state::types::Entry;
using state::types::SearchHit;
using state::types::StorageInfo;
using ui_components::finder::FinderRow;
using ui_components::finder::FinderState;

inline constexpr std::uint64_t ROOT_INO = 1;

// One open folder.
struct DirNode {
  Loadable<std::vector<Entry>> listing;  // the children in reply order
  std::string name;                      // "root" for the root
  std::uint64_t ino = 0;

  bool operator==(const DirNode&) const = default;
};

// A folder named by its inode and its name.
using Crumb = std::pair<std::uint64_t, std::string>;

struct FileDialog {
  struct NewFolder {
    std::string name;
    bool operator==(const NewFolder&) const = default;
  };
  struct Rename {
    std::string name;
    std::uint64_t ino = 0;
    bool operator==(const Rename&) const = default;
  };

  std::variant<NewFolder, Rename> v;

  FileDialog(NewFolder n) : v(std::move(n)) {}
  FileDialog(Rename r) : v(std::move(r)) {}

  const std::string& name() const;
  // The trimmed name is a name a folder entry can have: not empty, not "."
  // or "..", no "/" and no backslash.
  bool valid() const;
  // Replaces the name; the variant and a rename's inode stay.
  void set_name(std::string name);

  bool operator==(const FileDialog&) const = default;
};

// The storage-format panel and the file it describes.
struct FormatPanel {
  std::uint64_t ino = 0;
  Loadable<StorageInfo> info;

  bool operator==(const FormatPanel&) const = default;
};

// What the listing's scroll view last reported: its top line (the scroll
// offset) and the lines it is high. The view builds only the rows near it.
struct ListingViewport {
  float top = 0;
  float height = 0;

  bool operator==(const ListingViewport&) const = default;
};

// The entry remembered for the next paste.
struct Cut {
  std::string name;
  std::uint64_t ino = 0;

  bool operator==(const Cut&) const = default;
};

struct BrowserState {
  std::vector<DirNode> path;  // root first once filled; the folder shown last
  std::uint64_t selected = 0;
  FinderState finder;
  std::optional<float> query_changed_at;  // a query change not yet searched
  std::string last_query;                 // the trimmed query of the last search started
  std::optional<Loadable<std::vector<SearchHit>>> search;
  std::optional<FormatPanel> format_panel;
  std::optional<FileDialog> dialog;
  std::optional<Cut> cut;
  std::set<std::uint64_t> busy;  // operations in flight
  std::optional<ListingViewport> viewport;  // none before the listing's first report

  // The open folder's inode; the root's before the path is filled.
  std::uint64_t current_ino() const;
  // A folder entry becomes the open folder (its listing loading, the first
  // row selected): (true, its inode). Any other entry changes nothing:
  // (false, 0).
  std::pair<bool, std::uint64_t> open_entry(const Entry& entry);
  // The path becomes the root and then one node per folder given (from just
  // below the root down), every listing loading; the search is forgotten.
  // (true, the new open folder's inode).
  std::pair<bool, std::uint64_t> reveal(std::span<const Crumb> folders);
  // The open folders, root first.
  std::vector<Crumb> breadcrumb() const;
  // The names of the open folders below the root, in order: where the open
  // folder lies under the mount point.
  std::vector<std::string> upload_path() const;
  // Whether the folder is one of the open folders (the open one or above it).
  bool on_path(std::uint64_t ino) const;
  // The open folder's loaded listing, or null.
  const std::vector<Entry>* listing() const;
  // The listing's entry at the selected row, or null.
  const Entry* selected_entry() const;
};

// The folders to reveal for a search hit: the hit's path segments for a
// folder (the hit itself last), all but the last for a file; never the root.
std::vector<Crumb> hit_folders(const SearchHit& hit);

// One finder row per hit, in hit order: the name, the full path and
// "folder" or the size.
std::vector<FinderRow> finder_rows(std::span<const SearchHit> hits);

}  // namespace state::files
