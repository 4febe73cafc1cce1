// The program's command line, run as a child process: exact standard
// output, standard error and exit status for each argument list; and the
// passwords kept out of the process list and out of error messages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api_support.hpp"
#include "launch.hpp"

extern char** environ;

namespace {

struct Child {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs the program with exactly `env` as its environment, in `cwd`; its
// standard error goes to `err_path` when one is given.
Child run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, const std::string& cwd,
          const char* err_path = nullptr) {
  std::vector<std::string> argv_s{TARNVIEW_PATH};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (err_path) {
    posix_spawn_file_actions_addopen(&fa, 2, err_path, O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  }
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  Child r;
  if (rc != 0) {
    ADD_FAILURE() << "spawn: " << std::strerror(rc);
    ::close(out[0]);
    ::close(err[0]);
    return r;
  }
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, 20000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

const std::string HELP =
    "\x1b[4mtarnview\x1b[0m: Tarnwell monitor desktop/TUI client\n"
    "\x1b[4mPositional Arguments\x1b[0m: 0\n"
    "\x1b[4mArguments\x1b[0m:\n"
    "-l --url    [value]  Monitor base URL (env: TARNWELL_URL)\n"
    "-p --pass   [value]  Monitor password (env: TARNWELL_PASS)\n"
    "-L --light           Light theme\n"
    "-t --tui             Run in the terminal\n"
    "-c --cpu             Force the software (CPU) window backend\n"
    "-g --gpu             Force the GPU (Vulkan) window backend\n"
    "\x1b[4mSubcommands\x1b[0m:\n"
    "  No subcommands available\n";

std::string unknown_flag(const std::string& key, const std::string& tail = "") {
  return "tarnview: Error: Unknown flag '" + key +
         "' for command 'tarnview'\n  Available flags:\n    --url\n    --pass\n    --light\n    --tui\n    --cpu\n"
         "    --gpu" +
         tail + "\n";
}

TEST(CommandLine, Table) {
  api_test::TempDir home;
  const std::string logged = "initialized logger to use " + home.path() + "/.tarnwell/logs/tarnview.jsonl\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  };
  const std::vector<Case> cases = {
      {{"--help"}, HELP, logged, 0},
      {{"-h"}, HELP, logged, 0},
      {{"-l", "x", "--help"}, "", logged + unknown_flag("help"), 1},
      {{"-help", "x"}, "", logged + unknown_flag("help"), 1},
      {{"-t", "foo"}, "", logged + "tarnview: Failed to parse flag 'foo': Flags must start with '-' or '--'\n", 1},
      {{"foo"}, "", logged + "tarnview: Failed to parse flag 'foo': Flags must start with '-' or '--'\n", 1},
      {{"-x"}, "", logged + unknown_flag("x"), 1},
      {{"--uR"}, "", logged + unknown_flag("uR", "\n  Did you mean: --tui, --url"), 1},
      {{"--gpuu", "--tui"}, "", logged + unknown_flag("gpuu", "\n  Did you mean: --cpu, --gpu"), 1},
      {{"--"}, "", logged + unknown_flag("", "\n  Did you mean: --cpu, --gpu, --light"), 1},
      // A password typed with a leading "-" is not echoed, nor guessed at.
      {{"-p", "-hunter2"}, "", logged + unknown_flag("<hidden>"), 1},
      {{"--url", "u", "--pass", "--tuii", "-t"}, "", logged + unknown_flag("<hidden>"), 1},
      {{"-p", "fine", "-hunter2"}, "", logged + unknown_flag("hunter2"), 1},
  };
  for (const Case& c : cases) {
    const Child r = run(c.args, {{"HOME", home.path()}}, home.path());
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
    EXPECT_EQ(r.status, c.status) << label;
  }
}

// The log writer runs on its own thread and is never waited for: a run that
// only prints the help may end before it made the file or reported that it
// could not. What it has written by then is whole lines, in order.
TEST(CommandLine, HomeDecidesWhereTheLogGoes) {
  api_test::TempDir dir;
  // Unset: the current folder.
  Child r = run({"-h"}, {}, dir.path());
  EXPECT_EQ(r.err, "initialized logger to use ./.tarnwell/logs/tarnview.jsonl\n");
  EXPECT_EQ(r.out, HELP);
  EXPECT_EQ(r.status, 0);

  // A HOME where nothing can be created: the logger says so, and the
  // program goes on.
  const std::string file = dir.file("plain", "x");
  r = run({"-h"}, {{"HOME", file}}, dir.path());
  const std::string logs = file + "/.tarnwell/logs";
  const std::string first = "initialized logger to use " + logs + "/tarnview.jsonl\n";
  const std::string failures = "failed to create log directory " + logs + ": Not a directory\nfailed to open log file " +
                               logs + "/tarnview.jsonl: Not a directory\n";
  ASSERT_TRUE(r.err.starts_with(first)) << r.err;
  const std::string rest = r.err.substr(first.size());
  EXPECT_TRUE(failures.starts_with(rest) && (rest.empty() || rest.ends_with('\n'))) << rest;
  EXPECT_EQ(r.out, HELP);
  EXPECT_EQ(r.status, 0);
}

// An error line that cannot be written still ends the program with status 1.
TEST(CommandLine, UnwritableStandardErrorKeepsTheExitStatus) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  api_test::TempDir home;
  const Child r = run({"--uR"}, {{"HOME", home.path()}}, home.path(), "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

TEST(CommandLine, PasswordsLeaveTheArgumentVector) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {{"--url", "u", "-p", "secret", "--light"}, {"--url", "u", "-p", "xxxxxx", "--light"}},
      {{"--pass", "a", "b", "-t"}, {"--pass", "x", "x", "-t"}},
      {{"-p", "-dash"}, {"-p", "xxxxx"}},
      {{"-p", "-t"}, {"-p", "-t"}},  // a flag, not a password
      {{"--pass"}, {"--pass"}},
      {{"-l", "pass"}, {"-l", "pass"}},
      {{"-p", "1", "--pass", "2"}, {"-p", "x", "--pass", "x"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> storage{"tarnview"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    tarnview::hide_passwords(static_cast<int>(argv.size()), argv.data());
    std::vector<std::string> got(storage.begin() + 1, storage.end());
    for (auto& g : got) g = g.c_str();
    EXPECT_EQ(got, c.after) << c.args.size();
  }
}

}  // namespace
