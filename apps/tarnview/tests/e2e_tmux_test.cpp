// The whole program in a terminal, as a user meets it: tarnview runs in a
// tmux pane against the stand-in monitor, gets keys and mouse clicks
// through tmux, and every step checks what the pane shows and what the
// monitor was asked.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <tarn/utf8.hpp>

#include "api_support.hpp"

namespace {

using api_test::json;
using api_test::Monitor;
using api_test::TempDir;
using namespace std::chrono_literals;

std::string quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Runs a shell command line; its standard output.
std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = ::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = ::pclose(p);
  if (status) *status = st;
  return out;
}

// A tmux server of our own (its own socket) with one pane.
class Tmux {
 public:
  Tmux() : socket_("tarnview-e2e-" + std::to_string(::getpid())) {}
  ~Tmux() { run(tmux() + " kill-server"); }

  std::string tmux() const { return "tmux -L " + quote(socket_) + " -f /dev/null"; }

  bool start(const std::string& command, int cols, int rows) {
    int st = 0;
    run(tmux() + " new-session -d -s e2e -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " " +
            quote(command),
        &st);
    return st == 0;
  }
  bool alive() {
    int st = 0;
    run(tmux() + " has-session -t e2e", &st);
    return st == 0;
  }
  // Named keys ("Enter", "C-2", "BSpace").
  void keys(std::initializer_list<std::string_view> names) {
    std::string cmd = tmux() + " send-keys -t e2e";
    for (auto k : names) cmd += " " + quote(k);
    run(cmd);
  }
  void key_times(std::string_view name, int n) {
    for (int i = 0; i < n; ++i) keys({name});
  }
  void type(std::string_view text) { run(tmux() + " send-keys -t e2e -l " + quote(text)); }
  // Bytes written to the program as they are (a mouse report).
  void raw(std::string_view bytes) {
    std::string cmd = tmux() + " send-keys -t e2e -H";
    char hex[4];
    for (unsigned char c : bytes) {
      std::snprintf(hex, sizeof hex, "%02x", c);
      cmd += std::string(" ") + hex;
    }
    run(cmd);
  }
  std::vector<std::string> screen() {
    std::vector<std::string> lines;
    std::string text = run(tmux() + " capture-pane -p -t e2e");
    std::size_t at = 0;
    while (at <= text.size()) {
      std::size_t nl = text.find('\n', at);
      if (nl == std::string::npos) {
        if (at < text.size()) lines.push_back(text.substr(at));
        break;
      }
      lines.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    return lines;
  }

 private:
  std::string socket_;
};

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class TerminalFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(monitor.ok()) << monitor.error();
    const std::string cmd = "env -u TARNWELL_URL -u TARNWELL_PASS HOME=" + quote(home.path()) +
                            " TERM=xterm-256color LANG=C.UTF-8 " + quote(TARNVIEW_PATH) + " -t";
    // Wide enough for the statistics line and all five tabs: the pages are
    // reached by clicking their tabs (tmux does not pass Ctrl with a digit
    // on).
    ASSERT_TRUE(tmux.start(cmd, 140, 30));
  }

  // Waits until the pane shows every text; false after the time-out.
  bool wait_for(std::initializer_list<std::string_view> texts, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      last = tmux.screen();
      const std::string all = joined(last);
      bool ok = true;
      for (auto t : texts) ok = ok && all.find(t) != std::string::npos;
      if (ok) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(100ms);
    }
  }
  bool wait_gone(std::string_view text, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      last = tmux.screen();
      if (joined(last).find(text) == std::string::npos) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(100ms);
    }
  }

  // The first request after `since` whose method and target start so.
  std::optional<json> request(std::string_view method, std::string_view target, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (const json& r : monitor.requests()) {
        if (r.at("seq").get<std::int64_t>() <= since) continue;
        if (r.at("method") == method && r.at("target").get<std::string>().rfind(target, 0) == 0) return r;
      }
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      std::this_thread::sleep_for(100ms);
    }
  }
  // Later checks look only at requests from here on.
  void mark() {
    since = 0;
    for (const json& r : monitor.requests()) since = std::max(since, r.at("seq").get<std::int64_t>());
  }

  // A left click on the first place the pane shows the text.
  void click(std::string_view text) {
    last = tmux.screen();
    for (std::size_t y = 0; y < last.size(); ++y) {
      const std::size_t at = last[y].find(text);
      if (at == std::string::npos) continue;
      const std::size_t x = tarn::utf8::count(std::string_view(last[y]).substr(0, at));
      const std::string pos = std::to_string(x + 1) + ";" + std::to_string(y + 1);
      tmux.raw("\x1b[<0;" + pos + "M");
      tmux.raw("\x1b[<0;" + pos + "m");
      return;
    }
    ADD_FAILURE() << "no " << text << " on\n" << joined(last);
  }

  // Moves the files page's selection to the row that many from the top.
  void select_row(int rows_from_top) {
    tmux.key_times("Up", 12);
    tmux.key_times("Down", rows_from_top);
  }

  std::string screen_text() { return joined(last); }

  Monitor monitor;
  TempDir home;
  Tmux tmux;
  std::vector<std::string> last;
  std::int64_t since = 0;
};

TEST_F(TerminalFlow, EveryPageAsAUserMeetsIt) {
  // Log in: the form starts with the usual address; replace it.
  ASSERT_TRUE(wait_for({"connect to a Tarnwell monitor", "server"})) << screen_text();
  tmux.key_times("BSpace", 40);
  tmux.type(monitor.url());
  tmux.keys({"Enter"});
  ASSERT_TRUE(wait_for({"overview", "entries", "recent activity"})) << screen_text();
  for (const char* t : {"/api/stats", "/api/transfers", "/api/activity?page=1", "/api/config", "/api/children?ino=1"})
    EXPECT_TRUE(request("GET", t)) << t;

  // Browse into a folder and back.
  mark();
  click("files");
  ASSERT_TRUE(wait_for({"Documents", "Projects", "big.iso"})) << screen_text();
  tmux.keys({"Enter"});
  ASSERT_TRUE(wait_for({"report-2024.pdf", "root/ Documents"})) << screen_text();
  EXPECT_TRUE(request("GET", "/api/children?ino=2"));
  tmux.keys({"Left"});
  ASSERT_TRUE(wait_for({"Projects", "big.iso"})) << screen_text();
  ASSERT_TRUE(wait_gone("report-2024.pdf")) << screen_text();

  // Create a folder.
  mark();
  tmux.keys({"n"});
  ASSERT_TRUE(wait_for({"new folder", "created in the open directory and synced to Drive"})) << screen_text();
  tmux.type("e2e-folder");
  tmux.keys({"Enter"});
  auto mkdir = request("POST", "/api/mkdir");
  ASSERT_TRUE(mkdir);
  EXPECT_EQ(json::parse(mkdir->at("body").get<std::string>()), (json{{"name", "e2e-folder"}, {"parent_ino", 1}}));
  ASSERT_TRUE(wait_for({"e2e-folder"})) << screen_text();

  // Rename it (folders first, by name: Documents, Music, Photos, Projects, e2e-folder).
  mark();
  select_row(4);
  tmux.keys({"r"});
  ASSERT_TRUE(wait_for({"the change syncs to Drive as a move"})) << screen_text();
  tmux.key_times("BSpace", 20);
  tmux.type("e2e-renamed");
  tmux.keys({"Enter"});
  auto rename = request("POST", "/api/rename");
  ASSERT_TRUE(rename);
  EXPECT_EQ(json::parse(rename->at("body").get<std::string>()).at("name"), "e2e-renamed");
  ASSERT_TRUE(wait_for({"e2e-renamed"})) << screen_text();

  // Cut a file, open the new folder, paste it there.
  mark();
  select_row(5);
  tmux.keys({"x"});
  ASSERT_TRUE(wait_for({"cut: a file with spac", "paste here"})) << screen_text();
  select_row(4);
  tmux.keys({"Enter"});
  ASSERT_TRUE(wait_for({"Empty folder"})) << screen_text();
  tmux.keys({"p"});
  auto move = request("POST", "/api/move");
  ASSERT_TRUE(move);
  EXPECT_EQ(json::parse(move->at("body").get<std::string>()).at("ino"), 6);
  ASSERT_TRUE(wait_for({"a file with spaces & symbols.txt"})) << screen_text();
  ASSERT_TRUE(wait_gone("paste here")) << screen_text();

  // The storage-format panel of the moved file.
  mark();
  tmux.keys({"f"});
  EXPECT_TRUE(request("GET", "/api/format?ino=6"));
  ASSERT_TRUE(wait_for({"storage: plain", "convert to zstd"})) << screen_text();

  // Delete it, with the confirm bar.
  mark();
  tmux.keys({"d"});
  ASSERT_TRUE(wait_for({"a file with spaces & symbols.txt", "yes", "no"})) << screen_text();
  EXPECT_FALSE(request("POST", "/api/delete", 1s));
  tmux.keys({"Enter"});
  auto del = request("POST", "/api/delete");
  ASSERT_TRUE(del);
  EXPECT_EQ(json::parse(del->at("body").get<std::string>()).at("ino"), 6);
  ASSERT_TRUE(wait_for({"Empty folder"})) << screen_text();

  tmux.keys({"Left"});
  ASSERT_TRUE(wait_for({"big.iso"})) << screen_text();

  // Search with the finder.
  mark();
  tmux.keys({"/"});
  tmux.type("holiday");
  EXPECT_TRUE(request("GET", "/api/search?q=holiday"));
  ASSERT_TRUE(wait_for({"holiday-001.jpg", "holiday-002.jpg"})) << screen_text();
  tmux.keys({"Escape"});
  ASSERT_TRUE(wait_gone("holiday-001.jpg")) << screen_text();

  // Page through the activity.
  mark();
  click("jobs");
  // Both panels loaded: a jobs panel still loading is of another height,
  // and the pager moves once it is in.
  ASSERT_TRUE(wait_for({"background jobs", "started", "activity", "page 1 / 3"})) << screen_text();
  ASSERT_TRUE(wait_gone("loading jobs")) << screen_text();
  click("next ›");
  EXPECT_TRUE(request("GET", "/api/activity?page=2"));
  ASSERT_TRUE(wait_for({"page 2 / 3"})) << screen_text();

  // Start an audit and see its report.
  mark();
  click("audit");
  ASSERT_TRUE(wait_for({"storage checks", "run audit"})) << screen_text();
  click("run audit");
  EXPECT_TRUE(request("GET", "/api/audit"));
  ASSERT_TRUE(wait_for({"audit:", "running"})) << screen_text();
  EXPECT_TRUE(request("GET", "/api/jobs"));
  ASSERT_TRUE(wait_for({"audit:", "done", "problems", "sync-error"}, 60s)) << screen_text();

  // Edit and save the settings.
  mark();
  click("config");
  ASSERT_TRUE(wait_for({"sync intervals", "remote sync interval (secs)", "cache policy"})) << screen_text();
  click("60");
  tmux.keys({"End"});
  tmux.key_times("BSpace", 4);
  tmux.type("15");
  tmux.keys({"Enter"});
  auto save = request("POST", "/api/config");
  ASSERT_TRUE(save);
  EXPECT_EQ(json::parse(save->at("body").get<std::string>()).at("remote_sync_interval_secs"), 15);

  // The shortcuts overlay, opened and closed from the overview.
  click("overview");
  ASSERT_TRUE(wait_for({"entries"})) << screen_text();
  tmux.keys({"?"});
  ASSERT_TRUE(wait_for({"keyboard shortcuts", "everywhere", "switch page"})) << screen_text();
  tmux.keys({"Escape"});
  ASSERT_TRUE(wait_gone("keyboard shortcuts")) << screen_text();

  // Quit: the program ends and its pane with it.
  tmux.keys({"C-c"});
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (tmux.alive() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(tmux.alive());
}

}  // namespace
