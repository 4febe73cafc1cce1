// The file browser's state and the small operations the files page, update
// and event handling share on it.
#include "state/files.hpp"

#include <algorithm>

#include <tarn/text.hpp>

#include "state/types/display.hpp"

namespace state::files {

namespace {

DirNode root_node() { return DirNode{Loadable<std::vector<Entry>>::Loading{}, "root", ROOT_INO}; }

}  // namespace

const std::string& FileDialog::name() const {
  // The return type is spelled out because a lambda's deduced type drops the reference: name()
  // would then return a reference to a temporary copy.
  return std::visit([](const auto& d) -> const std::string& { return d.name; }, v);
}

bool FileDialog::valid() const {
  // Only the check trims; the stored name keeps its spaces. " .. " is refused as "..", and "a/b"
  // for its slash.
  const std::string_view n = tarn::text::trim(name());
  return !n.empty() && n != "." && n != ".." && n.find_first_of("/\\") == std::string_view::npos;
}

void FileDialog::set_name(std::string text) {
  std::visit([&](auto& d) { d.name = std::move(text); }, v);
}

std::uint64_t BrowserState::current_ino() const { return path.empty() ? ROOT_INO : path.back().ino; }

std::pair<bool, std::uint64_t> BrowserState::open_entry(const Entry& entry) {
  if (entry.entry_type != state::types::EntryType::Directory) return {false, 0};
  path.push_back(DirNode{Loadable<std::vector<Entry>>::Loading{}, entry.name, entry.ino});
  selected = 0;
  return {true, entry.ino};
}

std::pair<bool, std::uint64_t> BrowserState::reveal(std::span<const Crumb> folders) {
  // Only the results and the last query go; the finder's own state and query_changed_at stay as
  // they are. With no folders given the root is the open folder, and its inode 1 is returned.
  search.reset();
  last_query.clear();
  path.clear();
  path.push_back(root_node());
  for (const auto& [ino, name] : folders) path.push_back(DirNode{Loadable<std::vector<Entry>>::Loading{}, name, ino});
  selected = 0;
  return {true, path.back().ino};
}

std::vector<Crumb> BrowserState::breadcrumb() const {
  std::vector<Crumb> out;
  out.reserve(path.size());
  for (const DirNode& n : path) out.emplace_back(n.ino, n.name);
  return out;
}

std::vector<std::string> BrowserState::upload_path() const {
  std::vector<std::string> out;
  // Index 0 is the root, which adds no name below the mount point: root, docs, 2024 gives docs,
  // 2024. With an empty path the loop does not run.
  for (std::size_t i = 1; i < path.size(); ++i) out.push_back(path[i].name);
  return out;
}

bool BrowserState::on_path(std::uint64_t ino) const {
  return std::any_of(path.begin(), path.end(), [&](const DirNode& n) { return n.ino == ino; });
}

const std::vector<Entry>* BrowserState::listing() const { return path.empty() ? nullptr : path.back().listing.loaded(); }

const Entry* BrowserState::selected_entry() const {
  const std::vector<Entry>* l = listing();
  // The row is not tied to the listing's length, so it is checked at each call; an empty listing
  // gives null even for row 0.
  if (l == nullptr || selected >= l->size()) return nullptr;
  return &(*l)[selected];
}

std::vector<Crumb> hit_folders(const SearchHit& hit) {
  std::size_t n = hit.path.size();
  // A file's last segment is the file itself, so docs, a.txt leaves docs. Without the test for n >
  // 0 an empty path would wrap the unsigned count around, and the loop would read past the
  // segments.
  if (hit.entry_type != state::types::EntryType::Directory && n > 0) --n;
  std::vector<Crumb> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(hit.path[i].ino, hit.path[i].name);
  return out;
}

std::vector<FinderRow> finder_rows(std::span<const SearchHit> hits) {
  std::vector<FinderRow> rows;
  rows.reserve(hits.size());
  for (const SearchHit& h : hits) {
    const bool folder = h.entry_type == state::types::EntryType::Directory;
    rows.push_back(FinderRow{h.name, h.full_path(), folder ? "folder" : state::types::human_bytes(h.size)});
  }
  return rows;
}

}  // namespace state::files
