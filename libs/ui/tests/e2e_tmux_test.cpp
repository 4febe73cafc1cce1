// End to end in a real terminal: the demo application runs in a tmux pane
// on a private server; typing, Tab, a click and the wheel each show their
// message, a drag copies through the terminal's clipboard, and Escape quits
// with the terminal restored.
#include <chrono>
#include <string>
#include <thread>

#include "tmux_test.hpp"

namespace {

using namespace std::chrono_literals;

class DemoInTmux : public tarn::testing::TmuxTest {
 protected:
  void SetUp() override {
    TmuxTest::SetUp();
    if (IsSkipped()) return;
    start("tarn-ui-e2e", std::string("'") + UI_DEMO + "' tui\necho \"EXITED $?\"\nsleep 60\n", 60, 14);
    // The application's OSC 52 sets tmux's own paste buffer.
    tmux("set-option -g set-clipboard on");
  }
  // Bytes as the terminal sends them for the mouse, in SGR form.
  void mouse(const char* seq) { tmux("send-keys -t e2e -l \"$(printf '" + std::string(seq) + "')\""); }
};

TEST_F(DemoInTmux, InputProducesMessagesAndChangesTheScreen) {
  ASSERT_TRUE(shows("tarnview ui demo")) << screen();
  ASSERT_TRUE(shows("last: viewport:0")) << screen();
  EXPECT_TRUE(shows("item 0")) << screen();

  tmux("send-keys -t e2e Tab");
  EXPECT_TRUE(shows("last: focus:name")) << screen();
  tmux("send-keys -t e2e -l hi");
  EXPECT_TRUE(shows("last: typed:hi")) << screen();

  // A press and release on "Two" (column 12, row 4, counted from 1).
  mouse("\\033[<0;12;4M\\033[<0;12;4m");
  EXPECT_TRUE(shows("last: click:two")) << screen();
  EXPECT_TRUE(shows("one 0 two 1")) << screen();

  // Two notches of the wheel over the list.
  mouse("\\033[<65;6;8M\\033[<65;6;8M");
  EXPECT_TRUE(shows("last: viewport:2")) << screen();
  EXPECT_EQ(screen().find("item 1\n"), std::string::npos) << screen();

  // A drag across the title copies it to the terminal's clipboard.
  mouse("\\033[<0;2;1M\\033[<32;9;1M\\033[<0;9;1m");
  const auto end = std::chrono::steady_clock::now() + 10s;
  std::string buffer;
  while (std::chrono::steady_clock::now() < end && buffer != "tarnview") {
    buffer = tmux("show-buffer");
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(buffer, "tarnview");

  tmux("send-keys -t e2e Escape");
  EXPECT_TRUE(shows("EXITED 0")) << screen();
}

}  // namespace
