#pragma once
// Logging: a detached writer thread that owns the log file, fed through an
// unbounded channel whose sending end is published once per process.
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <tarn/result.hpp>

namespace loglib {

// ---------------------------------------------------------------------------
// Unbounded channel: many senders, one receiver. It closes for the receiver
// when every sender is gone and the queue is empty; sends fail once the
// receiver is gone.

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Sender(const Sender& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard lock(s_->mu);
      ++s_->senders;
    }
  }
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { release(); }

  // False when the receiver is gone; the value is dropped then.
  bool send(T value) const {
    if (!s_) return false;
    std::lock_guard lock(s_->mu);
    if (!s_->receiver_alive) return false;
    s_->queue.push_back(std::move(value));
    s_->cv.notify_one();
    return true;
  }

 private:
  void release() noexcept {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mu);
      if (--s_->senders == 0) s_->cv.notify_all();
    }
    s_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) = delete;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(s_->mu);
      s_->receiver_alive = false;
      dropped.swap(s_->queue);
    }
    // `dropped` is destroyed outside the lock: its values may own senders.
  }

  // Blocks for the next value; nothing once the channel is closed and empty.
  std::optional<T> recv() {
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
    if (s_->queue.empty()) return std::nullopt;
    T v = std::move(s_->queue.front());
    s_->queue.pop_front();
    return v;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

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

// ---------------------------------------------------------------------------
// Pieces of the writer, exposed so that every mode can be driven directly.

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

// Deletes the library's log files in `dir` older than the age limit, then the
// oldest while their total size exceeds the limit.
void cleanup_logs(const std::string& dir, std::uint64_t max_age_days, std::uint64_t max_total_size);
void cleanup_logs(const std::string& dir, std::uint64_t max_age_days, std::uint64_t max_total_size,
                  const ErrSink& err);

// The stem used in daily file names: the program name's file name without its
// last extension, "unknown" when there is none or it is not UTF-8.
std::string program_stem(const std::optional<std::string>& program);

}  // namespace loglib
