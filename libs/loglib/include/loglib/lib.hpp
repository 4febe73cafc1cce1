#pragma once
// Logging: a detached writer thread that owns the log file, fed through an
// unbounded channel whose sending end is published once per process.
//
// Threads: init() starts the writer ("loglib-writer") and detaches it; no
// one joins it, and it ends when the channel closes (with LOG_SENDER set,
// only when the process ends). It is the channel's only reader and the only
// thread that touches the log file. Any thread may call write_line() and
// flush(), or send through LOG_SENDER: sends never wait; flush() blocks until
// the writer has handled everything sent before it. init() may be called from
// any thread; only the first success sets LOG_SENDER.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <tarn/channel.hpp>
#include <tarn/result.hpp>

namespace loglib {

// The writer's channel is the project's unbounded channel: sends never
// wait; tarn/channel.hpp says who may call what from which thread.
using tarn::Receiver;
using tarn::Sender;

// ---------------------------------------------------------------------------
// Configuration and commands.

struct LogConfigBuilder {
  std::optional<std::string> log_dir;    // directory of daily files
  std::optional<std::string> file_path;  // single log file; wins over log_dir
  std::uint64_t max_file_size = 10'485'760;
  std::uint64_t max_age_days = 14;
  std::uint64_t max_total_size = 1'073'741'824;

  // Single-file mode at `path` (clears log_dir).
  LogConfigBuilder log_path(std::string_view path) &&;
  // Directory mode in `dir` (clears the single file path).
  LogConfigBuilder log_directory(std::string_view dir) &&;
};

struct WriteLine {
  std::string line;  // without its line feed
};
struct Flush {
  Sender<std::monostate> ack;  // receives one empty message once flushed
};
using LogCommand = std::variant<WriteLine, Flush>;

// The process-wide sending end of the writer's channel; set once, never reset.
class SenderSlot {
 public:
  // Null until loglib::init has succeeded.
  const Sender<LogCommand>* get() const noexcept;
  // False when it was already set; the given sender is dropped then.
  bool set(Sender<LogCommand> sender);
};
extern SenderSlot LOG_SENDER;

// Configures logging and starts the detached "loglib-writer" thread.
tarn::Result<void, std::string> init(LogConfigBuilder config);

// Sends a line through LOG_SENDER; false when logging is not running.
bool write_line(std::string line);
// Waits until every command sent before has been handled and its data passed
// to the file; false when logging is not running.
bool flush();

// Deletes the library's log files in `dir` older than the age limit, then the
// oldest while their total size exceeds the limit. Failed age deletions are
// reported on standard error.
void cleanup_logs(const std::string& dir, std::uint64_t max_age_days, std::uint64_t max_total_size);

}  // namespace loglib
