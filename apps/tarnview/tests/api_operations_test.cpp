// Every monitor operation against the stand-in: the request it makes
// (line, headers, body bytes) and the event it sends.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "api_support.hpp"

namespace {

using namespace api_test;
using api::Api;
using api::ApiEvent;
namespace st = state::types;

// The tests hand over only the password "pw", so the user part of this value comes from the client
// code. A change to either part changes the header.
constexpr const char* kAuth = "Basic dGFybndlbGw6cHc=";  // "tarnwell:pw"

// One row describes one operation for two tests. RequestsAndEvents runs call, passes the event to
// check and compares the recorded request with method, target and body. FailuresKeepTheirKeys uses
// only label and call, since check expects success.
struct OpCase {
  const char* label;
  std::function<void(const Api&)> call;
  const char* method;
  std::string target;
  // Compared byte for byte, so key order, two-space indent and number style all count: the form
  // text "3" must go out as 3.0, while "61" stays 61. When unset, the comparison is skipped; GET
  // rows and the upload have their own body checks.
  std::optional<std::string> body;  // exact bytes of a JSON body
  std::function<void(ApiEvent&)> check;
};

// Throws instead of asserting because it must return a reference. GoogleTest reports the exception
// as a failure and ends the test, so later rows do not run. The message gives the zero-based
// position of the alternative that did arrive.
template <class V>
V& as(ApiEvent& ev) {
  if (!std::holds_alternative<V>(ev.value))
    throw std::runtime_error("an event of variant " + std::to_string(ev.value.index()) + " arrived");
  return std::get<V>(ev.value);
}

// The arguments used here, such as page 2, inode 7 or the query "a b&c", are repeated as literals
// in FailuresKeepTheirKeys, so change both together. upload_path must name a file that exists
// while the rows run.
std::vector<OpCase> op_cases(const std::string& upload_path) {
  return {
      {"fetch_stats", [](const Api& a) { a.fetch_stats(); }, "GET", "/api/stats", {},
       [](ApiEvent& e) {
         auto& v = as<ApiEvent::StatsLoaded>(e);
         // A failed ASSERT returns from this lambda only. The caller still goes on to check the
         // request, so one bad row can report both a wrong event and a wrong request.
         ASSERT_TRUE(v.result) << v.result.error();
         EXPECT_GT(v.result->total_inodes, 0u);
       }},
      {"fetch_transfers", [](const Api& a) { a.fetch_transfers(); }, "GET", "/api/transfers", {},
       [](ApiEvent& e) {
         auto& v = as<ApiEvent::TransfersLoaded>(e);
         ASSERT_TRUE(v.result) << v.result.error();
         EXPECT_EQ(v.result->pending.size(), 3u);
       }},
      {"fetch_activity", [](const Api& a) { a.fetch_activity(2); }, "GET", "/api/activity?page=2&limit=50", {},
       [](ApiEvent& e) {
         auto& v = as<ApiEvent::ActivityLoaded>(e);
         EXPECT_EQ(v.page, 2u);
         ASSERT_TRUE(v.result) << v.result.error();
         EXPECT_EQ(v.result->data.size(), 50u);
       }},
      {"fetch_children", [](const Api& a) { a.fetch_children(2); }, "GET", "/api/children?ino=2", {},
       [](ApiEvent& e) {
         auto& v = as<ApiEvent::ChildrenLoaded>(e);
         EXPECT_EQ(v.ino, 2u);
         ASSERT_TRUE(v.result) << v.result.error();
         ASSERT_FALSE(v.result->empty());
         EXPECT_EQ(v.result->front().parent_ino, 2u);
       }},
      {"search", [](const Api& a) { a.search("a b&c"); }, "GET", "/api/search?q=a+b%26c&limit=50", {},
       [](ApiEvent& e) {
         auto& v = as<ApiEvent::SearchDone>(e);
         // The event carries the query as it was typed, while the target carries the encoded form:
         // the space becomes + and & becomes %26.
         EXPECT_EQ(v.query, "a b&c");
         ASSERT_TRUE(v.result) << v.result.error();
       }},
      {"fetch_config", [](const Api& a) { a.fetch_config(); }, "GET", "/api/config", {},
       [](ApiEvent& e) {
         auto& v = as<ApiEvent::ConfigLoaded>(e);
         ASSERT_TRUE(v.result) << v.result.error();
         EXPECT_EQ(v.result->remote_sync_interval_secs, 60u);
       }},
      {"save_config", [](const Api& a) { a.save_config(form("61", "10", "10", "20", "3")); }, "POST",
       "/api/config",
       "{\n  \"cache_evict_buffer_gb\": 3.0,\n  \"cache_max_gb\": 20.0,\n  \"cache_target_gb\": 10.0,\n"
       "  \"local_sync_interval_secs\": 10,\n  \"remote_sync_interval_secs\": 61\n}",
       [](ApiEvent& e) {
         auto& v = as<ApiEvent::ConfigSaved>(e);
         ASSERT_TRUE(v.result) << v.result.error();
         // Five settings are posted but two names come back. Comparing vectors also fixes their
         // order.
         EXPECT_EQ(*v.result, (std::vector<std::string>{"remote_sync_interval_secs", "cache_evict_buffer_gb"}));
       }},
      {"fetch_jobs", [](const Api& a) { a.fetch_jobs(); }, "GET", "/api/jobs", {},
       [](ApiEvent& e) {
         auto& v = as<ApiEvent::JobsLoaded>(e);
         ASSERT_TRUE(v.result) << v.result.error();
         ASSERT_EQ(v.result->jobs.size(), 1u);
         EXPECT_TRUE(v.result->jobs[0].result);
       }},
      {"poll_job", [](const Api& a) { a.poll_job("audit"); }, "GET", "/api/jobs?id=audit", {},
       [](ApiEvent& e) {
         auto& v = as<ApiEvent::JobPolled>(e);
         EXPECT_EQ(v.id, "audit");
         ASSERT_TRUE(v.result) << v.result.error();
         EXPECT_EQ(v.result->status, st::JobStatus::Done);
       }},
      {"fetch_format", [](const Api& a) { a.fetch_format(7); }, "GET", "/api/format?ino=7", {},
       [](ApiEvent& e) {
         auto& v = as<ApiEvent::FormatLoaded>(e);
         EXPECT_EQ(v.ino, 7u);
         ASSERT_TRUE(v.result) << v.result.error();
         EXPECT_EQ(v.result->format, st::StorageFormat::Zstd);
       }},
      {"move_entry", [](const Api& a) { a.move_entry(6, 2, "the file"); }, "POST", "/api/move",
       "{\n  \"ino\": 6,\n  \"parent_ino\": 2\n}",
       [](ApiEvent& e) {
         auto& v = as<ApiEvent::ActionDone>(e);
         EXPECT_EQ(v.action, "move");
         EXPECT_EQ(v.ino, 6u);
         // Picks the message or the error text, so one comparison covers both outcomes. A failure
         // then prints the reason, and a failed result is never dereferenced.
         EXPECT_EQ(v.result.ok() ? *v.result : v.result.error(), "moved the file");
       }},
      {"rename_entry", [](const Api& a) { a.rename_entry(31, "h\u00e9.jpg"); }, "POST", "/api/rename",
       "{\n  \"ino\": 31,\n  \"name\": \"h\u00e9.jpg\"\n}",
       [](ApiEvent& e) {
         auto& v = as<ApiEvent::ActionDone>(e);
         EXPECT_EQ(v.action, "rename");
         EXPECT_EQ(v.ino, 31u);
         EXPECT_EQ(v.result.ok() ? *v.result : v.result.error(), "renamed to h\u00e9.jpg");
       }},
      {"delete_entry", [](const Api& a) { a.delete_entry(62, "build.log"); }, "POST", "/api/delete",
       "{\n  \"ino\": 62\n}",
       [](ApiEvent& e) {
         auto& v = as<ApiEvent::ActionDone>(e);
         EXPECT_EQ(v.action, "delete");
         EXPECT_EQ(v.ino, 62u);
         EXPECT_EQ(v.result.ok() ? *v.result : v.result.error(), "deleted build.log");
       }},
      {"mkdir", [](const Api& a) { a.mkdir(4, "new"); }, "POST", "/api/mkdir",
       "{\n  \"name\": \"new\",\n  \"parent_ino\": 4\n}",
       [](ApiEvent& e) {
         auto& v = as<ApiEvent::ActionDone>(e);
         EXPECT_EQ(v.action, "mkdir");
         EXPECT_EQ(v.ino, 4u);  // the parent's inode
         EXPECT_EQ(v.result.ok() ? *v.result : v.result.error(), "created folder new");
       }},
      {"convert_format", [](const Api& a) { a.convert_format(31, false); }, "POST", "/api/format",
       "{\n  \"format\": \"plain\",\n  \"ino\": 31\n}",
       [](ApiEvent& e) {
         auto& v = as<ApiEvent::ActionDone>(e);
         EXPECT_EQ(v.action, "format");
         EXPECT_EQ(v.ino, 31u);
         // The flag passed to convert_format selects the word: false gives "plain" in both the
         // body and the message, and true gives "zstd" in the tree row below.
         EXPECT_EQ(v.result.ok() ? *v.result : v.result.error(), "converted to plain");
       }},
      {"convert_tree", [](const Api& a) { a.convert_tree(3, true); }, "POST", "/api/format-tree",
       "{\n  \"format\": \"zstd\",\n  \"ino\": 3\n}",
       [](ApiEvent& e) {
         auto& v = as<ApiEvent::ActionDone>(e);
         EXPECT_EQ(v.action, "format-tree");
         EXPECT_EQ(v.ino, 3u);
         EXPECT_EQ(v.result.ok() ? *v.result : v.result.error(), "tree conversion to zstd started");
       }},
      {"entry_action pin", [](const Api& a) { a.entry_action("pin", 7); }, "POST", "/api/pin", "{\n  \"ino\": 7\n}",
       [](ApiEvent& e) {
         auto& v = as<ApiEvent::ActionDone>(e);
         EXPECT_EQ(v.action, "pin");
         EXPECT_EQ(v.ino, 7u);
         EXPECT_EQ(v.result.ok() ? *v.result : v.result.error(), "pin ok");
       }},
      {"entry_action retry", [](const Api& a) { a.entry_action("retry", 12); }, "POST", "/api/retry",
       "{\n  \"ino\": 12\n}",
       [](ApiEvent& e) {
         auto& v = as<ApiEvent::ActionDone>(e);
         EXPECT_EQ(v.action, "retry");
         EXPECT_EQ(v.result.ok() ? *v.result : v.result.error(), "retry ok");
       }},
      {"start_job audit", [](const Api& a) { a.start_job("audit"); }, "GET", "/api/audit", {},
       [](ApiEvent& e) {
         auto& v = as<ApiEvent::JobStarted>(e);
         EXPECT_EQ(v.kind, "audit");
         EXPECT_TRUE(v.result);
       }},
      {"start_job repair", [](const Api& a) { a.start_job("repair"); }, "POST", "/api/audit/repair", "{}",
       [](ApiEvent& e) {
         auto& v = as<ApiEvent::JobStarted>(e);
         EXPECT_EQ(v.kind, "repair");
         EXPECT_TRUE(v.result);
       }},
      {"start_job other", [](const Api& a) { a.start_job("Audit"); }, "POST", "/api/rescan", "{}",
       [](ApiEvent& e) {
         auto& v = as<ApiEvent::JobStarted>(e);
         // Job kinds are case-sensitive. "audit" is a GET and "repair" posts to its own path, but
         // "Audit" matches neither and goes to /api/rescan. The event still reports the kind
         // exactly as given.
         EXPECT_EQ(v.kind, "Audit");
         EXPECT_TRUE(v.result);
       }},
      {"upload_http", [upload_path](const Api& a) { a.upload_http(2, upload_path); }, "POST",
       "/api/upload?parent_ino=2&name=up+%C3%A9.txt", {},
       [](ApiEvent& e) {
         auto& v = as<ApiEvent::UploadDone>(e);
         // The name stays UTF-8 here, while the query string holds its two bytes as %C3%A9 and the
         // space as +.
         EXPECT_EQ(v.name, "up \u00e9.txt");
         ASSERT_TRUE(v.result) << v.result.error();
         EXPECT_EQ(*v.result, 5u);
       }},
  };
}

// Each row gets its own Monitor, so only_request finds a single request and a row that deletes or
// moves an entry cannot affect the next one.
TEST(ApiOperations, RequestsAndEvents) {
  TempDir dir;
  const std::string upload = dir.file("up \u00e9.txt", "12345");
  for (const OpCase& c : op_cases(upload)) {
    SCOPED_TRACE(c.label);
    Monitor m({"--password", "pw"});
    ASSERT_TRUE(m.ok()) << m.error();
    auto [tx, rx] = api::event_queue();
    // The slash added to the base URL must not show up in the target: the rows expect /api/stats,
    // not //api/stats.
    c.call(Api(m.url() + "/", "pw", tx));  // the handle may go before its worker ends
    // Waiting for the event comes before reading the record. The request is made on a worker
    // thread, so an earlier look could find nothing recorded yet.
    ApiEvent ev = next_event(rx);
    c.check(ev);

    const json req = m.only_request();
    EXPECT_EQ(req["method"], c.method);
    EXPECT_EQ(req["target"], c.target);
    EXPECT_EQ(req["version"], "HTTP/1.1");
    const json& h = req["headers"];
    // value() with an empty default turns a missing header into a failed comparison instead of an
    // exception.
    EXPECT_EQ(h.value("authorization", ""), kAuth);
    if (std::string(c.method) == "POST") {
      // rfind with position 0 tests for a prefix, which leaves the upload's query string out of
      // the match.
      const bool file = c.target.rfind("/api/upload", 0) == 0;
      EXPECT_EQ(h.value("content-type", ""), file ? "application/octet-stream" : "application/json; charset=utf-8");
      // The announced length is compared with the number of bytes that arrived, so it also holds
      // for bodies with multi-byte characters, such as the rename row.
      EXPECT_EQ(h.value("content-length", ""), std::to_string(req["body_size"].get<std::size_t>()));
      if (file) {
        EXPECT_EQ(req["body"], "12345");
      }
    } else {
      EXPECT_FALSE(h.contains("content-type"));
      EXPECT_EQ(req["body_size"], 0);
    }
    if (c.body) {
      EXPECT_EQ(req["body"], *c.body);
    }
  }
}

// Any event value, for checks that work on every variant.
template <class F>
void visit_event(ApiEvent& ev, F f) {
  std::visit(f, ev.value);
}

// Every operation must turn an HTTP error into its own event type and keep the values that tell
// the reader which call failed. One Monitor and one handle serve all rows, because the fault
// answers each of them alike.
TEST(ApiOperations, FailuresKeepTheirKeys) {
  Monitor m({"--fault", "status=503:busy"});
  ASSERT_TRUE(m.ok()) << m.error();
  TempDir dir;
  const std::string upload = dir.file("up \u00e9.txt", "12345");
  auto [tx, rx] = api::event_queue();
  const Api api(m.url(), std::nullopt, tx);
  std::size_t count = 0;
  for (const OpCase& c : op_cases(upload)) {
    SCOPED_TRACE(c.label);
    c.call(api);
    ApiEvent ev = next_event(rx);
    ++count;
    // The generic lambda is compiled for every alternative of the variant, so a new event type
    // without a result member breaks the build here.
    visit_event(ev, [&](auto& v) {
      ASSERT_FALSE(v.result.ok());
      EXPECT_EQ(v.result.error(), "HTTP 503: busy");
      using V = std::decay_t<decltype(v)>;
      // if constexpr is needed because only some alternatives have the named member; a plain if
      // would not compile for the others.
      if constexpr (std::is_same_v<V, ApiEvent::ActivityLoaded>) {
        EXPECT_EQ(v.page, 2u);
      }
      if constexpr (std::is_same_v<V, ApiEvent::ChildrenLoaded>) {
        EXPECT_EQ(v.ino, 2u);
      }
      if constexpr (std::is_same_v<V, ApiEvent::SearchDone>) {
        EXPECT_EQ(v.query, "a b&c");
      }
      if constexpr (std::is_same_v<V, ApiEvent::JobPolled>) {
        EXPECT_EQ(v.id, "audit");
      }
      if constexpr (std::is_same_v<V, ApiEvent::FormatLoaded>) {
        EXPECT_EQ(v.ino, 7u);
      }
      if constexpr (std::is_same_v<V, ApiEvent::ActionDone>) {
        // Several rows produce this event with different actions, so only the presence of a name
        // is checked. The exact names are covered by the success rows.
        EXPECT_FALSE(v.action.empty());
      }
      if constexpr (std::is_same_v<V, ApiEvent::JobStarted>) {
        EXPECT_FALSE(v.kind.empty());
      }
      if constexpr (std::is_same_v<V, ApiEvent::UploadDone>) {
        EXPECT_EQ(v.name, "up \u00e9.txt");
      }
    });
  }
  // Equal counts show that each operation made one request and that a 503 is not retried.
  EXPECT_EQ(m.requests().size(), count);
}

TEST(ApiOperations, AJobIdIsEncodedInTheQuery) {
  Monitor m;
  ASSERT_TRUE(m.ok()) << m.error();
  json state = m.state();
  // Copying an existing job keeps all other fields valid, so only the id differs.
  json odd = state["jobs"][0];
  odd["id"] = "a&b#c d";
  state["jobs"].push_back(odd);
  m.set_state(state);
  // only_request expects a single entry, so the record has to be empty before the first poll.
  m.clear();
  struct Case {
    const char* id;
    const char* target;
    const char* error;  // nullptr: the job is found
  };
  // The last id shows that nothing is decoded on the way: + becomes %2B and % becomes %25, so %41
  // reaches the server as those three characters and not as the letter A.
  const Case cases[] = {
      {"audit", "/api/jobs?id=audit", nullptr},  // ids the monitor makes are unchanged
      {"a&b#c d", "/api/jobs?id=a%26b%23c+d", nullptr},
      {"a+b&c=%41", "/api/jobs?id=a%2Bb%26c%3D%2541", "HTTP 404: job a+b&c=%41 not found"},
  };
  auto [tx, rx] = api::event_queue();
  for (const Case& c : cases) {
    Api(m.url(), std::nullopt, tx).poll_job(c.id);
    auto v = take<ApiEvent::JobPolled>(rx);
    EXPECT_EQ(v.id, c.id);
    if (c.error) {
      EXPECT_EQ(error_of(v.result), c.error);
    } else {
      ASSERT_TRUE(v.result) << v.result.error();
      EXPECT_EQ(v.result->id, c.id);
    }
    EXPECT_EQ(m.only_request()["target"], c.target);
    // Empties the record so that the next round again sees one request.
    m.clear();
  }
}

TEST(ApiOperations, ActionsNeedAJsonReply) {
  Monitor m({"--fault", "body="});
  ASSERT_TRUE(m.ok()) << m.error();
  auto [tx, rx] = api::event_queue();
  Api(m.url(), std::nullopt, tx).entry_action("evict", 11);
  auto v = take<ApiEvent::ActionDone>(rx);
  EXPECT_EQ(v.action, "evict");
  // The HTTP status alone does not make an action succeed. An empty body fails to parse, and the
  // parser's text is passed on behind the prefix.
  EXPECT_EQ(v.result.error(), "unexpected response shape: EOF while parsing a value at line 1 column 0");
}

TEST(ApiOperations, SavedSettingsList) {
  // Any valid JSON counts as saved. Strings in "updated" are kept in order and other items
  // skipped, so ["a", 3, "b"] gives a and b. A missing key, a reply that is not an object or a
  // value that is not an array gives an empty list.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"(body={"updated": ["a", 3, "b"], "x": 1})", {"a", "b"}},
      {"body={}", {}},
      {"body=[]", {}},
      {R"(body={"updated": "a"})", {}},
  };
  for (const auto& [fault, want] : cases) {
    Monitor m({"--fault", fault});
    ASSERT_TRUE(m.ok()) << m.error();
    auto [tx, rx] = api::event_queue();
    Api(m.url(), std::nullopt, tx).save_config(form("1", "1", "1", "1", "1"));
    auto v = take<ApiEvent::ConfigSaved>(rx);
    ASSERT_TRUE(v.result) << fault << ": " << v.result.error();
    EXPECT_EQ(*v.result, want) << fault;
  }
  // Text that is not JSON is an error, unlike the odd but valid replies above. Only the prefix is
  // compared, leaving the parser's wording open.
  Monitor m({"--fault", "body=ok"});
  ASSERT_TRUE(m.ok()) << m.error();
  auto [tx, rx] = api::event_queue();
  Api(m.url(), std::nullopt, tx).save_config(form("1", "1", "1", "1", "1"));
  auto v = take<ApiEvent::ConfigSaved>(rx);
  EXPECT_EQ(v.result.error().rfind("unexpected response shape: ", 0), 0u) << v.result.error();
}

TEST(ApiOperations, AnInvalidFormMakesNoRequest) {
  Monitor m;
  ASSERT_TRUE(m.ok()) << m.error();
  auto [tx, rx] = api::event_queue();
  // The third value is the cache target and the fourth the maximum, so 20 against 10 is refused.
  // Equal values pass, as the forms of all ones above show.
  Api(m.url(), std::nullopt, tx).save_config(form("1", "1", "20", "10", "1"));
  auto v = rx.try_recv();  // already there: sent from this thread
  ASSERT_TRUE(v);
  EXPECT_EQ(std::get<ApiEvent::ConfigSaved>(v->value).result.error(), "cache target exceeds cache max");
  EXPECT_TRUE(m.requests().empty());
}

TEST(ApiOperations, AnUploadIsNamedAfterTheLastComponent) {
  // Trailing slashes and a final "." are dropped, so "a/b/." gives b. A path that is empty, is
  // just the root or ends in ".." has no usable name and becomes "file". An invalid UTF-8 byte
  // turns into U+FFFD.
  const std::pair<const char*, const char*> cases[] = {
      {"/tmp/a.txt", "a.txt"}, {"a/b/", "b"},          {"a/b/.", "b"}, {"./c", "c"},
      {"a/..", "file"},        {"/", "file"},          {"", "file"},   {".", "file"},
      {"..", "file"},          {"x\xFFy", "x\uFFFDy"}, {"a//b", "b"},
  };
  for (auto [path, name] : cases) EXPECT_EQ(api::upload_name(path), name) << path;
}

TEST(ApiOperations, AWorkerOutlivesAGoneReader) {
  Monitor m({"--fault", "delay-ms=200"});
  ASSERT_TRUE(m.ok()) << m.error();
  {
    // The inner scope destroys the queue's reader and the test's sender while the delayed reply is
    // still pending, so the worker finishes with nobody listening.
    auto [tx, rx] = api::event_queue();
    Api(m.url(), std::nullopt, tx).fetch_stats();
  }
  // The worker's send fails quietly; nothing is left to crash.
  EXPECT_TRUE(workers_end()) << api::testing::workers_running() << " workers still run";
  // Checked after the workers have ended, so the request is sure to be recorded if it was made.
  EXPECT_EQ(m.requests().size(), 1u);
}

// ---- copying into the mount ----

TEST(ApiMountUpload, CopiesTheFile) {
  TempDir src, mount;
  // 300000 is not a multiple of 4096 or 65536, so a copy in blocks of such a size ends with a
  // short one.
  const std::string content(300000, 'z');
  const std::string path = src.file("data.bin", content);
  auto [tx, rx] = api::event_queue();
  Api::upload_to_mount(tx, mount.path(), path);
  auto v = take<ApiEvent::UploadDone>(rx);
  EXPECT_EQ(v.name, "data.bin");
  ASSERT_TRUE(v.result) << v.result.error();
  EXPECT_EQ(*v.result, content.size());
  EXPECT_EQ(slurp(mount.path() + "/data.bin"), content);
}

TEST(ApiMountUpload, NeverReplacesAFile) {
  TempDir src, mount;
  const std::string path = src.file("data.bin", "new");
  mount.file("data.bin", "old");
  auto [tx, rx] = api::event_queue();
  // The trailing slash checks that a mount path may end in one. The error names only the file, not
  // the path.
  Api::upload_to_mount(tx, mount.path() + "/", path);
  auto v = take<ApiEvent::UploadDone>(rx);
  EXPECT_EQ(v.result.error(), "data.bin already exists in this folder");
  EXPECT_EQ(slurp(mount.path() + "/data.bin"), "old");
}

TEST(ApiMountUpload, RefusesWhatIsNotARegularFile) {
  TempDir src, mount;
  const std::string fifo = src.path() + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto [tx, rx] = api::event_queue();
  Api::upload_to_mount(tx, mount.path(), fifo);  // would block on open without a writer
  // Each event is taken before the next upload starts, so the two errors cannot change places.
  EXPECT_EQ(take<ApiEvent::UploadDone>(rx).result.error(), "open " + fifo + ": not a regular file");
  Api::upload_to_mount(tx, mount.path(), src.path() + "/missing");
  EXPECT_EQ(take<ApiEvent::UploadDone>(rx).result.error(),
            "open " + src.path() + "/missing: No such file or directory");
  // Neither refusal may leave an empty target file, so the source has to be accepted before the
  // destination is created.
  EXPECT_TRUE(std::filesystem::is_empty(mount.path()));
}

TEST(ApiMountUpload, CreateFailure) {
  TempDir src;
  const std::string path = src.file("data.bin", "x");
  auto [tx, rx] = api::event_queue();
  Api::upload_to_mount(tx, src.path() + "/no/such", path);
  // Here the source is fine and the folder is missing, so the message starts with "create" and
  // names the destination path.
  EXPECT_EQ(take<ApiEvent::UploadDone>(rx).result.error(),
            "create " + src.path() + "/no/such/data.bin: No such file or directory");
}

TEST(ApiMountUpload, AFailedCopyLeavesNothingBehind) {
  TempDir src, mount;
  // The source is 1 MiB, far above the 64 KiB limit, and has to be written before that limit is
  // set.
  const std::string path = src.file("data.bin", std::string(1 << 20, 'q'));
  // Writes past 64 KiB fail (EFBIG) for this process.
  ::signal(SIGXFSZ, SIG_IGN);
  // The old limit is kept for restoring. SIGXFSZ is ignored because its default action would end
  // the process before write could return an error.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can raise the
  // soft one again.
  small.rlim_cur = 65536;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto [tx, rx] = api::event_queue();
  Api::upload_to_mount(tx, mount.path(), path);
  // The event must arrive before the limit is restored; otherwise the worker could still be
  // copying and might succeed.
  auto v = take<ApiEvent::UploadDone>(rx);
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(v.result.error(), "copy data.bin: File too large");
  // The first 64 KiB could be written, so a partial file has to be removed, and removed before the
  // event is sent, because this check follows directly.
  EXPECT_FALSE(std::filesystem::exists(mount.path() + "/data.bin"));
}

}  // namespace
