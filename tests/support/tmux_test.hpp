#pragma once
// A fixture for end-to-end tests in a real terminal: a program runs in a tmux
// pane on a private server, is typed at and read back. The pane's script runs
// the program, prints "EXITED <status>" and keeps the pane open for reading.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

namespace tarn::testing {

// What the shell command prints on its standard output.
inline std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("tmux -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  }
  void TearDown() override {
    if (!socket_.empty()) tmux("kill-server");
    if (!script_.empty()) std::remove(script_.c_str());
  }

  // Starts the pane "e2e" of cols by rows cells on a server of its own,
  // running the shell script `body`.
  void start(const std::string& name, const std::string& body, int cols, int rows) {
    socket_ = name + "-" + std::to_string(::getpid());
    script_ = "/tmp/" + socket_ + ".sh";
    FILE* f = std::fopen(script_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(body.c_str(), f);
    std::fclose(f);
    tmux("new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " -s e2e 'sh " +
         script_ + "'");
  }

  std::string tmux(const std::string& args) { return run("tmux -L " + socket_ + " -f /dev/null " + args + " 2>&1"); }
  std::string screen() { return tmux("capture-pane -p -t e2e"); }
  // Waits until the pane shows the text.
  bool shows(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string socket_, script_;
};

}  // namespace tarn::testing
