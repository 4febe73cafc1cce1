// End to end: the demo program runs in a real terminal (a tmux pane on a
// private server), is typed at, and must leave the terminal as it found it.
#include <string>

#include "tmux_test.hpp"

namespace {

class Tmux : public tarn::testing::TmuxTest {
 protected:
  void SetUp() override {
    TmuxTest::SetUp();
    if (IsSkipped()) return;
    // After the program, the pane shows how it ended and the terminal modes
    // it left.
    start("tarn-tui-e2e",
          std::string("'") + TUI_DEMO +
              "'\n"
              "echo \"EXITED $?\"\n"
              "stty -a | tr ' ;' '\\n\\n' | grep -x -e '-\\?icanon' -e '-\\?isig' -e '-\\?echo' | tr '\\n' ' '\n"
              "echo\n"
              "sleep 60\n",
          60, 15);
  }
  std::string format(const std::string& f) {
    std::string v = tmux("display-message -p -t e2e '" + f + "'");
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  }
};

TEST_F(Tmux, RunsTakesInputAndRestoresTheTerminal) {
  ASSERT_TRUE(shows("tarnview tui demo")) << screen();
  EXPECT_TRUE(shows("漢字")) << screen();
  EXPECT_TRUE(shows("last: none")) << screen();
  EXPECT_TRUE(shows("size: 60x15")) << screen();
  EXPECT_TRUE(shows("╭")) << screen();
  // Set-up took effect: alternate screen, mouse reporting in SGR form,
  // hidden cursor.
  EXPECT_EQ(format("#{alternate_on} #{mouse_any_flag} #{mouse_sgr_flag} #{cursor_flag}"), "1 1 1 0");

  tmux("send-keys -t e2e x");
  EXPECT_TRUE(shows("last: x")) << screen();
  tmux("send-keys -t e2e Up");
  EXPECT_TRUE(shows("last: Up")) << screen();
  tmux("send-keys -t e2e C-a");
  EXPECT_TRUE(shows("last: C-a")) << screen();
  tmux("send-keys -t e2e Escape");
  EXPECT_TRUE(shows("last: Escape")) << screen();
  tmux("send-keys -t e2e M-b");
  EXPECT_TRUE(shows("last: M-b")) << screen();
  tmux("send-keys -t e2e F5");
  EXPECT_TRUE(shows("last: F5")) << screen();
  tmux("send-keys -t e2e BTab");
  EXPECT_TRUE(shows("last: S-Tab")) << screen();

  // Bracketed paste, as the terminal sends it when the program asked for it.
  tmux("set-buffer -b p 'pasted words'");
  tmux("paste-buffer -p -b p -t e2e");
  EXPECT_TRUE(shows("paste: pasted words")) << screen();

  // A mouse press in SGR form, as the terminal reports it.
  tmux("send-keys -t e2e -l \"$(printf '\\033[<0;5;3M')\"");
  EXPECT_TRUE(shows("pointer: down 4,2")) << screen();

  tmux("send-keys -t e2e C-c");
  ASSERT_TRUE(shows("EXITED 0")) << screen();
  EXPECT_TRUE(shows("isig icanon echo")) << screen();
  // Back on the main screen with mouse reporting off and the cursor shown.
  EXPECT_EQ(format("#{alternate_on} #{mouse_any_flag} #{mouse_sgr_flag} #{mouse_button_flag} "
                   "#{mouse_standard_flag} #{cursor_flag}"),
            "0 0 0 0 0 1");
  EXPECT_EQ(screen().find("tarnview tui demo"), std::string::npos) << screen();
}

}  // namespace
