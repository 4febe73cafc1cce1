/*
 * Tests the log writer from the outside: commands go in through a channel, and the checks read the
 * resulting files, their names and modes, and the text the fake environment collected as standard
 * error. A test either queues its commands and runs the writer to its end on its own thread, or
 * keeps a writer running on a second thread so that the clock or the directory can change between
 * lines. In the second form a flush is the only synchronisation, so it must come before the test
 * reads a file or moves the clock.
 */
#include <optional>
#include <thread>
#include <vector>

#include "support.hpp"

namespace {

using loglib::LogCommand;
using loglib::LogConfigBuilder;

// The text carries no newline; the writer adds one, so a line of n characters adds n + 1 bytes to
// the count.
LogCommand line(std::string s) { return loglib::WriteLine{std::move(s)}; }

// Queues the commands, closes the channel and runs the writer to its end.
void drive(LogConfigBuilder cfg, const loglib::WriterEnv& env, std::vector<LogCommand> cmds) {
  // Unbounded, because all commands are sent before anything receives them.
  auto [tx, rx] = tarn::unbounded<LogCommand>();
  for (auto& c : cmds) tx.send(std::move(c));
  { auto closing = std::move(tx); }
  // The sender has already been destroyed, so the writer meets the end of the queue after the last
  // command; otherwise this call would wait for more.
  loglib::run_writer(std::move(cfg), std::move(rx), env);
}

// A writer on its own thread, for tests that change things between lines.
class LiveWriter {
 public:
  // The thread keeps a reference to env, so that object must live until the destructor has joined.
  LiveWriter(LogConfigBuilder cfg, const loglib::WriterEnv& env) {
    auto [tx, rx] = tarn::unbounded<LogCommand>();
    tx_.emplace(std::move(tx));
    thread_ = std::thread([cfg = std::move(cfg), rx = std::move(rx), &env]() mutable {
      loglib::run_writer(std::move(cfg), std::move(rx), env);
    });
  }
  ~LiveWriter() {
    // Closing the channel is what ends a running writer, so it must come before the join, which
    // would otherwise wait forever.
    tx_.reset();
    thread_.join();
  }
  // Returns without waiting for the writer to handle the line.
  void write(std::string s) { tx_->send(line(std::move(s))); }
  // True once the writer has handled everything sent before.
  bool flush() {
    // Each flush has its own reply channel. If the writer has stopped, the acknowledging end is
    // destroyed unused and recv returns empty, so the result is false instead of a hang.
    auto [ack, done] = tarn::unbounded<std::monostate>();
    tx_->send(loglib::Flush{std::move(ack)});
    return done.recv().has_value();
  }

 private:
  // Optional so that the destructor can destroy the sender while the thread member still exists.
  std::optional<loglib::Sender<LogCommand>> tx_;
  std::thread thread_;
};

LogConfigBuilder single(const std::string& path, std::uint64_t max) {
  auto cfg = LogConfigBuilder{}.log_path(path);
  cfg.max_file_size = max;
  return cfg;
}

LogConfigBuilder daily(const std::string& dir, std::uint64_t max) {
  auto cfg = LogConfigBuilder{}.log_directory(dir);
  cfg.max_file_size = max;
  return cfg;
}

TEST(Builder, DefaultsAndLogPath) {
  LogConfigBuilder b;
  EXPECT_EQ(b.max_file_size, 10'485'760u);
  EXPECT_EQ(b.max_age_days, 14u);
  EXPECT_EQ(b.max_total_size, 1'073'741'824u);
  EXPECT_FALSE(b.log_dir || b.file_path);
  b.log_dir = "/tmp/d";
  // Choosing a file drops the directory set before, so the two destinations do not remain set
  // together.
  auto p = std::move(b).log_path("/tmp/f.jsonl");
  EXPECT_EQ(p.file_path, "/tmp/f.jsonl");
  EXPECT_FALSE(p.log_dir);
}

// ----- single-file mode -----

TEST(SingleFile, NothingSentLeavesTheFileAsItWasAndMakesPrivateDirectories) {
  TempDir dir;
  fs::create_directory(dir / "home");
  fs::permissions(dir / "home", fs::perms(0755));
  const std::string path = dir / "home/.tarnwell/logs/tarnview.jsonl";
  FakeEnv env;
  // Even without a command the writer creates the missing directories and opens the file.
  drive(single(path, 10), env.env(), {});
  EXPECT_EQ(env.err(), "");
  EXPECT_EQ(read_file(path), "");
  EXPECT_FALSE(fs::exists(path + ".old"));
  EXPECT_EQ(mode_of(dir / "home/.tarnwell"), 0700);
  EXPECT_EQ(mode_of(dir / "home/.tarnwell/logs"), 0700);
  EXPECT_EQ(mode_of(dir / "home"), 0755);  // existing directories are not touched

  write_file(path, "kept\n");
  drive(single(path, 10), env.env(), {});
  EXPECT_EQ(read_file(path), "kept\n");
}

TEST(SingleFile, RotatesToOldOnlyWhenTheCountExceedsTheLimit) {
  TempDir dir;
  const std::string path = dir / "log.jsonl";
  FakeEnv env;
  // "123456789\n" brings the count to exactly 10: the next line goes in
  // without rotating, the one after rotates first.
  drive(single(path, 10), env.env(), {line("123456789"), line("a"), line("b"), line("c")});
  // After "a" the count is 12, over the limit of 10, so "b" rotates first and the new file starts
  // counting from zero.
  EXPECT_EQ(read_file(path + ".old"), "123456789\na\n");
  EXPECT_EQ(read_file(path), "b\nc\n");
  EXPECT_EQ(env.err(), "");
}

TEST(SingleFile, ExistingOversizedFileRotatesBeforeTheFirstLineAndOldIsReplaced) {
  TempDir dir;
  const std::string path = dir / "log.jsonl";
  // 12 bytes against a limit of 10: in this mode the size found at opening counts.
  write_file(path, std::string(11, 'x') + "\n");
  write_file(path + ".old", "previous\n");
  FakeEnv env;
  drive(single(path, 10), env.env(), {line("first")});
  EXPECT_EQ(read_file(path + ".old"), std::string(11, 'x') + "\n");
  EXPECT_EQ(read_file(path), "first\n");
}

TEST(SingleFile, FlushIsAcknowledgedAfterEarlierLinesReachTheFile) {
  TempDir dir;
  const std::string path = dir / "log.jsonl";
  FakeEnv env;
  LiveWriter w(single(path, 1000), env.env());
  w.write("one");
  w.write("two");
  ASSERT_TRUE(w.flush());
  EXPECT_EQ(read_file(path), "one\ntwo\n");
}

TEST(SingleFile, UncreatableDirectoryFallsBackToStandardError) {
  TempDir dir;
  // A regular file where a directory is needed makes creation fail whatever the user's
  // permissions.
  write_file(dir / "file", "");
  const std::string parent = dir / "file/logs";
  const std::string path = parent + "/log.jsonl";
  FakeEnv env;
  drive(single(path, 10), env.env(), {line("to stderr"), line("again")});
  // Each failure is reported once, then the lines themselves are echoed.
  EXPECT_EQ(env.err(), "failed to create log directory " + parent + ": Not a directory\n" +
                           "failed to open log file " + path + ": Not a directory\n" +
                           "to stderr\nagain\n");
}

TEST(SingleFile, UnopenableFileFallsBackToStandardError) {
  TempDir dir;
  fs::create_directory(dir / "log.jsonl");
  FakeEnv env;
  drive(single(dir / "log.jsonl", 10), env.env(), {line("x")});
  EXPECT_EQ(env.err(), "failed to open log file " + (dir / "log.jsonl") + ": Is a directory\nx\n");
}

// ----- directory mode -----

TEST(Daily, ProgramStem) {
  struct Case {
    std::optional<std::string> program;
    std::string stem;
  };
  // Only the last extension is dropped, a leading dot does not start one, and a trailing slash is
  // ignored. A name that is missing, has no usable last component or is not valid UTF-8 gives
  // "unknown".
  const Case cases[] = {
      {"/usr/bin/tarnview", "tarnview"}, {"./tarnview.bin", "tarnview"}, {"a/b.c.d", "b.c"},
      {".hidden", ".hidden"},            {"dir/name/", "name"},          {std::nullopt, "unknown"},
      {"", "unknown"},                   {"/", "unknown"},               {"x/..", "unknown"},
      {"bad\xff", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(loglib::program_stem(c.program), c.stem) << c.program.value_or("<none>");
}

TEST(Daily, NamesTheFileAfterProgramAndLocalDate) {
  TempDir dir;
  FakeEnv env;
  const std::string d = dir / "a/b";
  drive(daily(d, 1000), env.env(), {line("hello")});
  EXPECT_EQ(read_file(d + "/tarnview-logs-2025-03-07.jsonl"), "hello\n");
  EXPECT_EQ(env.err(), "");
}

TEST(Daily, SizeRotationsWithinOneSecondNeverReplaceAFile) {
  TempDir dir;
  const std::string d = dir.path().string();
  const std::string cur = d + "/tarnview-logs-2025-03-07.jsonl";
  const std::string rotated = d + "/tarnview-logs-2025-03-07-T14-05-09";
  write_file(rotated + "-2.jsonl", "someone else's\n");
  FakeEnv env;
  // Every line exceeds 5 bytes with its newline, so each later line rotates first. The three
  // rotations share one second: they take the plain name, then -1, then -3, as -2 is occupied.
  drive(daily(d, 5), env.env(), {line("first"), line("second"), line("third"), line("fourth")});
  EXPECT_EQ(read_file(rotated + ".jsonl"), "first\n");
  EXPECT_EQ(read_file(rotated + "-1.jsonl"), "second\n");
  EXPECT_EQ(read_file(rotated + "-2.jsonl"), "someone else's\n");
  EXPECT_EQ(read_file(rotated + "-3.jsonl"), "third\n");
  EXPECT_EQ(read_file(cur), "fourth\n");
  EXPECT_EQ(env.err(), "");

  // Every rotated name is still one the clean-up recognises.
  for (const auto& e : fs::directory_iterator(dir.path())) set_mtime(e.path().string(), -30 * 86'400);
  // The total size limit is far above these few bytes, so only age can remove the files.
  loglib::cleanup_logs(d, 14, 1 << 30);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Daily, RotationUsesTheTimeOfTheLineThatTriggersIt) {
  TempDir dir;
  const std::string d = dir.path().string();
  FakeEnv env;
  LiveWriter w(daily(d, 5), env.env());
  w.write("first");
  // Makes sure "first" is written under the old time before the clock moves.
  ASSERT_TRUE(w.flush());
  env.set_now(local(2025, 3, 7, 9, 0, 7));
  w.write("second");
  ASSERT_TRUE(w.flush());
  EXPECT_EQ(read_file(d + "/tarnview-logs-2025-03-07-T09-00-07.jsonl"), "first\n");
  EXPECT_EQ(read_file(d + "/tarnview-logs-2025-03-07.jsonl"), "second\n");
}

TEST(Daily, NewDayOpensANewFileResetsTheCountAndCleansUp) {
  TempDir dir;
  const std::string d = dir.path().string();
  // Another program's prefix: the clean-up is not limited to the writer's own files.
  const std::string stale = d + "/old-logs-2025-01-01.jsonl";
  write_file(stale, "old\n");
  set_mtime(stale, -30 * 86'400);
  FakeEnv env;
  env.set_now(local(2025, 3, 7, 23, 59, 59));
  LiveWriter w(daily(d, 100), env.env());
  // No line has been sent yet, so the answer shows that the clean-up at start precedes the first
  // command.
  ASSERT_TRUE(w.flush());
  EXPECT_FALSE(fs::exists(stale)) << "clean-up at start";

  w.write("late");
  ASSERT_TRUE(w.flush());
  // Put back so that a second clean-up can be seen.
  write_file(stale, "old\n");
  set_mtime(stale, -30 * 86'400);
  // The next day's file exists already and is over the limit: its size is
  // not counted, so no rotation follows.
  write_file(d + "/tarnview-logs-2025-03-08.jsonl", std::string(199, 'x') + "\n");
  env.set_now(local(2025, 3, 8, 0, 0, 1));
  w.write("early");
  w.write("later");
  ASSERT_TRUE(w.flush());

  EXPECT_EQ(read_file(d + "/tarnview-logs-2025-03-07.jsonl"), "late\n");
  EXPECT_EQ(read_file(d + "/tarnview-logs-2025-03-08.jsonl"), std::string(199, 'x') + "\nearly\nlater\n");
  EXPECT_FALSE(fs::exists(stale)) << "clean-up at the change of day";
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  // Just the two daily files: no rotated file appeared.
  EXPECT_EQ(files, 2u);
}

TEST(Daily, UnopenableFileStopsTheWriter) {
  TempDir dir;
  write_file(dir / "file", "");
  FakeEnv env;
  auto [ack, done] = tarn::unbounded<std::monostate>();
  // Unlike single-file mode, a failed open does not fall back to standard error: the writer
  // returns and the queued commands are destroyed unhandled.
  drive(daily(dir / "file/logs", 10), env.env(), {line("lost"), loglib::Flush{std::move(ack)}});
  EXPECT_EQ(env.err(), "failed to open log file: Not a directory\n");
  EXPECT_FALSE(done.recv().has_value()) << "the flush was never handled";
}

TEST(Daily, LosingTheFileAtAChangeOfDayStopsTheWriter) {
  TempDir dir;
  const std::string d = dir.path().string();
  FakeEnv env;
  LiveWriter w(daily(d, 100), env.env());
  w.write("one");
  ASSERT_TRUE(w.flush());
  // A directory under the next day's name makes that day's open fail.
  fs::create_directory(d + "/tarnview-logs-2025-03-08.jsonl");
  env.set_now(local(2025, 3, 8, 0, 0, 0));
  w.write("two");
  EXPECT_FALSE(w.flush());
  EXPECT_EQ(env.err(), "failed to open new log file: Is a directory\n");
  EXPECT_EQ(read_file(d + "/tarnview-logs-2025-03-07.jsonl"), "one\n");
}

// ----- standard-error mode -----

TEST(StandardError, EchoesLinesAndAcknowledgesFlushes) {
  FakeEnv env;
  auto [ack, done] = tarn::unbounded<std::monostate>();
  // With neither file nor directory set, lines go to standard error; "b" shows that the writer
  // carries on after a flush.
  drive(LogConfigBuilder{}, env.env(), {line("a"), loglib::Flush{std::move(ack)}, line("b")});
  EXPECT_EQ(env.err(), "a\nb\n");
  EXPECT_TRUE(done.recv().has_value());
}

}  // namespace
