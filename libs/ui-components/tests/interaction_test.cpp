// Widgets in the runtime: input events routed against what the last frame
// showed, and the messages the application receives for them.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <ui-components/button.hpp>
#include <ui-components/confirm.hpp>
#include <ui-components/dialog.hpp>
#include <ui-components/finder.hpp>
#include <ui-components/shortcuts.hpp>
#include <ui-components/tabs.hpp>
#include <ui-components/titlebar.hpp>
#include <ui-components/toast.hpp>
#include <ui/app.hpp>
#include <ui/element/build.hpp>
#include <ui/element/key.hpp>

namespace {

namespace b = ui::element::build;
using gfx::geom::Rect;
using gfx::geom::Vec2;
using gfx::input::InputEvent;
using gfx::input::KeyCode;
using gfx::input::WindowCmd;
using ui::element::Element;
using ui::element::KeyCombo;
using ui::element::Size;
using ui::runtime::Key;
using ui::runtime::Theme;

// An application whose view and update are the test's. Every message is
// recorded; `apply` may act on it and ask to quit.
template <class M>
struct WidgetApp final : ui::app::App<M> {
  std::function<Element<M>(const Theme&, float w, float h)> make;
  std::function<bool(const M&)> apply;
  std::function<std::vector<WindowCmd>()> commands;
  std::vector<M> got;

  bool update(M m) override {
    got.push_back(m);
    return apply && apply(got.back());
  }
  Element<M> view(const Theme& theme, float w, float h) override { return make(theme, w, h); }
  bool tick(float) override { return false; }
  std::vector<WindowCmd> take_window_cmds() override { return commands ? commands() : std::vector<WindowCmd>{}; }
};

// Frames of 100 by 30 cells, a twentieth of a second apart, so that the
// overlays' appear animations are over after the first few.
template <class M>
struct Frames {
  ui::app::Runtime<WidgetApp<M>> rt;
  float time = 1;
  std::vector<WindowCmd> cmds;  // the last frame's, as the backend saw them
  bool quit = false;

  explicit Frames(WidgetApp<M> app) : rt(std::move(app)) {
    for (int i = 0; i < 10; ++i) frame({});
  }

  void frame(std::vector<InputEvent> events) {
    gfx::input::FrameCtx ctx;
    ctx.size = {100, 30};
    ctx.time = time;
    ctx.events = events;
    time += 0.05f;
    quit = !rt.frame(ctx).has_value();
    cmds = ctx.cmds;
  }
  // The messages of one frame with these events.
  std::vector<M> send(std::vector<InputEvent> events) {
    rt.app.got.clear();
    frame(std::move(events));
    return rt.app.got;
  }

  // Where the element with this id lies on the screen.
  Rect rect(Key key) const {
    for (const auto& r : rt.regions) {
      if (r.key == key) return r.rect;
    }
    ADD_FAILURE() << "no region " << key;
    return {};
  }
  std::vector<InputEvent> click(Key key) const {
    const Rect r = rect(key);
    return click_at(r.x + r.w / 2, r.y + r.h / 2);
  }
  static std::vector<InputEvent> click_at(float x, float y) {
    return {InputEvent::PointerDown{{x, y}}, InputEvent::PointerUp{{x, y}}};
  }
  bool has(Key key) const {
    return std::any_of(rt.regions.begin(), rt.regions.end(), [&](const auto& r) { return r.key == key; });
  }
  std::optional<Key> focused() const { return rt.core.focused; }
};

template <class... K>
Key id(const K&... parts) {
  return ui::element::key::hash_key(parts...);
}

InputEvent ch(char32_t c) { return InputEvent::Char{c, false, false, false}; }
InputEvent key(KeyCode k) { return InputEvent::Key{k, 0, false, false, false}; }

using Msgs = std::vector<std::string>;

// A page under the overlays, with bindings of its own and a button in the
// top left corner: none of them may answer while an overlay is up.
b::Container<std::string> page() {
  return b::column<std::string>()
      .key(KeyCombo::Char(U'q'), "page:q")
      .key(KeyCombo::Key(KeyCode::Escape), "page:esc")
      .key(KeyCombo::Key(KeyCode::Enter), "page:enter")
      .child(b::button("page", std::string("page:button")).id("page-button").height(Size::Fixed(1)));
}

// ---- tab bar ---------------------------------------------------------------

TEST(TabsInteraction, ClicksReachTheCellsUnderTheLabelsAndThePillGlides) {
  using M = std::string;
  std::vector<ui_components::tabs::Tab<M>> tabs{{"overview", "overview"}, {"files", "files"}, {"jobs", "jobs"}};
  std::size_t active = 0;
  WidgetApp<M> app;
  app.make = [&](const Theme& theme, float, float) {
    return page().child(ui_components::tabs::tab_bar<M>(theme, "page-tabs", tabs, active, 1.0f)).into_element();
  };
  app.apply = [&](const M& m) {
    for (std::size_t i = 0; i < tabs.size(); ++i) {
      if (tabs[i].message == m) active = i;
    }
    return false;
  };
  Frames<M> run(std::move(app));

  const Key files = id("page-tabs", "tab", "files");
  const Key pill = id("page-tabs", "pill");
  const Rect old_pill = run.rect(id("page-tabs", "tab", "overview"));
  EXPECT_EQ(run.send(run.click(files)), (Msgs{"files"}));
  EXPECT_EQ(active, 1u);
  // The pill keeps its id and glides from the old tab's place to the new.
  const auto glide = run.rt.core.rect_anims.find(pill);
  ASSERT_NE(glide, run.rt.core.rect_anims.end());
  EXPECT_EQ(glide->second.from.x, old_pill.x);
  EXPECT_EQ(glide->second.to.x, run.rect(files).x);
  // The cell keeps its id whichever tab is active; the inert labels over the
  // cells open no input layer, so the page's own keys still answer.
  EXPECT_EQ(run.send(run.click(id("page-tabs", "tab", "jobs"))), (Msgs{"jobs"}));
  EXPECT_EQ(run.send(run.click(files)), (Msgs{"files"}));
  EXPECT_EQ(run.send({ch(U'q')}), (Msgs{"page:q"}));
  // The cells are rows, which take no focus: Tab passes over them.
  run.send({key(KeyCode::Tab), key(KeyCode::Tab)});
  EXPECT_EQ(run.focused(), id("page-button"));
}

// ---- finder ----------------------------------------------------------------

TEST(FinderInteraction, TypingMovingOpeningAndClosing) {
  using ui_components::finder::FinderMsg;
  using ui_components::finder::FinderOutput;
  using ui_components::finder::FinderRow;
  using ui_components::finder::FinderSection;
  using ui_components::finder::FinderState;
  using ui_components::finder::FinderStatus;
  using M = FinderMsg;

  FinderState state;
  state.open = true;
  std::vector<FinderSection> sections;
  std::vector<FinderOutput> outputs;
  WidgetApp<M> app;
  app.make = [&](const Theme& theme, float w, float h) {
    auto shown = state.view(theme, sections, false, w, h, 0);
    return shown ? std::move(*shown) : b::column<M>().into_element();
  };
  app.apply = [&](const M& m) {
    if (auto out = state.update(m)) outputs.push_back(*out);
    return false;
  };
  Frames<M> run(std::move(app));
  EXPECT_EQ(run.focused(), id("finder-input"));

  // Each keystroke sends the whole text; the application searches for it.
  EXPECT_EQ(run.send({ch(U'a')}), (std::vector<M>{M::Query{"a"}}));
  EXPECT_EQ(outputs, (std::vector<FinderOutput>{FinderOutput::Search{"a"}}));
  // No rows yet: Up and Down select 0 and Enter opens nothing.
  EXPECT_EQ(run.send({key(KeyCode::Down)}), (std::vector<M>{M::Select{0}}));
  EXPECT_EQ(run.send({key(KeyCode::Up)}), (std::vector<M>{M::Select{0}}));
  EXPECT_EQ(run.send({key(KeyCode::Enter)}), (std::vector<M>{}));

  sections.push_back({FinderStatus::Ready{{{"alpha", "", ""}, {"beta", "", ""}}}, "files"});
  sections.push_back({FinderStatus::Ready{{{"gamma", "", ""}}}, "jobs"});
  run.frame({});
  // Down stops at the last row across the sections; every key event is
  // routed against the rebuild the one before it caused.
  EXPECT_EQ(run.send({key(KeyCode::Down), key(KeyCode::Down), key(KeyCode::Down)}),
            (std::vector<M>{M::Select{1}, M::Select{2}, M::Select{2}}));
  EXPECT_EQ(run.send({key(KeyCode::Up)}), (std::vector<M>{M::Select{1}}));
  EXPECT_EQ(run.send({key(KeyCode::Enter)}), (std::vector<M>{M::Open{1}}));
  EXPECT_FALSE(state.open);
  run.frame({});
  EXPECT_FALSE(run.has(id("finder-input")));

  // A click on a row opens it.
  state.open = true;
  run.frame({});
  outputs.clear();
  EXPECT_EQ(run.send(run.click(id("finder-row", std::uint64_t{2}))), (std::vector<M>{M::Open{2}}));
  EXPECT_EQ(outputs, (std::vector<FinderOutput>{FinderOutput::Open{2}}));

  // Escape and a click outside the panel close it.
  state.open = true;
  run.frame({});
  EXPECT_EQ(run.send({key(KeyCode::Escape)}), (std::vector<M>{M::Close{}}));
  EXPECT_FALSE(state.open);
  state.open = true;
  run.frame({});
  EXPECT_EQ(run.send(Frames<M>::click_at(2, 28)), (std::vector<M>{M::Close{}}));
  EXPECT_FALSE(state.open);
}

// ---- toasts ----------------------------------------------------------------

TEST(ToastsInteraction, CloseIconsWorkOverAModal) {
  using ui_components::toast::ToastKind;
  using ui_components::toast::ToastMsg;
  using ui_components::toast::Toasts;
  using M = std::string;

  Toasts toasts;
  toasts.push(ToastKind::Info, "saved");
  toasts.push(ToastKind::Error, "failed");
  WidgetApp<M> app;
  app.make = [&](const Theme& theme, float, float) {
    auto screen = b::stack<M>().child(page());
    // A modal layer above the page, as the finder or a dialog opens.
    screen.child(b::column<M>().child(
        b::column<M>().on_click_outside("modal:outside").width(Size::Fixed(10)).height(Size::Fixed(3))));
    if (auto shown = toasts.view(theme)) {
      screen.child(std::move(*shown).map([](ToastMsg m) { return "toast:" + std::to_string(m.id); }));
    }
    return std::move(screen).into_element();
  };
  app.apply = [&](const M& m) {
    if (m.rfind("toast:", 0) == 0) toasts.update(ToastMsg{std::stoull(m.substr(6))});
    return false;
  };
  Frames<M> run(std::move(app));

  EXPECT_EQ(run.send(run.click(id("toast-x", std::uint64_t{1}))), (Msgs{"toast:1"}));
  ASSERT_EQ(toasts.toasts.size(), 1u);
  EXPECT_EQ(toasts.toasts[0].id, 2u);
  // A click on the card beside its close icon dismisses nothing; it is a
  // click outside the modal.
  run.frame({});
  const Rect card = run.rect(id("toast-x", std::uint64_t{2}));
  EXPECT_EQ(run.send(Frames<M>::click_at(card.x - 4, card.y + 0.5f)), (Msgs{"modal:outside"}));
  EXPECT_EQ(run.send(run.click(id("toast-x", std::uint64_t{2}))), (Msgs{"toast:2"}));
  EXPECT_TRUE(toasts.toasts.empty());
}

// ---- title bar -------------------------------------------------------------

TEST(TitleBarInteraction, ControlsQueueWindowCommandsAndCloseQuits) {
  using ui_components::titlebar::TitleBar;
  using ui_components::titlebar::TitleBarMsg;
  using M = TitleBarMsg;

  TitleBar bar;
  WidgetApp<M> app;
  app.make = [&](const Theme& theme, float, float) { return bar.controls(theme); };
  app.apply = [&](const M& m) { return bar.update(m); };
  app.commands = [&] { return std::exchange(bar.cmds, {}); };
  Frames<M> run(std::move(app));

  const auto has = [&](WindowCmd cmd) {
    return std::find(run.cmds.begin(), run.cmds.end(), cmd) != run.cmds.end();
  };
  EXPECT_EQ(run.send(run.click(id("win-min"))), (std::vector<M>{TitleBarMsg::Minimize}));
  EXPECT_TRUE(has({WindowCmd::Minimize, 0}));
  EXPECT_EQ(run.send(run.click(id("win-max"))), (std::vector<M>{TitleBarMsg::Maximize}));
  EXPECT_TRUE(has({WindowCmd::ToggleMaximize, 0}));
  EXPECT_FALSE(has({WindowCmd::Minimize, 0}));
  EXPECT_FALSE(run.quit);
  EXPECT_EQ(run.send(run.click(id("win-close"))), (std::vector<M>{TitleBarMsg::Close}));
  EXPECT_TRUE(run.quit);
}

// ---- dialogs, shortcuts and the confirm bar ----------------------------------

struct OverlayCase {
  const char* name;
  std::vector<InputEvent> events;
  Msgs want;
};

// Runs each case on a fresh screen of the page and the overlay.
void overlay_cases(const std::function<Element<std::string>(const Theme&, float)>& overlay,
                   const std::function<void(Frames<std::string>&, std::vector<OverlayCase>&)>& cases) {
  using M = std::string;
  const auto start = [&] {
    WidgetApp<M> app;
    app.make = [&](const Theme& theme, float w, float) {
      return b::stack<M>().child(page()).child(overlay(theme, w)).into_element();
    };
    return Frames<M>(std::move(app));
  };
  Frames<M> probe = start();
  std::vector<OverlayCase> table;
  cases(probe, table);
  for (const OverlayCase& c : table) {
    Frames<M> run = start();
    EXPECT_EQ(run.send(c.events), c.want) << c.name;
  }
}

TEST(DialogInteraction, EscapeClickOutsideAndEscCloseAllClose) {
  using M = std::string;
  std::string name;
  const auto overlay = [&](const Theme& theme, float w) {
    ui_components::dialog::Dialog<M> d{.title = "new folder", .on_close = "close", .id = "new-folder", .width = 56};
    d.body.push_back(ui_components::dialog::form_field_h(
        theme, "name",
        b::text_input<M>(name, [](const std::string& s) { return "input:" + s; }).id("name").autofocus(), 3.0f));
    d.actions.push_back(ui_components::button::primary_button<M>(theme, "create", "create", M("create")));
    return std::move(d).view(theme, w);
  };
  overlay_cases(overlay, [](Frames<M>& run, std::vector<OverlayCase>& cases) {
    EXPECT_EQ(run.focused(), id("name"));
    cases = {
        {"typing goes to the field", {ch(U'q')}, {"input:q"}},
        {"escape closes, not the page", {key(KeyCode::Escape)}, {"close"}},
        {"enter is the field's", {key(KeyCode::Enter)}, {}},
        {"esc close", run.click(id("new-folder", "close")), {"close"}},
        {"click outside", Frames<M>::click_at(1, 28), {"close"}},
        {"the page's button is under the scrim", run.click(id("page-button")), {"close"}},
        {"the action", run.click(id("create")), {"create"}},
        {"tab stays in the dialog", {key(KeyCode::Tab), ch(U'x')}, {"input:x"}},
    };
  });
}

TEST(ShortcutsInteraction, EscapeClickOutsideAndEscCloseAllClose) {
  using M = std::string;
  using ui_components::shortcuts::Shortcut;
  using ui_components::shortcuts::ShortcutSection;
  static const Shortcut keys[] = {{"?", "this overlay"}, {"ctrl+k", "finder"}};
  static const ShortcutSection sections[] = {{"global", keys}};
  const auto overlay = [](const Theme& theme, float w) {
    return ui_components::shortcuts::shortcuts_overlay<M>(theme, sections, "close", w, 30);
  };
  overlay_cases(overlay, [](Frames<M>& run, std::vector<OverlayCase>& cases) {
    cases = {
        {"escape", {key(KeyCode::Escape)}, {"close"}},
        {"esc close", run.click(id("shortcuts-modal", "close")), {"close"}},
        {"click outside", Frames<M>::click_at(1, 28), {"close"}},
        {"the page's keys are shielded", {ch(U'q'), key(KeyCode::Enter)}, {}},
    };
  });
}

TEST(ConfirmInteraction, YesIsFocusedEscapeSaysNoOtherKeysAreShielded) {
  using M = std::string;
  using ui_components::confirm::ConfirmMsg;
  const auto overlay = [](const Theme& theme, float) {
    // The bar at the bottom of the screen, on a layer of its own.
    return b::column<M>()
        .child(b::spacer<M>().width(Size::Fill(1)).height(Size::Fill(1)))
        .child(ui_components::confirm::confirm_bar(theme, "delete 3 items?").map([](ConfirmMsg m) {
          return std::string(m == ConfirmMsg::Yes ? "yes" : "no");
        }))
        .into_element();
  };
  overlay_cases(overlay, [](Frames<M>& run, std::vector<OverlayCase>& cases) {
    EXPECT_EQ(run.focused(), id("confirm-yes"));
    cases = {
        {"enter confirms", {key(KeyCode::Enter)}, {"yes"}},
        {"space confirms", {ch(U' ')}, {"yes"}},
        {"tab moves to no", {key(KeyCode::Tab), key(KeyCode::Enter)}, {"no"}},
        {"tab wraps back to yes", {key(KeyCode::Tab), key(KeyCode::Tab), key(KeyCode::Enter)}, {"yes"}},
        {"escape says no", {key(KeyCode::Escape)}, {"no"}},
        {"the page's keys are shielded", {ch(U'q'), key(KeyCode::Down)}, {}},
        {"and its button", run.click(id("page-button")), {}},
        {"a click on no", run.click(id("confirm-no")), {"no"}},
    };
  });
}

}  // namespace
