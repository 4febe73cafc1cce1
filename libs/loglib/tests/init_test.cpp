// loglib::init can succeed only once per process, so each case runs in a
// forked child whose standard error the test reads.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "support.hpp"

namespace {

using loglib::LogConfigBuilder;

struct ChildResult {
  int status = -1;  // exit status, or -1 when the child did not exit normally
  std::string err;
};

// Runs body in a forked child with its standard error sent into a pipe, and returns its exit
// status and all the text it wrote.
ChildResult run_child(const std::function<int()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  // Text still buffered at the fork would otherwise be written by both processes.
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    int code = body();
    // _exit does not flush stdio streams, so this has to be done by hand; it also skips the test
    // framework's exit handlers in the child.
    std::fflush(stderr);
    ::_exit(code);
  }
  ::close(fds[1]);
  ChildResult r;
  char buf[4096];
  // Reads to the end before waiting, since a child blocked on a full pipe would never exit. The
  // end is seen only because the parent has closed its own writing end.
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      r.err.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

bool thread_named(const std::string& name) {
  for (const auto& t : fs::directory_iterator("/proc/self/task")) {
    std::string comm = read_file((t.path() / "comm").string());
    // The kernel's comm file ends the thread name with a line feed.
    if (comm == name + "\n") return true;
  }
  return false;
}

std::string today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[16];
  return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm));
}

// Runs in the test process itself, where the slot stays null because the other cases call init
// only in a child.
TEST(Init, NotRunningBeforeInit) {
  EXPECT_EQ(loglib::LOG_SENDER.get(), nullptr);
  EXPECT_FALSE(loglib::write_line("nowhere"));
  EXPECT_FALSE(loglib::flush());
}

TEST(Init, SingleFileOnceThenAlreadyInitialized) {
  TempDir dir;
  const std::string path = dir / "home/.tarnwell/logs/tarnview.jsonl";
  // Each failing step returns its own code, so the exit status tells which one broke.
  auto r = run_child([&] {
    auto first = loglib::init(LogConfigBuilder{}.log_path(path));
    if (!first) return 10;
    if (!loglib::LOG_SENDER.get()) return 11;
    // An answered flush proves that the writer is taking commands before its thread is looked up
    // by name.
    if (!loglib::flush()) return 12;
    if (!thread_named("loglib-writer")) return 13;
    auto second = loglib::init(LogConfigBuilder{}.log_path(dir / "other.jsonl"));
    if (second || second.error() != "logger already initialized") return 14;
    if (!loglib::write_line("hello") || !loglib::flush()) return 15;
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  // The rejected second init returns before printing, so its path must not appear here.
  EXPECT_EQ(r.err, "initialized logger to use " + path + "\n");
  EXPECT_EQ(read_file(path), "hello\n");
  EXPECT_EQ(mode_of(dir / "home"), 0700);
  EXPECT_FALSE(fs::exists(dir / "other.jsonl"));
}

TEST(Init, UncreatableDirectoryIsReportedAndLinesGoToStandardError) {
  TempDir dir;
  // A regular file in the place of a directory makes both mkdir and open fail with "Not a
  // directory", whatever the user's permissions.
  write_file(dir / "file", "");
  const std::string path = dir / "file/.tarnwell/logs/tarnview.jsonl";
  auto r = run_child([&] {
    // init still succeeds, because the log file is opened later, on the writer thread.
    if (!loglib::init(LogConfigBuilder{}.log_path(path))) return 10;
    if (!loglib::write_line("echoed") || !loglib::flush()) return 11;
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "initialized logger to use " + path + "\n" +
                       "failed to create log directory " + (dir / "file/.tarnwell/logs") +
                       ": Not a directory\n" + "failed to open log file " + path +
                       ": Not a directory\n" + "echoed\n");
}

TEST(Init, DirectoryModeNamesFilesAfterTheProgram) {
  TempDir dir;
  const std::string d = dir / "logs";
  auto r = run_child([&] {
    if (!loglib::init(LogConfigBuilder{}.log_directory(d))) return 10;
    if (!loglib::write_line("{}") || !loglib::flush()) return 11;
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  // Directory mode prints no start-up message; init announces only a single file path.
  EXPECT_EQ(r.err, "");
  // The test binary's own name is the stem.
  EXPECT_EQ(read_file(d + "/loglib_init_test-logs-" + today() + ".jsonl"), "{}\n");
}

}  // namespace
