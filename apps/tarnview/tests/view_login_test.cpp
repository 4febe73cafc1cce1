// The login card in the terminal: its texts, the masked password, the
// states of the status line and the button, and its keys.
#include "view_support.hpp"

namespace {

using namespace view_test;

struct Size {
  std::uint32_t cols, rows;
};
constexpr Size SIZES[] = {{100, 30}, {70, 25}};

// bare_app drops the login form, and putting one back brings up the login card instead of a page.
// Passing {} gives a default form, whose server address is already filled in.
TarnviewApp login_app(state::LoginForm form) {
  TarnviewApp a = bare_app();
  a.login = std::move(form);
  return a;
}

TEST(ViewLogin, CardTextsAtBothSizes) {
  for (Size s : SIZES) {
    Screen sc(login_app({}), s.cols, s.rows);
    sc.show();
    SCOPED_TRACE(sc.dump());
    for (std::string_view t : {"tarnwell", "connect to a Tarnwell monitor", "server", "http://localhost:18081",
                               "password (optional)", "monitor password", "connect"})
      EXPECT_TRUE(sc.has(t)) << t;
    // The card is centred and 48 cells wide.
    const int x = sc.col_of("tarnwell");
    // The cast applies before the division: 100 columns give 52 / 2 + 3 = 29, and 70 give 22 / 2 +
    // 3 = 14. The subtraction is unsigned, so a size added to SIZES needs at least 48 columns.
    EXPECT_EQ(x, static_cast<int>(s.cols - 48) / 2 + 3);
    // Only the login card: no header, no tabs.
    EXPECT_FALSE(sc.has("overview"));
    EXPECT_FALSE(sc.has("connecting..."));
  }
}

TEST(ViewLogin, PasswordIsNeverShownInClear) {
  state::LoginForm f;
  f.password = "hunter2";
  Screen sc(login_app(f));
  sc.show();
  EXPECT_FALSE(sc.has("hunter2")) << sc.dump();
  EXPECT_TRUE(sc.has("*******")) << sc.dump();
}

TEST(ViewLogin, StatusLineByState) {
  struct Case {
    const char* name;
    state::LoginStatus status;
    std::vector<std::string_view> shown;
    std::vector<std::string_view> hidden;
  };
  // At 98 characters the text cannot fit on two lines of a 48-cell card. has looks at one row at a
  // time, so the fragments expected below must be pieces that wrapping leaves whole.
  const std::string long_error =
      "could not reach http://localhost:18081: connection refused, is the monitor running on this machine";
  std::vector<Case> cases = {
      {"idle", state::LoginStatus::Idle{}, {"connect"}, {"connecting..."}},
      {"connecting", state::LoginStatus::Connecting{}, {"connecting..."}, {}},
      {"failed", state::LoginStatus::Error{long_error}, {"could not reach", "is the monitor running"}, {"connecting..."}},
  };
  for (Size s : SIZES) {
    for (auto& c : cases) {
      state::LoginForm f;
      f.status = c.status;
      Screen sc(login_app(f), s.cols, s.rows);
      sc.show();
      SCOPED_TRACE(std::string(c.name) + "\n" + sc.dump());
      for (auto t : c.shown) EXPECT_TRUE(sc.has(t)) << t;
      for (auto t : c.hidden) EXPECT_FALSE(sc.has(t)) << t;
      if (std::string_view(c.name) == "failed") {
        // Wrapped inside the card, in the danger colour.
        EXPECT_LT(sc.row_of("could not reach"), sc.row_of("is the monitor running"));
        EXPECT_TRUE(same(sc.color_of("could not reach"), sc.app().light ? ui::runtime::Theme::light().danger
                                                                         : ui::runtime::Theme::dark().danger));
      }
      if (std::string_view(c.name) == "connecting") {
        // The status line and the button both read "connecting...".
        int n = 0;
        // Rows are counted, not occurrences, so a result of 2 also means that the two texts stand
        // on different rows.
        for (const auto& l : sc.lines)
          if (l.find("connecting...") != std::string::npos) ++n;
        EXPECT_EQ(n, 2);
      }
    }
  }
}

TEST(ViewLogin, ButtonAndKeys) {
  struct Case {
    const char* name;
    std::string url;
    state::LoginStatus status;
    // True when the address holds more than spaces and no attempt is running; a failed attempt
    // leaves the button usable.
    bool button_active;
  };
  const Case cases[] = {
      {"address", "http://127.0.0.1:9", state::LoginStatus::Idle{}, true},
      {"empty", "", state::LoginStatus::Idle{}, false},
      {"blank", "   ", state::LoginStatus::Idle{}, false},
      {"connecting", "http://127.0.0.1:9", state::LoginStatus::Connecting{}, false},
      {"failed", "http://127.0.0.1:9", state::LoginStatus::Error{"refused"}, true},
  };
  for (const Case& c : cases) {
    state::LoginForm f;
    f.url = c.url;
    f.status = c.status;
    Screen sc(login_app(f));
    sc.show();
    SCOPED_TRACE(std::string(c.name) + "\n" + sc.dump());
    const std::string_view label = c.status.is_connecting() ? "connecting..." : "connect";
    int y = -1, x = -1;
    // The search goes from the bottom row up because "connect" also occurs in the card's heading.
    // Testing r-- > 0 lets the unsigned index visit row 0 and then stop.
    for (std::size_t r = sc.lines.size(); r-- > 0;) {
      if (auto at = sc.lines[r].rfind(label); at != std::string::npos) {
        y = static_cast<int>(r);
        // rfind gives a byte offset, but the pointer needs a cell column, so characters are
        // counted: some take several bytes in UTF-8.
        x = static_cast<int>(tarn::utf8::count(std::string_view(sc.lines[r]).substr(0, at)));
        break;
      }
    }
    ASSERT_GE(y, 0);
    const auto msgs = sc.route(down(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f));
    (void)msgs;
    const auto clicked = sc.route(up(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f));
    if (c.button_active) {
      EXPECT_EQ(clicked, std::vector<Msg>{Msg::LoginSubmit{}});
    } else {
      EXPECT_TRUE(clicked.empty());
    }
    // Enter in the focused server field submits even when the button is inactive.
    EXPECT_EQ(sc.route(key(KeyCode::Enter)), std::vector<Msg>{Msg::LoginSubmit{}});
    // Escape ends the program; the global keys do nothing here.
    EXPECT_EQ(sc.route(key(KeyCode::Escape)), std::vector<Msg>{Msg::Quit{}});
    // On the working screen these keys send Refresh, ToggleTheme and ToggleShortcuts. route
    // delivers nothing, so the submit and quit above have not changed the form being tested.
    EXPECT_TRUE(sc.route(ctrl('r')).empty());
    EXPECT_TRUE(sc.route(ctrl('t')).empty());
    EXPECT_TRUE(sc.route(fkey(1)).empty());
  }
}

TEST(ViewLogin, TypingEditsTheFields) {
  Screen sc(login_app({}));
  sc.show();
  // The server field has the focus: a character edits it.
  auto msgs = sc.route(ch('x'));
  ASSERT_EQ(msgs.size(), 1u);
  ASSERT_TRUE(msgs[0].is<Msg::LoginUrl>());
  // The message carries the whole new text of the field, not just the typed character.
  EXPECT_EQ(std::get<Msg::LoginUrl>(msgs[0].v).text, "http://localhost:18081x");
  // Tab moves to the password field.
  sc.frame({key(KeyCode::Tab)});
  // Tab went through frame because the focus must really move; route only reports what an event
  // would send.
  msgs = sc.route(ch('s'));
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], Msg{Msg::LoginPassword{"s"}});
}

}  // namespace
