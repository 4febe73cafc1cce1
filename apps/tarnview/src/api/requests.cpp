// The monitor operations: one detached worker per request, one event each.
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/api.hpp"
#include "api/files.hpp"
#include "api/http.hpp"
#include "api/testing.hpp"
#include "encoding/url.hpp"

namespace api {

namespace st = state::types;
using nlohmann::json;

namespace {

// Entries of a list request.
constexpr unsigned kPageLimit = 50;

// Set from a test's thread and read in start_detached. Relaxed order is enough because the flag
// publishes no other data.
std::atomic<bool> g_refuse_threads{false};
// Workers started and not yet ended, for tests that wait for them to end.
std::atomic<std::size_t> g_workers{0};

// Returns false when no thread could start. The task then never runs, so the caller has to report
// the failure itself; start_worker and dispatch do this with send_now.
bool start_detached(std::function<void()> f) {
  if (g_refuse_threads.load(std::memory_order_relaxed)) return false;
  // Counted before the thread exists. If the worker counted itself, a test could read zero between
  // the start and the first step of the thread; if this line came after the start, a quick worker
  // could subtract first and wrap the unsigned count.
  g_workers.fetch_add(1, std::memory_order_relaxed);
  try {
    std::thread([f = std::move(f)]() mutable {
      {
        // Run and destroy the task (its sender among what it owns) before
        // the worker counts as ended.
        std::function<void()> task;
        // The closure, and with it f, lives until after the lambda has returned, which is later
        // than the subtraction below. Swapping the task into a local ties its destruction to the
        // inner scope instead.
        task.swap(f);
        task();
      }
      // Release pairs with the acquire load in workers_running, so a test that reads zero also
      // sees what the ended workers did, including the dropping of their senders.
      g_workers.fetch_sub(1, std::memory_order_release);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    // The std::thread constructor throws when the system refuses a thread. No worker will subtract
    // in that case, so the count is taken back here.
    g_workers.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
}

using Work = std::function<ApiEvent()>;
using Failed = std::function<ApiEvent(std::string)>;

// The body of every worker. An exception (in practice only running out of
// memory) ends the request with its text instead of ending the process.
void deliver(const EventSender& tx, const Work& work, const Failed& failed) noexcept {
  // Two layers: the inner try turns a std::exception from the work into the failure event, the
  // outer one swallows whatever is thrown while that event is built or sent. Something thrown by
  // the work that is not a std::exception goes straight to the outer layer and sends no event.
  try {
    std::optional<ApiEvent> ev;
    try {
      ev.emplace(work());
    } catch (const std::exception& e) {
      ev.emplace(failed(e.what()));
    }
    // Outside the inner try, so that a throwing send is not answered with a second event for the
    // same request.
    tx.send(std::move(*ev));
  } catch (...) {
    // Not even the error event could be built: the request ends without one.
  }
}

// A worker without a handle (login, copy into the mount). When no thread can
// start, the failure goes into the queue at once, without waiting for room,
// so the calling thread always goes on.
void start_worker(const EventSender& tx, Work work, Failed failed) {
  // The closure copies the sender and both functions rather than moving them, because tx and
  // failed are still needed on the next line when the start is refused.
  if (!start_detached([tx, work, failed] { deliver(tx, work, failed); }))
    tx.send_now(failed("failed to spawn thread"));
}

// Flattens the client's error into its text, the form the events carry, and moves the value
// through unchanged.
template <class T>
Outcome<T> as_text(ApiResult<T> r) {
  if (r) return std::move(r).value();
  return tarn::err(std::move(r).error().into_text());
}

// The string elements of the reply's "updated" array, in order.
std::vector<std::string> updated_names(const json& reply) {
  // Anything unexpected gives fewer names, not an error: a reply without the array gives an empty
  // list, and {"updated": ["a", 3, "b"]} gives "a" and "b". A save that succeeded is thus still
  // reported as one.
  std::vector<std::string> names;
  if (!reply.is_object()) return names;
  const auto it = reply.find("updated");
  if (it == reply.end() || !it->is_array()) return names;
  for (const json& v : *it)
    if (v.is_string()) names.push_back(v.get<std::string>());
  return names;
}

// The word serves twice: as the "format" value sent to the monitor and in the text shown when the
// request succeeds.
const char* format_word(bool zstd) { return zstd ? "zstd" : "plain"; }

}  // namespace

void testing::refuse_threads(bool refuse) { g_refuse_threads.store(refuse, std::memory_order_relaxed); }

std::size_t testing::workers_running() { return g_workers.load(std::memory_order_acquire); }

// The clone is made on the calling thread and moved into the task, so the worker holds an Api of
// its own and does not refer to this object, which may be replaced or destroyed meanwhile.
bool Api::spawn(std::function<void(Api)> task) const {
  return start_detached([task = std::move(task), copy = clone()]() mutable { task(std::move(copy)); });
}

// Like start_worker, but the work also receives the worker's own Api, and the event goes out
// through that copy's sender. Both functions are captured by copy, which leaves failed usable here
// after a refused start.
void Api::dispatch(std::function<ApiEvent(const Api&)> work, std::function<ApiEvent(std::string)> failed) const {
  if (!spawn([work, failed](Api api) { deliver(api.tx(), [&] { return work(api); }, failed); }))
    tx_.send_now(failed("failed to spawn thread"));
}

// The keys are put in front of the outcome in the event, on success and failure alike, so the
// receiver can tell which request was answered: fetch_children(7) ends in ChildrenLoaded{7,
// outcome}. They are taken by value because the worker outlives this call.
template <class Ev, class T, class... Key>
void Api::fetch_as(std::string path, Key... key) const {
  dispatch([path, key...](const Api& a) -> ApiEvent { return Ev{key..., as_text(a.get_json<T>(path))}; },
           [key...](std::string e) -> ApiEvent { return Ev{key..., tarn::err(std::move(e))}; });
}

// Posts the body and reports ActionDone. The content of a successful reply is dropped; the event
// carries the done text prepared by the caller, while a failure carries the error's text under the
// same action and ino.
void Api::act(std::string path, const json& body, std::string action, std::uint64_t ino, std::string done) const {
  dispatch(
      [path, body, action, ino, done](const Api& a) -> ApiEvent {
        auto r = a.post_json(path, body);
        if (!r) return ApiEvent::ActionDone{action, ino, tarn::err(std::move(r).error().into_text())};
        return ApiEvent::ActionDone{action, ino, done};
      },
      [action, ino](std::string e) -> ApiEvent { return ApiEvent::ActionDone{action, ino, tarn::err(std::move(e))}; });
}

void Api::fetch_stats() const { fetch_as<ApiEvent::StatsLoaded, st::Stats>("/api/stats"); }

void Api::fetch_transfers() const { fetch_as<ApiEvent::TransfersLoaded, st::Transfers>("/api/transfers"); }

// Page 2 asks for "/api/activity?page=2&limit=50". The limit has to agree with ACTIVITY_PAGE_SIZE
// in app.hpp, which states the same page size to the screens.
void Api::fetch_activity(std::uint64_t page) const {
  fetch_as<ApiEvent::ActivityLoaded, st::ActivityPage>(
      fmt::format("/api/activity?page={}&limit={}", page, kPageLimit), page);
}

void Api::fetch_children(std::uint64_t ino) const {
  fetch_as<ApiEvent::ChildrenLoaded, std::vector<st::Entry>>(fmt::format("/api/children?ino={}", ino), ino);
}

// Only the path holds the encoded query. The event returns the text as typed, so it can be
// compared with what the user entered. The path is built first because the query is moved away
// afterwards.
void Api::search(std::string query) const {
  std::string path = fmt::format("/api/search?q={}&limit={}", encoding::url::url_encode(query), kPageLimit);
  fetch_as<ApiEvent::SearchDone, std::vector<st::SearchHit>>(std::move(path), std::move(query));
}

void Api::fetch_config() const { fetch_as<ApiEvent::ConfigLoaded, st::RemoteConfig>("/api/config"); }

// The form is turned into a body on the calling thread. If that fails, no worker starts and
// nothing reaches the monitor, yet the caller still gets its answer as a ConfigSaved event.
void Api::save_config(const st::ConfigForm& form) const {
  auto body = form.to_body();
  if (!body) {
    // From the calling thread; on the queue's reader thread this never waits.
    tx_.send(ApiEvent::ConfigSaved{tarn::err(std::move(body).error())});
    return;
  }
  dispatch(
      [body = std::move(body).value()](const Api& a) -> ApiEvent {
        auto r = a.post_json("/api/config", body);
        if (!r) return ApiEvent::ConfigSaved{tarn::err(std::move(r).error().into_text())};
        return ApiEvent::ConfigSaved{updated_names(*r)};
      },
      [](std::string e) -> ApiEvent { return ApiEvent::ConfigSaved{tarn::err(std::move(e))}; });
}

void Api::fetch_jobs() const { fetch_as<ApiEvent::JobsLoaded, st::JobsResponse>("/api/jobs"); }

void Api::poll_job(std::string id) const {
  // Encoded, so an id holding "&", "#" or a blank stays one query value;
  // the ids the monitor makes read the same either way.
  std::string path = "/api/jobs?id=" + encoding::url::url_encode(id);
  // The event carries the id as given, not its encoded form.
  fetch_as<ApiEvent::JobPolled, st::Job>(std::move(path), std::move(id));
}

void Api::fetch_format(std::uint64_t ino) const {
  fetch_as<ApiEvent::FormatLoaded, st::StorageInfo>(fmt::format("/api/format?ino={}", ino), ino);
}

// The name only goes into the text for the user; the monitor is told the two inode numbers.
void Api::move_entry(std::uint64_t ino, std::uint64_t new_parent, std::string name) const {
  act("/api/move", json::object({{"ino", ino}, {"parent_ino", new_parent}}), "move", ino, "moved " + name);
}

void Api::rename_entry(std::uint64_t ino, std::string new_name) const {
  act("/api/rename", json::object({{"ino", ino}, {"name", new_name}}), "rename", ino, "renamed to " + new_name);
}

void Api::delete_entry(std::uint64_t ino, std::string name) const {
  // json::object states that the list is an object, rather than leaving array or object to be
  // deduced from its shape.
  act("/api/delete", json::object({{"ino", ino}}), "delete", ino, "deleted " + name);
}

// The event carries the parent's number, since the new folder's own is not known here.
void Api::mkdir(std::uint64_t parent_ino, std::string name) const {
  act("/api/mkdir", json::object({{"name", name}, {"parent_ino", parent_ino}}), "mkdir", parent_ino,
      "created folder " + name);
}

// With ino 7 and zstd true this posts {"format": "zstd", "ino": 7} and reports "converted to
// zstd".
void Api::convert_format(std::uint64_t ino, bool zstd) const {
  act("/api/format", json::object({{"format", format_word(zstd)}, {"ino", ino}}), "format", ino,
      fmt::format("converted to {}", format_word(zstd)));
}

// Success is worded as a start, not as a finished conversion.
void Api::convert_tree(std::uint64_t ino, bool zstd) const {
  act("/api/format-tree", json::object({{"format", format_word(zstd)}, {"ino", ino}}), "format-tree", ino,
      fmt::format("tree conversion to {} started", format_word(zstd)));
}

// The word becomes part of the URL without encoding, so it must be a plain path segment. Path and
// done text are both built before the word is moved into act.
void Api::entry_action(std::string action, std::uint64_t ino) const {
  std::string path = "/api/" + action;  // the action word as it is
  std::string done = action + " ok";
  act(std::move(path), json::object({{"ino", ino}}), std::move(action), ino, std::move(done));
}

// "audit" is a GET and "repair" a POST; any other kind starts a rescan. The reply's content is
// dropped, so JobStarted tells only the kind and whether the request succeeded.
void Api::start_job(std::string kind) const {
  dispatch(
      [kind](const Api& a) -> ApiEvent {
        ApiResult<json> r = kind == "audit"    ? a.get_json<json>("/api/audit")
                            : kind == "repair" ? a.post_json("/api/audit/repair", json::object())
                                               : a.post_json("/api/rescan", json::object());
        if (!r) return ApiEvent::JobStarted{kind, tarn::err(std::move(r).error().into_text())};
        return ApiEvent::JobStarted{kind, Outcome<void>()};
      },
      [kind](std::string e) -> ApiEvent { return ApiEvent::JobStarted{kind, tarn::err(std::move(e))}; });
}

// The name is worked out before the worker starts, so the failure event can name the file too.
// "/tmp/a/./" gives "a", and "/" gives "file".
void Api::upload_http(std::uint64_t parent_ino, std::string local_path) const {
  std::string name = upload_name(local_path);
  dispatch(
      [parent_ino, name, local_path](const Api& a) -> ApiEvent {
        return ApiEvent::UploadDone{name, a.post_file(parent_ino, name, local_path)};
      },
      [name](std::string e) -> ApiEvent { return ApiEvent::UploadDone{name, tarn::err(std::move(e))}; });
}

// Static, since no connection exists before a login: the sender comes from the caller, and curl
// must be initialised here before the worker starts.
void Api::login(EventSender tx, std::string url, std::string password) {
  http::global_init();
  start_worker(
      tx, [url, password]() -> ApiEvent { return ApiEvent::LoginDone{accounts::verify_and_save(url, password)}; },
      [](std::string e) -> ApiEvent { return ApiEvent::LoginDone{tarn::err(std::move(e))}; });
}

// Needs neither curl nor a connection, only file calls. It ends in the same UploadDone event as
// upload_http, so the receiver handles both kinds of upload alike.
void Api::upload_to_mount(EventSender tx, std::string folder, std::string local_path) {
  std::string name = upload_name(local_path);
  start_worker(
      tx,
      [folder, name, local_path]() -> ApiEvent {
        return ApiEvent::UploadDone{name, files::copy_into(folder, name, local_path)};
      },
      [name](std::string e) -> ApiEvent { return ApiEvent::UploadDone{name, tarn::err(std::move(e))}; });
}

std::optional<Api> Api::connect_active(EventSender tx) {
  auto account = accounts::active_account();
  if (!account) return std::nullopt;
  std::optional<std::string_view> password;
  // An empty saved password counts as none. The view points into account, which stays alive
  // through the constructor call below.
  if (!account->password.empty()) password = account->password;
  return Api(account->url, password, std::move(tx));
}

}  // namespace api
