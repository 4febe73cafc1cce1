// Starts a standin-monitor for one test and always stops it again.
//
//   standin::Process monitor({"--password", "secret"});
//   ASSERT_TRUE(monitor.ok()) << monitor.error();
//   std::string url = monitor.url();   // "http://127.0.0.1:PORT"
//
// The child listens on a free port (--port 0 is added), is killed with SIGKILL
// when the Process goes out of scope, and also dies with the test process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#ifndef STANDIN_MONITOR_PATH
#error "link the standin_launcher target, which defines STANDIN_MONITOR_PATH"
#endif

namespace standin {

// Owns one child process: the constructor forks it and blocks until its port is read, and stop()
// kills and reaps it. port_ becomes nonzero only after a valid first line, so ok() stands for the
// whole start-up, and error_ says why it failed. Copying is deleted because two owners would kill
// and wait for the same pid.
class Process {
 public:
  explicit Process(std::vector<std::string> args = {}, std::string binary = STANDIN_MONITOR_PATH) {
    args.insert(args.begin(), {binary, "--port", "0"});
    // These pointers lead into the strings of args, so args must not change from here until execv.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    // O_CLOEXEC closes both pipe ends at exec, while the copy that dup2 puts on standard output
    // stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      error_ = std::string("pipe: ") + std::strerror(errno);
      return;
    }
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
      error_ = std::string("fork: ") + std::strerror(errno);
      ::close(fds[0]);
      ::close(fds[1]);
      return;
    }
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the parent died before prctl took effect, no death signal would come; a changed parent
      // pid reveals that.
      if (::getppid() != parent) ::_exit(127);
      ::dup2(fds[1], STDOUT_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    // The parent's write end is closed by now, so a child that exits without printing shows up as
    // end of file.
    read_port(fds[0]);
    ::close(fds[0]);
    if (port_ == 0) stop();
  }

  ~Process() { stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool ok() const { return port_ != 0; }
  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  pid_t pid() const { return pid_; }

  void stop() {
    // pid_ is -1 after a first stop, so a second call cannot signal a pid that the system has
    // since reused.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  void read_port(int fd) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos) {
      // The time left is worked out anew each round, so interruptions and partial lines do not
      // extend the 20 seconds.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        error_ = "standin-monitor did not print its port in time";
        return;
      }
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) continue;
      char buf[64];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = "standin-monitor exited before printing its port (see its standard error)";
        return;
      }
      line.append(buf, static_cast<std::size_t>(n));
    }
    unsigned long port = 0;
    for (char c : line.substr(0, line.find('\n'))) {
      // Testing the range before each further digit keeps the number small: 655360 is refused at
      // its last 0, when port is already 65536. A line of just 65536 leaves the loop and fails the
      // check below.
      if (c < '0' || c > '9' || port > 65535) {
        error_ = "unexpected first line from standin-monitor: " + line;
        return;
      }
      port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    if (port == 0 || port > 65535) {
      error_ = "unexpected first line from standin-monitor: " + line;
      return;
    }
    port_ = static_cast<std::uint16_t>(port);
  }

  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string error_;
};

}  // namespace standin
