// The writer thread's loop: single-file, daily-file and standard-error
// modes, rotation and the clean-up calls.
#include "writer.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <tarn/utf8.hpp>

#include "files.hpp"

namespace loglib {

using files::LogFile;

WriterEnv WriterEnv::system() {
  WriterEnv env;
  env.local_now = [] {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return tm;
  };
  // A null or empty name leaves program unset, which program_stem turns into "unknown".
  if (program_invocation_name && *program_invocation_name) env.program = program_invocation_name;
  env.err = files::write_stderr;
  return env;
}

std::string program_stem(const std::optional<std::string>& program) {
  if (!program) return "unknown";
  std::string p = *program;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // Trailing slashes were stripped first because filename() of "bin/x/" would be empty. For
  // "/opt/tarn/bin/tarnview.bin" the file name is "tarnview.bin" and the stem "tarnview"; only the
  // last extension goes, so "a.b.c" gives "a.b".
  const std::filesystem::path name = std::filesystem::path(p).filename();
  if (name.empty() || name == "." || name == "..") return "unknown";
  std::string stem = name.stem().string();
  if (stem.empty() || !tarn::utf8::valid(stem)) return "unknown";
  return stem;
}

namespace {

std::string format_tm(const char* pattern, const std::tm& tm) {
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

// The result is ignored because the writer has nothing to do if the waiting side is gone.
void acknowledge(Flush& f) { (void)f.ack.send(std::monostate{}); }

// Handles commands strictly in order, and each line is handed to the sink before the next command
// is read, so a Flush needs only its acknowledgement.
void run_stderr_mode(Receiver<LogCommand>& rx, const WriterEnv& env) {
  while (auto cmd = rx.recv()) {
    if (auto* w = std::get_if<WriteLine>(&*cmd)) {
      env.err(w->line + "\n");
    } else {
      acknowledge(std::get<Flush>(*cmd));
    }
  }
}

// Appends to one fixed path and keeps one earlier file beside it as ".old". A directory that
// cannot be created is only reported; whether the file opens decides between normal running and
// the fallback to standard error, which then lasts until the channel closes.
void run_single_mode(const LogConfigBuilder& cfg, Receiver<LogCommand>& rx, const WriterEnv& env) {
  const std::string& path = *cfg.file_path;
  const std::string parent = std::filesystem::path(path).parent_path().string();
  // The folder also holds saved logins: keep what we create private.
  if (auto e = files::create_dirs(parent, 0700))
    env.err(fmt::format("failed to create log directory {}: {}\n", parent, e.message()));

  auto opened = LogFile::open_append(path);
  if (!opened) {
    env.err(fmt::format("failed to open log file {}: {}\n", path, opened.error().message()));
    run_stderr_mode(rx, env);
    return;
  }
  LogFile file = std::move(*opened);
  // Starting from the existing size makes the limit hold across restarts, not just for this run's
  // lines.
  std::uint64_t count = file.size();

  while (auto cmd = rx.recv()) {
    if (auto* f = std::get_if<Flush>(&*cmd)) {
      (void)file.flush();
      acknowledge(*f);
      continue;
    }
    const std::string& line = std::get<WriteLine>(*cmd).line;
    // Tested before the write and with a strict comparison, so the file can pass the limit by its
    // last line. With a limit of 100 and a count of 100, a 30-byte line still goes in and makes
    // 131; the next line rotates first.
    if (count > cfg.max_file_size) {
      if (auto e = file.flush()) env.err(fmt::format("failed to flush log buffer before rotation: {}\n", e.message()));
      // rename replaces an earlier ".old". The open stream follows the renamed file, so if the
      // reopening below fails, lines continue to go there.
      if (std::rename(path.c_str(), (path + ".old").c_str()) != 0)
        env.err(fmt::format("failed to rotate single log file: {}\n", files::last_error().message()));
      if (auto again = LogFile::open_append(path)) {
        file = std::move(*again);
      } else {
        env.err(fmt::format("failed to open log file after rotation: {}\n", again.error().message()));
      }
      count = 0;
    }
    if (file.write_line(line)) {
      // The extra byte is the line feed that write_line adds.
      count += line.size() + 1;
    } else {
      env.err("failed to write to log file.\n");
    }
  }
  (void)file.flush();
}

// Directory mode: one file per local date, with rotation by size within a day. run checks the
// clock for each line, and open_current derives the path from date_, so date_ must be updated
// before it is called. A file that cannot be opened ends the run.
class DailyFiles {
 public:
  DailyFiles(const LogConfigBuilder& cfg, const WriterEnv& env)
      : cfg_(cfg), env_(env), dir_(*cfg.log_dir), stem_(program_stem(env.program)) {}

  void run(Receiver<LogCommand>& rx) {
    cleanup();
    const std::tm now = env_.local_now();
    date_ = format_tm("%Y-%m-%d", now);
    if (!open_current("failed to open log file")) return;

    while (auto cmd = rx.recv()) {
      if (auto* f = std::get_if<Flush>(&*cmd)) {
        (void)file_->flush();
        acknowledge(*f);
        continue;
      }
      const std::string& line = std::get<WriteLine>(*cmd).line;
      const std::tm t = env_.local_now();
      std::string date = format_tm("%Y-%m-%d", t);
      // The date is tested before the size, so a full file from yesterday keeps its plain daily
      // name and is not rotated.
      if (date != date_) {
        (void)file_->flush();
        date_ = std::move(date);
        if (!open_current("failed to open new log file")) return;
        cleanup();
        count_ = 0;
      } else if (count_ > cfg_.max_file_size) {
        (void)file_->flush();
        // rotate needs path_ to still name the full file, so it runs before open_current. If it
        // fails, the same path is opened again and appended to.
        if (auto e = rotate(t)) env_.err(fmt::format("failed to rotate log file: {}\n", e.message()));
        if (!open_current("failed to open new log file")) return;
        cleanup();
        count_ = 0;
      }
      if (file_->write_line(line)) count_ += line.size() + 1;
    }
    (void)file_->flush();
  }

 private:
  void cleanup() { cleanup_logs(dir_, cfg_.max_age_days, cfg_.max_total_size, env_.err); }

  std::string current_path() {
    (void)files::create_dirs(dir_, 0777);
    // The directory is made again before each opening, in case it was removed meanwhile. Its error
    // can be dropped because opening the file then fails and is reported.
    return fmt::format("{}/{}-logs-{}.jsonl", dir_, stem_, date_);
  }

  bool open_current(const char* failure) {
    path_ = current_path();
    auto opened = LogFile::open_append(path_);
    if (!opened) {
      env_.err(fmt::format("{}: {}\n", failure, opened.error().message()));
      return false;
    }
    // Replacing the old LogFile closes its stream.
    file_.emplace(std::move(*opened));
    count_ = file_->size();
    return true;
  }

  // Moves the current file aside under its time of rotation. Several
  // rotations within one second take "-1", "-2", ... rather than replacing
  // the earlier file.
  std::error_code rotate(const std::tm& t) {
    std::string base = path_;
    constexpr std::string_view ext = ".jsonl";
    if (base.size() >= ext.size() && base.compare(base.size() - ext.size(), ext.size(), ext) == 0)
      base.resize(base.size() - ext.size());
    base += format_tm("-T%H-%M-%S", t);
    constexpr unsigned max_tries = 100'000;
    std::error_code e;
    for (unsigned n = 0; n < max_tries; ++n) {
      // At 14:05:09, "tarnview-logs-2025-03-07.jsonl" moves to
      // "tarnview-logs-2025-03-07-T14-05-09.jsonl", and to
      // "tarnview-logs-2025-03-07-T14-05-09-1.jsonl" if that name is taken.
      std::string target = n == 0 ? base + ".jsonl" : fmt::format("{}-{}.jsonl", base, n);
      e = files::rename_noreplace(path_, target);
      // Only a taken name is worth another number; success and other errors end the search at
      // once.
      if (e.value() != EEXIST) return e;
    }
    return e;
  }

  // Both references point at run_writer's parameters, which outlive this object.
  const LogConfigBuilder& cfg_;
  const WriterEnv& env_;
  const std::string dir_;
  const std::string stem_;
  std::string date_;
  std::string path_;
  std::optional<LogFile> file_;
  std::uint64_t count_ = 0;
};

}  // namespace

// A file path takes precedence over a directory; with neither set, lines go to standard error.
void run_writer(LogConfigBuilder config, Receiver<LogCommand> rx, const WriterEnv& env) {
  if (config.file_path) {
    run_single_mode(config, rx, env);
  } else if (config.log_dir) {
    DailyFiles(config, env).run(rx);
  } else {
    run_stderr_mode(rx, env);
  }
}

}  // namespace loglib
