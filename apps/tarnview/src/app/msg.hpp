#pragma once
// The application's message: every user action a view binds to an element
// and every message of an embedded widget becomes one Msg, which the UI
// runtime hands to TarnviewApp::update. A Msg owns its texts; copies are
// deep. EntryAction names the operations the files page offers on a row.
//
// Each variant is a nested struct of Msg under the name views and key tables
// use (Msg::SetPage{Page::Files}, Msg::Refresh{}); Msg converts from each.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <ui-components/confirm.hpp>
#include <ui-components/finder.hpp>
#include <ui-components/titlebar.hpp>
#include <ui-components/toast.hpp>

namespace app::msg {

using ui_components::confirm::ConfirmMsg;
using ui_components::finder::FinderMsg;
using ui_components::titlebar::TitleBarMsg;
using ui_components::toast::ToastMsg;

// The pages, by their number.
enum class Page : std::uint8_t { Overview = 0, Files = 1, Jobs = 2, Audit = 3, Config = 4 };

// An operation on one entry. The conversions carry their target format:
// true converts to zstd, false to plain.
struct EntryAction {
  struct Pin {
    bool operator==(const Pin&) const = default;
  };
  struct Unpin {
    bool operator==(const Unpin&) const = default;
  };
  struct Download {
    bool operator==(const Download&) const = default;
  };
  struct Evict {
    bool operator==(const Evict&) const = default;
  };
  struct Delete {
    bool operator==(const Delete&) const = default;
  };
  struct ConvertFormat {
    bool zstd = false;
    bool operator==(const ConvertFormat&) const = default;
  };
  struct ConvertTree {
    bool zstd = false;
    bool operator==(const ConvertTree&) const = default;
  };

  using Value = std::variant<Pin, Unpin, Download, Evict, Delete, ConvertFormat, ConvertTree>;
  Value v;

  template <class V>
    requires std::is_constructible_v<Value, V&&>
  constexpr EntryAction(V&& a) : v(std::forward<V>(a)) {}

  // The confirm bar's question for the entry named `name`, or none when the
  // action runs at once.
  std::optional<std::string> question(std::string_view name) const;

  bool operator==(const EntryAction&) const = default;
};

struct Msg {
  struct SetPage {
    Page page = Page::Overview;
    bool operator==(const SetPage&) const = default;
  };
  struct ToggleTheme {
    bool operator==(const ToggleTheme&) const = default;
  };
  struct Refresh {
    bool operator==(const Refresh&) const = default;
  };
  struct Quit {
    bool operator==(const Quit&) const = default;
  };
  struct TitleBar {
    TitleBarMsg msg;
    bool operator==(const TitleBar&) const = default;
  };
  struct Toast {
    ToastMsg msg;
    bool operator==(const Toast&) const = default;
  };
  struct Confirm {
    ConfirmMsg msg;
    bool operator==(const Confirm&) const = default;
  };
  struct ToggleShortcuts {
    bool operator==(const ToggleShortcuts&) const = default;
  };
  struct LoginUrl {
    std::string text;
    bool operator==(const LoginUrl&) const = default;
  };
  struct LoginPassword {
    std::string text;
    bool operator==(const LoginPassword&) const = default;
  };
  struct LoginSubmit {
    bool operator==(const LoginSubmit&) const = default;
  };
  struct SelectUp {
    bool operator==(const SelectUp&) const = default;
  };
  struct SelectDown {
    bool operator==(const SelectDown&) const = default;
  };
  struct OpenSelected {
    bool operator==(const OpenSelected&) const = default;
  };
  struct GoUp {
    bool operator==(const GoUp&) const = default;
  };
  struct OpenEntry {
    std::uint64_t ino = 0;
    bool operator==(const OpenEntry&) const = default;
  };
  struct OpenCrumb {
    std::uint64_t ino = 0;
    bool operator==(const OpenCrumb&) const = default;
  };
  struct OpenFinder {
    bool operator==(const OpenFinder&) const = default;
  };
  struct Finder {
    FinderMsg msg;
    bool operator==(const Finder&) const = default;
  };
  // A row's button names its own row; the keys act on the selected one.
  struct RunEntryAction {
    EntryAction action;
    std::optional<std::uint64_t> ino{};
    bool operator==(const RunEntryAction&) const = default;
  };
  struct NewFolder {
    bool operator==(const NewFolder&) const = default;
  };
  struct RenameSelected {
    std::optional<std::uint64_t> ino{};
    bool operator==(const RenameSelected&) const = default;
  };
  struct FilesDialogInput {
    std::string text;
    bool operator==(const FilesDialogInput&) const = default;
  };
  struct DialogSubmit {
    bool operator==(const DialogSubmit&) const = default;
  };
  struct DialogCancel {
    bool operator==(const DialogCancel&) const = default;
  };
  struct Cut {
    bool operator==(const Cut&) const = default;
  };
  struct Paste {
    bool operator==(const Paste&) const = default;
  };
  struct ShowFormat {
    bool operator==(const ShowFormat&) const = default;
  };
  // The dropped file's path as the system gave it: its bytes need not be
  // UTF-8, and they are what the upload opens.
  struct FileDropped {
    std::string path;
    bool operator==(const FileDropped&) const = default;
  };
  struct RetryActivity {
    std::uint64_t ino = 0;
    bool operator==(const RetryActivity&) const = default;
  };
  struct DismissActivity {
    std::uint64_t ino = 0;
    bool operator==(const DismissActivity&) const = default;
  };
  struct ActivityPrev {
    bool operator==(const ActivityPrev&) const = default;
  };
  struct ActivityNext {
    bool operator==(const ActivityNext&) const = default;
  };
  struct StartAudit {
    bool operator==(const StartAudit&) const = default;
  };
  struct StartRepair {
    bool operator==(const StartRepair&) const = default;
  };
  struct StartRescan {
    bool operator==(const StartRescan&) const = default;
  };
  // Field 0 remote_sync, 1 local_sync, 2 cache_target, 3 cache_max,
  // 4 evict_buffer.
  struct ConfigInput {
    std::string text;
    std::uint8_t index = 0;
    bool operator==(const ConfigInput&) const = default;
  };
  struct ConfigSave {
    bool operator==(const ConfigSave&) const = default;
  };
  struct ConfigReset {
    bool operator==(const ConfigReset&) const = default;
  };
  // The files listing's scroll view moved or changed size: its top line and
  // its height in lines.
  struct ListingViewport {
    float top = 0;
    float height = 0;
    bool operator==(const ListingViewport&) const = default;
  };

  using Value =
      std::variant<SetPage, ToggleTheme, Refresh, Quit, TitleBar, Toast, Confirm, ToggleShortcuts, LoginUrl,
                   LoginPassword, LoginSubmit, SelectUp, SelectDown, OpenSelected, GoUp, OpenEntry, OpenCrumb,
                   OpenFinder, Finder, RunEntryAction, NewFolder, RenameSelected, FilesDialogInput, DialogSubmit,
                   DialogCancel, Cut, Paste, ShowFormat, FileDropped, RetryActivity, DismissActivity, ActivityPrev,
                   ActivityNext, StartAudit, StartRepair, StartRescan, ConfigInput, ConfigSave, ConfigReset,
                   ListingViewport>;
  Value v;

  template <class V>
    requires std::is_constructible_v<Value, V&&>
  Msg(V&& m) : v(std::forward<V>(m)) {}

  // The wrappers of the widgets' messages, for Element::map.
  static Msg title_bar(TitleBarMsg m) { return TitleBar{m}; }
  static Msg toast(ToastMsg m) { return Toast{m}; }
  static Msg confirm(ConfirmMsg m) { return Confirm{m}; }
  static Msg finder(FinderMsg m) { return Finder{std::move(m)}; }

  // The change callables of text inputs: the whole new text to a Msg.
  static Msg login_url(const std::string& text) { return LoginUrl{text}; }
  static Msg login_password(const std::string& text) { return LoginPassword{text}; }
  static Msg files_dialog_input(const std::string& text) { return FilesDialogInput{text}; }
  // The change callable of config field `index`.
  static std::function<Msg(const std::string&)> config_input(std::uint8_t index) {
    return [index](const std::string& text) -> Msg { return ConfigInput{text, index}; };
  }

  template <class V>
  bool is() const noexcept {
    return std::holds_alternative<V>(v);
  }

  bool operator==(const Msg&) const = default;
};

static_assert(std::variant_size_v<Msg::Value> == 40);
static_assert(std::is_same_v<std::variant_alternative_t<4, Msg::Value>, Msg::TitleBar>);
static_assert(std::is_same_v<std::variant_alternative_t<19, Msg::Value>, Msg::RunEntryAction>);
static_assert(std::is_same_v<std::variant_alternative_t<28, Msg::Value>, Msg::FileDropped>);
static_assert(std::is_same_v<std::variant_alternative_t<38, Msg::Value>, Msg::ConfigReset>);
static_assert(std::is_same_v<std::variant_alternative_t<39, Msg::Value>, Msg::ListingViewport>);

}  // namespace app::msg

namespace app {
using msg::EntryAction;
using msg::Msg;
using msg::Page;
}  // namespace app
