#pragma once
// The log writer's loop and its environment, apart from init, so that tests
// drive every mode, the clock and standard error directly. Internal to
// loglib; its tests opt in to this header.
//
// run_writer() blocks its calling thread until the channel closes (every
// sender gone and nothing queued) or directory mode loses its file; it is
// the channel's only reader and owns the log file meanwhile. The WriterEnv
// must outlive it. init() runs it on the detached "loglib-writer" thread.
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "loglib/lib.hpp"

namespace loglib {

using ErrSink = std::function<void(std::string_view)>;

struct WriterEnv {
  std::function<std::tm()> local_now;  // local date and time
  std::optional<std::string> program;  // the name the program was started under
  ErrSink err;                         // standard error
  // The real clock, program_invocation_name and standard error.
  static WriterEnv system();
};

// Handles commands until the channel closes (or directory mode loses its file).
void run_writer(LogConfigBuilder config, Receiver<LogCommand> rx, const WriterEnv& env);

// cleanup_logs reporting to `err` instead of standard error.
void cleanup_logs(const std::string& dir, std::uint64_t max_age_days, std::uint64_t max_total_size,
                  const ErrSink& err);

// The stem used in daily file names: the program name's file name without its
// last extension, "unknown" when there is none or it is not UTF-8.
std::string program_stem(const std::optional<std::string>& program);

}  // namespace loglib
