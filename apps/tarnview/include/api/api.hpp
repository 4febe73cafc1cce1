#pragma once
// The monitor client. `Api` is the handle of one monitor: where workers send
// their events, the base URL and the authorization value. Every operation
// method copies the handle onto a new detached worker thread and returns at
// once; the worker makes its request and sends exactly one ApiEvent.
//
// The request functions (get_json, post_json, post_file) block on the calling
// thread; the operations and the login check run them on workers.
// Include <nlohmann/json.hpp> to use the JSON values.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>
#include <tarn/result.hpp>

#include "api/events.hpp"
#include "state/types/form.hpp"
#include "state/types/records.hpp"

namespace api {

// Replies are read up to this many bytes; one more is an error.
inline constexpr std::size_t kMaxReplyBytes = 16777216;
// An upload's error reply is read up to this many bytes for its text.
inline constexpr std::size_t kMaxUploadErrorBytes = 10485760;

// Time limits of one request.
struct Limits {
  std::chrono::milliseconds total{60000};         // start to end of the reply body
  std::chrono::milliseconds connect{10000};       // name resolved to connection ready
  std::chrono::milliseconds send_headers{10000};  // request line and headers written
  std::chrono::milliseconds recv_headers{30000};  // request sent to reply headers complete
  // Uploads of a file: the body may take as long as it keeps moving; it
  // fails after this long without progress. Its time is not counted in `total`.
  std::chrono::milliseconds upload_stall{30000};
};

// The failure of one request.
struct ApiError {
  struct Request {  // the HTTP client failed, or reading the reply did
    std::string text;
  };
  struct Http {  // a status outside 200 to 299
    std::uint16_t status;
    std::string body;
  };
  struct Shape {  // not JSON of the expected record
    std::string text;
  };
  struct TooLarge {};  // more than kMaxReplyBytes

  template <class V>
    requires std::is_constructible_v<std::variant<Request, Http, Shape, TooLarge>, V&&>
  ApiError(V&& v) : value(std::forward<V>(v)) {}

  std::variant<Request, Http, Shape, TooLarge> value;

  // "request failed: {}", "HTTP {}: {}", "unexpected response shape: {}" or
  // "response exceeds 16777216 bytes".
  std::string text() const;
  std::string into_text() &&;
};

template <class T>
using ApiResult = tarn::Result<T, ApiError>;

// A received reply, for the reply check.
struct Reply {
  std::uint16_t status = 0;
  std::string body;                       // after content decoding; read up to one byte past the limit
  std::optional<std::string> read_error;  // reading the body failed with this text
};

// The body of the operations that name one inode: {"ino": N}.
struct InoBody {
  std::uint64_t ino;
};

// Api: copyable; a handle never changes once built, so any thread may use
// any copy, and copies may be used at the same time. The request functions
// (get_json, post_json, post_file) block the calling thread for the whole
// request, which the Limits bound. The operations start one detached worker
// each (nobody joins it) that owns a copy of the handle and sends one event,
// waiting while the queue is full unless the queue's reader is gone. Two
// events come from the calling thread instead: the failure of a thread that
// cannot start, which never waits, and an invalid form's ConfigSaved, which
// waits for room like a worker's except on the queue's reader thread; no
// operation blocks otherwise. The connections, DNS answers and TLS sessions
// kept between requests are shared by all handles, each behind a lock of its
// own; a kept connection serves one request at a time.
class Api {
 public:
  // `url` loses every trailing "/"; with a password (an empty one too) every
  // request carries "Authorization: Basic base64("tarnwell:" + password)".
  Api(std::string_view url, std::optional<std::string_view> password, EventSender tx, Limits limits = {});

  Api clone() const { return *this; }

  const std::string& base() const noexcept { return base_; }
  const std::optional<std::string>& auth() const noexcept { return auth_; }
  const EventSender& tx() const noexcept { return tx_; }
  const Limits& limits() const noexcept { return limits_; }

  // ---- one request, on the calling thread ----

  // GET base + path, decoded as T: std::vector<Entry>, std::vector<SearchHit>,
  // nlohmann::json, StorageInfo, ActivityPage, JobsResponse, RemoteConfig, Job,
  // Stats or Transfers.
  template <class T>
  ApiResult<T> get_json(std::string_view path) const;

  // POST base + path with the body as indented JSON, keys sorted; the reply
  // is decoded as any JSON value.
  ApiResult<nlohmann::json> post_json(std::string_view path, const nlohmann::json& body) const;
  ApiResult<nlohmann::json> post_json(std::string_view path, InoBody body) const;

  // The reply check: read error, size, status, then decoding as T (the same
  // types as get_json).
  template <class T>
  static ApiResult<T> json_body(Reply reply);

  // Streams a local file to "/api/upload" under `name`. The bytes sent, or
  // an error text.
  tarn::Result<std::uint64_t, std::string> post_file(std::uint64_t parent_ino, std::string_view name,
                                                     const std::string& local_path) const;

  // ---- operations: each returns at once and sends one event later ----

  void fetch_stats() const;
  void fetch_transfers() const;
  void fetch_activity(std::uint64_t page) const;
  void fetch_children(std::uint64_t ino) const;
  void search(std::string query) const;
  void fetch_config() const;
  // An invalid form is answered at once from the calling thread, without a
  // request.
  void save_config(const state::types::ConfigForm& form) const;
  void fetch_jobs() const;
  void poll_job(std::string id) const;
  void fetch_format(std::uint64_t ino) const;
  void move_entry(std::uint64_t ino, std::uint64_t new_parent, std::string name) const;
  void rename_entry(std::uint64_t ino, std::string new_name) const;
  void delete_entry(std::uint64_t ino, std::string name) const;
  void mkdir(std::uint64_t parent_ino, std::string name) const;
  void convert_format(std::uint64_t ino, bool zstd) const;
  void convert_tree(std::uint64_t ino, bool zstd) const;
  void entry_action(std::string action, std::uint64_t ino) const;
  void start_job(std::string kind) const;
  void upload_http(std::uint64_t parent_ino, std::string local_path) const;

  // Runs verify_and_save on a worker and sends LoginDone.
  static void login(EventSender tx, std::string url, std::string password);
  // Copies a local file into a folder of the mounted tree on a worker, never
  // replacing anything, and sends UploadDone.
  static void upload_to_mount(EventSender tx, std::string folder, std::string local_path);
  // The handle of the saved active account (no authorization when its
  // password is empty), or none. No request is made.
  static std::optional<Api> connect_active(EventSender tx);

  // Runs `task` with a copy of this handle on a new detached thread. False
  // when the system refused to start the thread.
  bool spawn(std::function<void(Api)> task) const;

 private:
  // Starts a worker that sends the event `work` builds. `failed` builds the
  // same variant with an error text: for a worker that throws, and, sent at
  // once without waiting, when no thread can start.
  void dispatch(std::function<ApiEvent(const Api&)> work, std::function<ApiEvent(std::string)> failed) const;
  // GET `path` as T on a worker; the event is Ev{key..., result}.
  template <class Ev, class T, class... Key>
  void fetch_as(std::string path, Key... key) const;
  // POST `body` to `path` on a worker; ActionDone with `done` on success.
  void act(std::string path, const nlohmann::json& body, std::string action, std::uint64_t ino,
           std::string done) const;

  EventSender tx_;
  std::string base_;
  std::optional<std::string> auth_;
  Limits limits_;
};

// The name an upload gets: the last component of the local path (trailing
// "/" and "." ignored), invalid UTF-8 replaced by U+FFFD; "file" when the
// path has none ("/", "", or one that ends in "..").
std::string upload_name(std::string_view local_path);

// The "Authorization" value for a password.
std::string basic_auth(std::string_view password);

}  // namespace api
