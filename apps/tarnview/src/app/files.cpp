// The files page's handlers: moving through folders, the search overlay's
// results, entry operations, the dialogs, cut and paste, and dropped files.
#include "app/files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include <tarn/text.hpp>
#include <fmt/format.h>
#include <tarn/overloaded.hpp>
#include <tarn/utf8.hpp>

#include "api/http.hpp"
#include "app/app.hpp"

namespace app {

namespace files {

// Made for showing only: the toasts use it, while the upload itself opens the dropped path with
// its bytes unchanged.
std::string display_name(std::string_view path) {
  return tarn::utf8::sanitize(std::filesystem::path(path).filename().native());
}

// mount_target relies on this for each step it joins: ".." would climb out of the mount, and a
// name starting with "/" would replace the whole path built so far.
bool sound_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool is_loopback_url(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string_view host = url.substr(scheme_end + 3);
  // The path, query and fragment go first, so an "@" or ":" in them cannot be taken for part of
  // the host.
  host = host.substr(0, host.find_first_of("/?#"));
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  if (!host.empty() && host.front() == '[') {
    // The bracketed IPv6 form, without its port.
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    // The brackets stay on: "[::1]:8080" becomes "[::1]". Cutting at the first colon, as below,
    // would leave only "[".
    host = host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return api::http::is_loopback_host(host);
}

std::optional<std::string> mount_target(std::string_view mount_point, std::span<const std::string> names,
                                        std::string_view base_url) {
  namespace fs = std::filesystem;
  // On a remote monitor the mount point is a path of that other machine; a folder of the same name
  // here would be the wrong one.
  if (mount_point.empty() || !is_loopback_url(base_url)) return std::nullopt;
  if (!std::all_of(names.begin(), names.end(), [](const std::string& n) { return sound_name(n); }))
    return std::nullopt;
  // With an error_code the filesystem calls report a missing or unreadable path through ec instead
  // of throwing, and each failure ends in "no target".
  std::error_code ec;
  const fs::path mount = fs::canonical(fs::path(mount_point), ec);
  if (ec || !fs::is_directory(mount, ec)) return std::nullopt;
  // Joined from the mount point as given and resolved afterwards, so a link below the mount that
  // leads elsewhere shows up in the comparison. Without names the target is the mount point
  // itself.
  fs::path joined(mount_point);
  for (const std::string& n : names) joined /= n;
  const fs::path target = fs::canonical(joined, ec);
  if (ec || !fs::is_directory(target, ec)) return std::nullopt;
  // Component by component, so "/mnt/tarnwell-other" is not inside "/mnt/tarnwell".
  auto m = mount.begin();
  auto t = target.begin();
  // The mount's steps must all begin the target. For mount "/mnt/tarnwell" and target
  // "/mnt/tarnwell/a", the steps "/", "mnt" and "tarnwell" match and "a" is left over, which is
  // fine. A target that runs out first is rejected before t is read.
  for (; m != mount.end(); ++m, ++t) {
    if (m->empty()) continue;  // the empty last step of a path ending in "/"
    if (t == target.end() || *m != *t) return std::nullopt;
  }
  return target.string();
}

}  // namespace files

// Moves the selection one row and stops at both ends instead of wrapping round.
void TarnviewApp::select_step(bool down) {
  const auto* listing = browser.listing();
  if (!listing || listing->empty()) {
    browser.selected = 0;
    return;
  }
  const std::uint64_t last = listing->size() - 1;
  std::uint64_t s = browser.selected;
  if (down) {
    s = s < last ? s + 1 : last;
  } else {
    // The min pulls back a selection left beyond a shorter listing: with 5 entries and row 9
    // selected, up gives min(8, 4) = 4. Testing for 0 first keeps the unsigned value from
    // wrapping.
    s = s > 0 ? std::min(s - 1, last) : 0;
  }
  browser.selected = s;
}

void TarnviewApp::open_selected(const state::types::Entry* entry) {
  if (!entry) return;
  const state::types::Entry copy = *entry;  // open_entry grows the path the entry lives in
  const auto [opened, ino] = browser.open_entry(copy);
  if (opened) request_children(ino);
}

// The root stays on the path, so going up from it only asks for its listing again if that is not
// loaded.
void TarnviewApp::go_up() {
  if (browser.path.size() > 1) {
    browser.path.pop_back();
    browser.selected = 0;
  }
  // ChildrenLoaded drops results for a folder that is not the last on the path, so one left while
  // still loading has to be asked for again on return.
  if (!browser.path.empty() && !browser.path.back().listing.loaded()) request_children(browser.path.back().ino);
}

// An inode that is not on the path ends at the root, since the loop keeps the first step.
void TarnviewApp::open_crumb(std::uint64_t ino) {
  while (browser.path.size() > 1 && browser.path.back().ino != ino) browser.path.pop_back();
  browser.selected = 0;
  if (!browser.path.empty() && !browser.path.back().listing.loaded()) request_children(browser.path.back().ino);
}

void TarnviewApp::update_finder(ui_components::finder::FinderMsg m) {
  using Out = ui_components::finder::FinderOutput;
  const std::optional<Out> out = browser.finder.update(std::move(m));
  if (!out) return;
  if (std::holds_alternative<Out::Search>(out->v)) {
    // Nothing is sent here. Each change of the query restarts the wait, and debounce_search sends
    // it from tick once it has rested long enough.
    browser.query_changed_at = now;
    return;
  }
  const std::size_t row = std::get<Out::Open>(out->v).index;
  if (!browser.search) return;
  const auto* hits = browser.search->loaded();
  // The row is checked against the results held now, which may have been reset or replaced since
  // the row was drawn.
  if (!hits || row >= hits->size()) return;
  const std::vector<state::files::Crumb> folders = state::files::hit_folders((*hits)[row]);
  const auto [revealed, ino] = browser.reveal(folders);
  if (revealed) request_children(ino);
}

void TarnviewApp::run_selected(EntryAction action, const state::types::Entry* e) {
  // One operation at a time per entry: the inode stays in busy until its ActionDone arrives.
  if (!e || browser.busy.contains(e->ino)) return;
  if (std::optional<std::string> q = action.question(e->name)) {
    // The inode and action are stored with the question, so the answer applies to this entry even
    // if the selection moves meanwhile.
    pending_confirm = PendingConfirm{e->ino, action, std::move(*q)};
  } else {
    run_entry_action(action, e->ino);
  }
}

void TarnviewApp::run_entry_action(EntryAction action, std::uint64_t ino) {
  if (!api) return;
  // Marked only once a request is certain to go out; without one, no ActionDone would come to
  // clear the mark.
  browser.busy.insert(ino);
  using A = EntryAction;
  std::visit(tarn::Overloaded{
                 [&](A::Pin) { api->entry_action("pin", ino); },
                 [&](A::Unpin) { api->entry_action("unpin", ino); },
                 [&](A::Download) { api->entry_action("download", ino); },
                 [&](A::Evict) { api->entry_action("evict", ino); },
                 [&](A::Delete) {
                   // The name is looked up in the folder open now, which may have changed while
                   // the question was waiting; the inode decides what is deleted.
                   std::string name = "entry";
                   if (const auto* listing = browser.listing()) {
                     auto it = std::find_if(listing->begin(), listing->end(),
                                            [&](const state::types::Entry& e) { return e.ino == ino; });
                     if (it != listing->end()) name = it->name;
                   }
                   api->delete_entry(ino, std::move(name));
                 },
                 [&](A::ConvertFormat c) { api->convert_format(ino, c.zstd); },
                 [&](A::ConvertTree c) { api->convert_tree(ino, c.zstd); },
             },
             action.v);
}

void TarnviewApp::submit_dialog() {
  if (!browser.dialog || !browser.dialog->valid() || !api) return;
  // A copy of its own, because the dialog that holds the text is reset below.
  std::string name(tarn::text::trim(browser.dialog->name()));
  if (const auto* r = std::get_if<state::files::FileDialog::Rename>(&browser.dialog->v)) {
    browser.busy.insert(r->ino);
    api->rename_entry(r->ino, std::move(name));
  } else {
    const std::uint64_t parent = browser.current_ino();
    browser.busy.insert(parent);
    api->mkdir(parent, std::move(name));
  }
  // Must come last: r points into the dialog.
  browser.dialog.reset();
}

void TarnviewApp::cut_selected() {
  const auto* e = browser.selected_entry();
  if (!e || e->ino == state::files::ROOT_INO) return;
  toast(ToastKind::Info, fmt::format("cut {} — open a folder and press p", e->name));
  // Holds copies of the name and inode, so the cut outlives the listing and the folder it was made
  // in.
  browser.cut = state::files::Cut{e->name, e->ino};
}

void TarnviewApp::paste() {
  // A cut serves one paste: it is taken out before anything is checked, so a second p does
  // nothing.
  std::optional<state::files::Cut> cut = std::exchange(browser.cut, std::nullopt);
  if (!cut) return;
  // Into the folder itself or anywhere below it: the monitor would have to
  // detach the folder from the tree.
  if (browser.on_path(cut->ino)) {
    toast(ToastKind::Error, "cannot move a folder into itself");
    return;
  }
  if (!api) return;
  browser.busy.insert(cut->ino);
  api->move_entry(cut->ino, browser.current_ino(), std::move(cut->name));
}

void TarnviewApp::show_format() {
  const auto* e = browser.selected_entry();
  if (!e || e->entry_type == state::types::EntryType::Directory) return;
  const std::uint64_t ino = e->ino;
  // The panel opens at once as loading; FormatLoaded later replaces it with the result.
  browser.format_panel.emplace(state::files::FormatPanel{ino, Loadable<state::types::StorageInfo>::Loading{}});
  if (api) api->fetch_format(ino);
}

void TarnviewApp::upload_dropped(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is accepted, while folders, devices
  // and unreadable paths are refused.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    toast(ToastKind::Error, "drop a file, not a folder");
    return;
  }
  const std::string name = files::display_name(path);
  if (remote_config && api) {
    if (const auto* cfg = remote_config->loaded()) {
      const std::vector<std::string> below_root = browser.upload_path();
      // Copying into the mount needs a loaded config and a folder that resolves locally. If either
      // is lacking, control falls through to the upload over HTTP.
      if (std::optional<std::string> target = files::mount_target(cfg->mount_point, below_root, api->base())) {
        toast(ToastKind::Info, fmt::format("uploading {}...", name));
        api::Api::upload_to_mount(events_tx, std::move(*target), path);
        return;
      }
    }
  }
  if (!api) {
    toast(ToastKind::Error, "not connected — nothing to upload to");
    return;
  }
  toast(ToastKind::Info, texts::uploading_over(name, api->base()));
  api->upload_http(browser.current_ino(), path);
}

}  // namespace app
