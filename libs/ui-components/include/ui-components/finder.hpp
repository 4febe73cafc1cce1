#pragma once
// The finder: the search overlay with its text field, the results in
// sections, a footer with key hints and the result count. The state keeps
// only what the widget itself must remember (query, selected row, open);
// the application keeps the results and hands them in as sections for each
// view build.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <ui/element/element.hpp>
#include <ui/runtime/theme.hpp>

namespace ui_components::finder {

struct FinderMsg {
  // The field's whole new text, on every edit.
  struct Query {
    std::string text;
    bool operator==(const Query&) const = default;
  };
  // Up and Down: the row index to select.
  struct Select {
    std::size_t index = 0;
    bool operator==(const Select&) const = default;
  };
  // Enter or a click: the row index to open.
  struct Open {
    std::size_t index = 0;
    bool operator==(const Open&) const = default;
  };
  // Escape, or a click outside the panel.
  struct Close {
    bool operator==(const Close&) const = default;
  };

  std::variant<Query, Select, Open, Close> v;

  FinderMsg(Query q) : v(std::move(q)) {}
  FinderMsg(Select s) : v(s) {}
  FinderMsg(Open o) : v(o) {}
  FinderMsg(Close c) : v(c) {}

  bool operator==(const FinderMsg&) const = default;
};

// What the application must do after an update.
struct FinderOutput {
  struct Search {
    std::string query;
    bool operator==(const Search&) const = default;
  };
  struct Open {
    std::size_t index = 0;
    bool operator==(const Open&) const = default;
  };

  std::variant<Search, Open> v;

  FinderOutput(Search s) : v(std::move(s)) {}
  FinderOutput(Open o) : v(o) {}

  bool operator==(const FinderOutput&) const = default;
};

struct FinderRow {
  std::string title;
  std::string subtitle;  // may be empty
  std::string detail;    // may be empty
};

struct FinderStatus {
  struct Loading {};  // no result yet
  struct Failed {
    std::string error;
  };
  struct Ready {
    std::vector<FinderRow> rows;
  };

  std::variant<Loading, Failed, Ready> v;

  FinderStatus(Loading l) : v(l) {}
  FinderStatus(Failed f) : v(std::move(f)) {}
  FinderStatus(Ready r) : v(std::move(r)) {}
};

struct FinderSection {
  FinderStatus status;
  std::string title;
};

// The panel's width: the view less 8, kept between 20 and 72.
float panel_width(float view_width);
// The result list's height for its number of children in a view H tall.
float list_height(std::size_t children, float view_height);
// Where the bar of the indeterminate progress track starts at time t.
float progress_offset(float track, float bar, float time);

struct FinderState {
  std::string query;
  std::size_t selected = 0;  // among all result rows
  bool open = false;

  std::optional<FinderOutput> update(FinderMsg msg);
  // Nothing while the finder is closed.
  std::optional<ui::element::Element<FinderMsg>> view(const ui::runtime::Theme& theme,
                                                      std::span<const FinderSection> sections,
                                                      bool searching, float width, float height,
                                                      float time) const;
};

}  // namespace ui_components::finder
