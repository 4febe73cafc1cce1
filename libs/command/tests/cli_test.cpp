// Runs the built program: the command line is all it does so far.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands.hpp"

namespace {

// The macro must expand to a string literal, as it is joined to the path at compile time.
const std::string kBinary = TARN_BINARY_DIR "/apps/tarnview/tarnview";

// The status stays -1 when the program could not be started or was ended by a signal; no real exit
// status has that value.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as empty, which is what `err` becomes when standard error was
// sent elsewhere.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the program with `args`, its output going to files (standard error to
// `err_to` when given).
Outcome run(const std::vector<std::string>& args, const char* err_to = nullptr) {
  // `mkdtemp` fills in the X's in place, so this must be a writable array, and `dir` points into
  // it.
  char dir_template[] = "/tmp/command_cli_XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) return {};
  const std::string out = std::string(dir) + "/out", err = std::string(dir) + "/err";
  Outcome r;
  const pid_t pid = fork();
  if (pid == 0) {
    // `_exit` skips the exit handlers and stdio buffers that the child inherited from the test
    // process. 127 differs from the 0 and 1 the tests expect, so a failed start shows up.
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err_to ? err_to : err.c_str(), "w", stderr))
      _exit(127);
    std::vector<char*> argv{const_cast<char*>(kBinary.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // `execv` finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    execv(kBinary.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    r.status = WEXITSTATUS(status);
  r.out = slurp(out);
  r.err = slurp(err);
  // The files go first, because `rmdir` removes only an empty directory.
  std::remove(out.c_str());
  std::remove(err.c_str());
  rmdir(dir);
  return r;
}

struct Case {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

// Compares the status and both streams in full, so stray output on either one fails a case. `-l x
// --help` is an error here since help counts only as the first argument.
TEST(Cli, HelpErrorsAndExitStatus) {
  if (access(kBinary.c_str(), X_OK) != 0) GTEST_SKIP() << "tarnview is not built";
  const std::string help = command_test::kAppHelp;
  const Case cases[] = {
      {{"--help"}, 0, help, ""},
      {{"-h"}, 0, help, ""},
      {{}, 0, help, ""},
      {{"--url", "http://127.0.0.1:18081", "-t"}, 0, help, ""},
      {{"--uR"}, 1, "",
       std::string("tarnview: Error: Unknown flag 'uR' for command 'tarnview'") +
           command_test::kAppFlagList + "\n  Did you mean: --tui, --url\n"},
      {{"-l", "x", "--help"}, 1, "",
       std::string("tarnview: Error: Unknown flag 'help' for command 'tarnview'") +
           command_test::kAppFlagList + "\n"},
      {{"serve"}, 1, "",
       "tarnview: Failed to parse flag 'serve': Flags must start with '-' or '--'\n"},
  };
  for (const auto& c : cases) {
    const Outcome r = run(c.args);
    // `args` may be empty, and then there is no first element to use as a label.
    const std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

// An error line that cannot be written still ends the program with status 1.
TEST(Cli, UnwritableStandardErrorKeepsTheExitStatus) {
  if (access(kBinary.c_str(), X_OK) != 0) GTEST_SKIP() << "tarnview is not built";
  // Every write to `/dev/full` fails as on a full disk, which is how the error line is made
  // unwritable.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(run({"--uR"}, "/dev/full").status, 1);
}

}  // namespace
