// The files page: the breadcrumb with the cut indicator, the listing of the
// open folder with its state icons and row actions, the storage-format
// panel of the selected file, the key hints and the new-folder or rename
// dialog. The listing builds only the rows near what its scroll view shows.
#include <array>

#include <fmt/format.h>
#include <ui-components/button.hpp>
#include <ui-components/dialog.hpp>
#include <ui-components/status.hpp>

#include "state/types/display.hpp"
#include "views/icons.hpp"
#include "views/row_window.hpp"
#include "views/views.hpp"

namespace views::files {

namespace b = ui::element::build;
namespace status = ui_components::status;
using app::EntryAction;
using gfx::input::KeyCode;
using state::types::Entry;
using state::types::EntryType;
using state::types::truncate;
using ui::element::Align;
using ui::element::KeyCombo;
using ui::element::Rect;
using ui::element::ScrollTo;
using ui::element::Size;

namespace {

namespace svg = icons;

// Width from which the listing shows its header, the size column and the action buttons, and from
// which the long key hints are used. 80 itself counts as wide, 79 does not.
constexpr float WIDE = 80;

El breadcrumb(const app::TarnviewApp& a, const Theme& theme) {
  auto row = b::row<Msg>().width(Size::Fill(1)).height(Size::Fixed(1)).gap(0.5f).align(Align::Center);
  const std::vector<state::files::Crumb> crumbs = a.browser.breadcrumb();
  for (std::size_t i = 0; i < crumbs.size(); ++i) {
    const auto& [ino, name] = crumbs[i];
    auto t = b::text<Msg>(truncate(name, 20)).height(Size::Fixed(1));
    // The last crumb is the open folder, so it is bold and has no link. Leaving the loop here also
    // avoids a trailing separator: three crumbs a, b and c read "a / b / c", with only a and b
    // clickable.
    if (i + 1 == crumbs.size()) {
      row.child(std::move(t).bold());
      break;
    }
    t.color(theme.accent).on_click(Msg::OpenCrumb{ino}).id("crumb", ino);
    row.child(std::move(t));
    row.child(line("/", theme.muted));
  }
  return row;
}

El toolbar(const app::TarnviewApp& a, const Theme& theme) {
  auto bar = b::row<Msg>().height(Size::Fixed(1)).gap(1).align(Align::Center).child(breadcrumb(a, theme));
  // The cut entry is kept in the browser state and not in a folder's listing, so the indicator and
  // its paste link remain while the user moves to the target folder.
  if (const auto& cut = a.browser.cut) {
    bar.child(icon(svg::SCISSORS, theme.warning));
    bar.child(line(fmt::format("cut: {}", truncate(cut->name, 20)), theme.warning));
    auto paste = line("paste here", theme.accent).on_click(Msg::Paste{});
    paste.id("paste-here");
    bar.child(std::move(paste));
  }
  bar.child(ui_components::button::icon_button<Msg>(theme, "new-folder", svg::NEW_FOLDER, Msg{Msg::NewFolder{}}, 1));
  return bar;
}

El state_cell(const Entry& e, const Theme& theme);
El actions_cell(const app::TarnviewApp& a, const Entry& e, const Theme& theme);

// Builds one row of height 1. That height is a rule of the listing: the spacers for unbuilt rows
// and the scroll position both count one unit per entry, so a taller row or a gap between rows
// would put them out of step.
El entry_row(const app::TarnviewApp& a, const Entry& e, bool selected, bool wide, const Theme& theme) {
  const bool dir = e.entry_type == EntryType::Directory;
  const auto& cut = a.browser.cut;
  auto row = b::row<Msg>().height(Size::Fixed(1)).padding(0, 1, 0, 1).gap(1).align(Align::Center);
  // The id is taken from the inode and not from the row's position, so it stays with the entry
  // when the listing is reordered or only partly built.
  row.id("entry", e.ino);
  if (selected) row.background(theme.surface_alt);
  if (cut && cut->ino == e.ino) row.opacity(0.5f);
  row.child(icon(dir ? svg::FOLDER : svg::FILE, theme.muted));
  auto name = b::text<Msg>(truncate(e.name, 44)).width(Size::Fill(1)).height(Size::Fixed(1));
  // Only a directory's name is a link. A file's name carries no click message here.
  if (dir) {
    name.color(theme.accent).on_click(Msg::OpenEntry{e.ino});
    name.id("dir", e.ino);
  }
  row.child(std::move(name));
  if (wide) row.child(line(e.display_size(), theme.muted).width(Size::Fixed(10)));
  row.child(state_cell(e, theme));
  if (wide) row.child(actions_cell(a, e, theme));
  return row;
}

// Rows the frame does not build: as high as they would be, drawing nothing.
El unbuilt_rows(std::size_t count) { return b::spacer<Msg>().height(Size::Fixed(static_cast<float>(count))); }

// Draws the header, then alternates spacers and built rows so that the column is as high as if
// every entry had been built. Scroll offsets therefore mean the same whichever rows exist. Nothing
// is stored here: the selection and the viewport are read from the browser state.
El listing_view(const app::TarnviewApp& a, const std::vector<Entry>& entries, const Theme& theme, float width) {
  if (entries.empty())
    return status::empty_state<Msg>(theme, "Empty folder", "Drop a file to upload it, or press n for a new folder.");
  const bool wide = width >= WIDE;
  auto col = b::column<Msg>();
  if (wide) {
    // The column widths repeat those of entry_row: 2 for the icon, the rest for the name, 10 for
    // the size, 14 for state_cell and 18 for actions_cell. Padding and gap match as well. Change
    // them together, or the titles drift from their columns.
    col.child(b::row<Msg>()
                  .height(Size::Fixed(1))
                  .padding(0, 1, 0, 1)
                  .gap(1)
                  .child(b::text<Msg>("").width(Size::Fixed(2)))
                  .child(b::text<Msg>("name").color(theme.muted).width(Size::Fill(1)))
                  .child(b::text<Msg>("size").color(theme.muted).width(Size::Fixed(10)))
                  .child(b::text<Msg>("state").color(theme.muted).width(Size::Fixed(14)))
                  .child(b::text<Msg>("actions").color(theme.muted).width(Size::Fixed(18))));
  }
  const std::size_t header = wide ? 1 : 0;
  // next is the first entry not yet accounted for. With 100 entries and a single span from 40 to
  // 60, the column gets a spacer of 40, twenty rows and a final spacer of 40. Spans have to be
  // ascending and must not overlap, or the total height would be wrong.
  std::size_t next = 0;
  for (const row_window::Span& span :
       row_window::rows_to_build(entries.size(), header, a.browser.selected, a.browser.viewport)) {
    if (span.begin > next) col.child(unbuilt_rows(span.begin - next));
    for (std::size_t i = span.begin; i < span.end; ++i)
      col.child(entry_row(a, entries[i], i == a.browser.selected, wide, theme));
    next = span.end;
  }
  if (next < entries.size()) col.child(unbuilt_rows(entries.size() - next));
  // Rows are one unit high, so the row number is also its position, shifted by the header. Entry 5
  // is at 6 in the wide layout and at 5 in the narrow one.
  const float y = static_cast<float>(a.browser.selected) + static_cast<float>(header);
  return b::scroll(std::move(col))
      .id("files-scroll")
      .scroll_to(ScrollTo::Reveal(Rect{0, y, 1, 1}))
      .on_viewport([](const ui::element::ScrollViewport& v) -> std::optional<Msg> {
        return Msg::ListingViewport{v.offset.y, v.viewport.y};
      });
}

El body(const app::TarnviewApp& a, const Theme& theme, float width) {
  const auto& path = a.browser.path;
  // The lambda gives the different builders one common type, El, so the height can be set once for
  // whichever state is shown.
  El out = [&]() -> El {
    // Tested first because back() on an empty path is undefined. An empty path means no folder is
    // open yet and is shown as loading.
    if (path.empty()) return status::loading_state<Msg>(theme, "loading directory");
    const auto& listing = path.back().listing;
    if (const auto* entries = listing.loaded()) return listing_view(a, *entries, theme, width);
    if (const std::string* error = listing.failed())
      return error_state(theme, "Request failed", *error, Retry{"retry", Msg::Refresh{}});
    return status::loading_state<Msg>(theme, "loading directory");
  }();
  out.height(Size::Fill(1));
  return out;
}

std::optional<El> format_panel(const app::TarnviewApp& a, const Theme& theme) {
  const auto& fp = a.browser.format_panel;
  const Entry* selected = a.browser.selected_entry();
  // The panel belongs to the inode it was opened for. Once the selection moves to another entry,
  // or there is none, it is left out, so the details never appear under a different file.
  if (!fp || !selected || selected->ino != fp->ino) return std::nullopt;
  auto row = b::row<Msg>()
                 .height(Size::Fixed(1))
                 .padding(0, 1, 0, 1)
                 .background(theme.surface)
                 .radius(theme.radius);
  if (fp->info.is_loading()) {
    row.child(b::text<Msg>("format: ...").color(theme.muted));
  } else if (const std::string* error = fp->info.failed()) {
    row.child(b::paragraph<Msg>(*error).color(theme.danger));
  } else {
    // Reached only when the info is neither loading nor failed, which is what makes the
    // dereference valid.
    const state::types::StorageInfo& info = *fp->info.loaded();
    const bool zstd = info.format == state::types::StorageFormat::Zstd;
    std::string text = fmt::format("storage: {}", zstd ? "zstd" : "plain");
    // Encoded size and level are both optional and are added independently. A zstd file with level
    // 3 and no encoded size reads "storage: zstd level 3".
    if (info.encoded_size) text += fmt::format(" ({} encoded)", state::types::human_bytes(*info.encoded_size));
    if (info.zstd_level) text += fmt::format(" level {}", *info.zstd_level);
    // Offers the opposite of the current format, and the flag asks for zstd: a zstd file gets
    // "convert to plain" with false, any other gets "convert to zstd" with true. The action names
    // the panel's inode explicitly.
    auto convert = line(fmt::format("convert to {}", zstd ? "plain" : "zstd"), theme.accent)
                       .on_click(Msg::RunEntryAction{EntryAction::ConvertFormat{!zstd}, fp->ino});
    convert.id("convert", fp->ino);
    row.child(b::row<Msg>()
                  .gap(1)
                  .align(Align::Center)
                  .child(b::text<Msg>(text).height(Size::Fixed(1)))
                  .child(std::move(convert)));
  }
  return El(std::move(row));
}

// These texts are written by hand and not derived from key_table, so a changed key binding has to
// be changed here too.
El hints(const Theme& theme, float width) {
  std::string_view text = width < WIDE
                              ? "↑↓ select · enter open · / search · n new · drop to upload · ? keys"
                              : "↑↓ select · enter open · ← up · / search · n new folder · r rename · d delete · "
                                "x/p cut/paste · f format · drop to upload";
  return b::row<Msg>().height(Size::Fixed(1)).child(b::text<Msg>(text).color(theme.muted));
}

El dialog_view(const state::files::FileDialog& d, const Theme& theme, float width) {
  namespace dialog = ui_components::dialog;
  // The variant held by the dialog state decides the title, id, subtitle and button label; the
  // rest is shared by both forms.
  const bool rename = std::holds_alternative<state::files::FileDialog::Rename>(d.v);
  dialog::Dialog<Msg> dlg{.title = rename ? "rename" : "new folder",
                          .on_close = Msg::DialogCancel{},
                          .id = rename ? "rename-dialog" : "mkdir-dialog",
                          .width = 56};
  dlg.subtitle = rename ? "the change syncs to Drive as a move" : "created in the open directory and synced to Drive";
  dlg.body.push_back(dialog::form_field_h(theme, "name",
                                          b::text_input<Msg>(d.name(), &Msg::files_dialog_input)
                                              .id("file-dialog-name")
                                              .placeholder("name")
                                              .autofocus()
                                              .key(KeyCombo::Key(KeyCode::Enter), Msg::DialogSubmit{}),
                                          2));
  dlg.actions.push_back(b::button<Msg>("cancel", Msg::DialogCancel{}).id("file-dialog-cancel"));
  // An invalid name leaves this empty, and the primary button then has no message to send.
  std::optional<Msg> submit;
  if (d.valid()) submit = Msg::DialogSubmit{};
  dlg.actions.push_back(ui_components::button::primary_button<Msg>(theme, "file-dialog-submit",
                                                                   rename ? "rename" : "create", std::move(submit)));
  return std::move(dlg).view(theme, width);
}

El state_cell(const Entry& e, const Theme& theme) {
  auto cell = b::row<Msg>().width(Size::Fixed(14)).gap(0.5f).align(Align::Center);
  if (e.is_pinned) cell.child(icon(svg::PIN, theme.accent));
  // A sync error hides the upload icon, even if the entry is dirty as well. The pin is independent
  // and can stand beside either.
  if (e.sync_error) {
    cell.child(icon(svg::WARNING, theme.danger));
  } else if (e.dirty) {
    cell.child(icon(svg::UPLOAD, theme.warning));
  }
  if (e.is_cached) {
    // A file shows a percentage only when some of it, but not all, is cached; directories and
    // files with nothing cached show neither. 512 bytes out of 2048 give "25%". The zero-size test
    // keeps the division from running on 0.
    cell.child(icon(svg::CHECK, theme.success));
  } else if (e.entry_type == EntryType::File && e.cached_bytes && *e.cached_bytes != 0) {
    const double pct =
        e.size == 0 ? 0.0 : static_cast<double>(*e.cached_bytes) / static_cast<double>(e.size) * 100.0;
    cell.child(line(fmt::format("{:.0f}%", pct), theme.muted).width(Size::Fixed(4)));
  }
  return cell;
}

// Every button names its own row's inode, so that a click acts on the row
// it sits in whichever row is selected.
El actions_cell(const app::TarnviewApp& a, const Entry& e, const Theme& theme) {
  namespace button = ui_components::button;
  auto cell = b::row<Msg>().width(Size::Fixed(18)).align(Align::Center);
  // While an operation on this inode is under way the busy icon replaces all the buttons, so no
  // second action can be started from the row.
  if (a.browser.busy.contains(e.ino)) {
    cell.child(icon(svg::BUSY, theme.accent));
    return cell;
  }
  const bool dir = e.entry_type == EntryType::Directory;
  // Combines the action's name with the inode into the button's id, since the same action appears
  // in many rows.
  auto act = [&](std::string_view id, std::string_view svg, Msg msg) {
    cell.child(button::icon_button<Msg>(theme, button::IdKey(id, e.ino), svg, std::move(msg), 1));
  };
  auto run = [&](EntryAction action) { return Msg{Msg::RunEntryAction{action, e.ino}}; };
  act("pin", svg::PIN, e.is_pinned ? run(EntryAction::Unpin{}) : run(EntryAction::Pin{}));
  if (dir) act("zip-tree", svg::PACKAGE, run(EntryAction::ConvertTree{true}));
  // Evict and download exclude each other through is_cached, so a row has at most four buttons. A
  // dirty file gets no evict button, since its cached copy holds changes still marked for upload.
  // Download needs a remote id, as there is nothing to fetch without one.
  if (!dir && e.is_cached && !e.dirty) act("evict", svg::CLOUD_OFF, run(EntryAction::Evict{}));
  if (!dir && !e.is_cached && e.remote_id) act("dl", svg::DOWNLOAD, run(EntryAction::Download{}));
  act("rename", svg::EDIT, Msg::RenameSelected{e.ino});
  act("delete", svg::TRASH, run(EntryAction::Delete{}));
  return cell;
}

}  // namespace

std::span<const std::pair<KeyCombo, Msg>> key_table() {
  // Static, because the returned span only refers to the array and has to stay valid after the
  // call. Rename and delete name no inode here, in contrast to the row buttons, which pass their
  // own.
  static const std::array<std::pair<KeyCombo, Msg>, 13> table{{
      {KeyCombo::Key(KeyCode::Up), Msg::SelectUp{}},
      {KeyCombo::Key(KeyCode::Down), Msg::SelectDown{}},
      {KeyCombo::Key(KeyCode::Enter), Msg::OpenSelected{}},
      {KeyCombo::Key(KeyCode::Backspace), Msg::GoUp{}},
      {KeyCombo::Key(KeyCode::Left), Msg::GoUp{}},
      {KeyCombo::Char('/'), Msg::OpenFinder{}},
      {KeyCombo::Char('f'), Msg::ShowFormat{}},
      {KeyCombo::Char('n'), Msg::NewFolder{}},
      {KeyCombo::Char('r'), Msg::RenameSelected{}},
      {KeyCombo::Char('d'), Msg::RunEntryAction{EntryAction::Delete{}}},
      {KeyCombo::Key(KeyCode::Delete), Msg::RunEntryAction{EntryAction::Delete{}}},
      {KeyCombo::Char('x'), Msg::Cut{}},
      {KeyCombo::Char('p'), Msg::Paste{}},
  }};
  return table;
}

// entries is owned by this call and destroyed when it returns, so nothing in the built element may
// refer to it. Selection, cut state and viewport still come from a.
El listing(const app::TarnviewApp& a, std::vector<Entry> entries, const Theme& theme, float width) {
  return listing_view(a, entries, theme, width);
}

El page(const app::TarnviewApp& a, const Theme& theme, float width) {
  auto root = b::column<Msg>().width(Size::Fill(1)).height(Size::Fill(1)).gap(1);
  // The keys are bound on the page's root and not on single rows, so their number does not depend
  // on how many rows are built.
  for (const auto& [combo, msg] : key_table()) root.key(combo, msg);
  root.on_file_drop([](const std::string& path) -> std::optional<Msg> { return Msg::FileDropped{path}; });
  root.child(toolbar(a, theme)).child(body(a, theme, width)).child(format_panel(a, theme)).child(hints(theme, width));
  // The stack lets the dialog lie over the page instead of taking room in its column. Without a
  // dialog the page is the only layer.
  auto layers = b::stack<Msg>().child(std::move(root));
  if (a.browser.dialog) layers.child(dialog_view(*a.browser.dialog, theme, width));
  return layers;
}

}  // namespace views::files
