// Starts the real binary and talks HTTP to it: changes reach the state, the
// password is checked, each fault switch does what it says, and the request
// log, data files and wire forms hold.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <standin/process.hpp>
#include <string>
#include <thread>

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

const char* const kJson = "application/json; charset=utf-8";

struct Monitor {
  explicit Monitor(std::vector<std::string> args = {}) : proc(std::move(args)), http("127.0.0.1", proc.port()) {
    http.set_read_timeout(10, 0);
    http.set_write_timeout(10, 0);
    http.set_url_encode(false);  // send targets byte for byte
  }

  httplib::Result get(const std::string& path) { return http.Get(path.c_str()); }
  httplib::Result post(const std::string& path, const std::string& body, const char* type = kJson) {
    return http.Post(path.c_str(), body, type);
  }
  json get_json(const std::string& path) {
    auto r = get(path);
    EXPECT_TRUE(r) << path;
    if (!r) return nullptr;
    EXPECT_EQ(r->status, 200) << path << ": " << r->body;
    return json::parse(r->body);
  }
  json requests() {
    httplib::Client debug("127.0.0.1", proc.port());
    auto r = debug.Get("/__requests");
    return r ? json::parse(r->body) : json();
  }
  json find_child(std::uint64_t folder, const std::string& name) {
    for (const auto& e : get_json("/api/children?ino=" + std::to_string(folder)))
      if (e["name"] == name) return e;
    return nullptr;
  }

  standin::Process proc;
  httplib::Client http;
};

std::string gunzip(const std::string& in) {
  z_stream zs{};
  inflateInit2(&zs, 15 + 16);
  std::string out;
  char buf[65536];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : "<bad gzip>";
}

// Waits (bounded) until `done` holds.
bool eventually(const std::function<bool()>& done) {
  for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(StandinMonitor, ChangesReachTheState) {
  Monitor m;
  ASSERT_TRUE(m.proc.ok()) << m.proc.error();

  auto made = m.post("/api/mkdir", R"({"name": "Inbox", "parent_ino": 1})");
  ASSERT_TRUE(made);
  ASSERT_EQ(made->status, 200) << made->body;
  std::uint64_t inbox = json::parse(made->body)["ino"];
  EXPECT_EQ(m.find_child(1, "Inbox")["entry_type"], "Directory");

  // Move a file into it, rename it, convert it.
  std::uint64_t file = m.find_child(1, "big.iso")["ino"];
  ASSERT_EQ(m.post("/api/move", json{{"ino", file}, {"parent_ino", inbox}}.dump())->status, 200);
  EXPECT_TRUE(m.find_child(1, "big.iso").is_null());
  ASSERT_EQ(m.post("/api/rename", json{{"ino", file}, {"name", "disk.iso"}}.dump())->status, 200);
  json moved = m.find_child(inbox, "disk.iso");
  EXPECT_EQ(moved["path"], "/Inbox/disk.iso");
  EXPECT_EQ(m.get_json("/api/format?ino=" + std::to_string(file))["format"], "zstd");
  ASSERT_EQ(m.post("/api/format", json{{"format", "plain"}, {"ino", file}}.dump())->status, 200);
  json info = m.get_json("/api/format?ino=" + std::to_string(file));
  EXPECT_EQ(info["format"], "plain");
  EXPECT_EQ(info["encoded_size"], moved["size"]);
  EXPECT_TRUE(info["zstd_level"].is_null());

  // Upload into it: a new dirty file and a pending upload.
  auto up = m.post("/api/upload?parent_ino=" + std::to_string(inbox) + "&name=a+b%26c.txt", "hello",
                   "application/octet-stream");
  ASSERT_EQ(up->status, 200) << up->body;
  json uploaded = m.find_child(inbox, "a b&c.txt");
  EXPECT_EQ(uploaded["size"], 5);
  EXPECT_EQ(uploaded["dirty"], true);
  json transfers = m.get_json("/api/transfers");
  EXPECT_EQ(transfers["pending"].back()["name"], "a b&c.txt");
  EXPECT_EQ(transfers["pending_count"], transfers["pending"].size());

  // Retry and dismiss name a pending upload's inode.
  std::uint64_t failed = 0;
  for (const auto& p : transfers["pending"])
    if (p["sync_error"] == true) failed = p["ino"];
  ASSERT_NE(failed, 0u);
  ASSERT_EQ(m.post("/api/retry", json{{"ino", failed}}.dump())->status, 200);
  ASSERT_EQ(m.post("/api/dismiss", json{{"ino", uploaded["ino"]}}.dump())->status, 200);
  transfers = m.get_json("/api/transfers");
  for (const auto& p : transfers["pending"]) {
    EXPECT_EQ(p["sync_error"], false);
    EXPECT_NE(p["ino"], uploaded["ino"]);
  }

  // Cache actions.
  ASSERT_EQ(m.post("/api/pin", json{{"ino", file}}.dump())->status, 200);
  EXPECT_EQ(m.find_child(inbox, "disk.iso")["is_pinned"], true);
  EXPECT_EQ(m.post("/api/evict", json{{"ino", file}}.dump())->status, 409);
  ASSERT_EQ(m.post("/api/unpin", json{{"ino", file}}.dump())->status, 200);
  ASSERT_EQ(m.post("/api/evict", json{{"ino", file}}.dump())->status, 200);
  EXPECT_EQ(m.find_child(inbox, "disk.iso")["cached_bytes"], 0);

  // Settings.
  auto saved = m.post("/api/config", R"({"cache_max_gb": 40.0, "cache_target_gb": 10.0, "local_sync_interval_secs": 5})");
  ASSERT_EQ(saved->status, 200) << saved->body;
  EXPECT_EQ(json::parse(saved->body)["updated"], json({"local_sync_interval_secs", "cache_max_gb"}));
  json cfg = m.get_json("/api/config");
  EXPECT_EQ(cfg["cache_max_gb"], 40.0);
  EXPECT_EQ(cfg["local_sync_interval_secs"], 5);

  // Delete the folder and everything in it.
  ASSERT_EQ(m.post("/api/delete", json{{"ino", inbox}}.dump())->status, 200);
  EXPECT_EQ(m.get("/api/children?ino=" + std::to_string(inbox))->status, 404);
  EXPECT_EQ(m.get("/api/format?ino=" + std::to_string(file))->status, 404);

  // Every change was logged as activity, newest first.
  json page = m.get_json("/api/activity?page=1&limit=3");
  ASSERT_EQ(page["data"].size(), 3u);
  EXPECT_EQ(page["data"][0]["action"], "delete");
  EXPECT_GT(page["total"].get<int>(), 135);
}

TEST(StandinMonitor, SearchPagesAndListings) {
  Monitor m;
  ASSERT_TRUE(m.proc.ok()) << m.proc.error();
  json hits = m.get_json("/api/search?q=HOLIDAY&limit=50");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0]["path"], json::parse(R"([{"ino":3,"name":"Photos"},{"ino":30,"name":"holiday-001.jpg"}])"));
  EXPECT_EQ(m.get_json("/api/search?q=track-&limit=7").size(), 7u);

  json p1 = m.get_json("/api/activity?page=1&limit=50");
  json p3 = m.get_json("/api/activity?page=3&limit=50");
  EXPECT_EQ(p1["data"].size(), 50u);
  EXPECT_EQ(p3["data"].size(), 35u);
  EXPECT_EQ(p3["total"], 135);
  EXPECT_EQ(m.get_json("/api/activity?page=9&limit=50")["data"].size(), 0u);

  json root = m.get_json("/api/children?ino=1");
  ASSERT_GE(root.size(), 2u);
  EXPECT_EQ(root.front()["entry_type"], "Directory");
  EXPECT_EQ(root.back()["entry_type"], "File");
}

struct ErrorCase {
  const char* name;
  const char* method;
  const char* target;
  const char* body;
  const char* type;
  int status;
  const char* text;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class StandinErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(StandinErrors, AnswersAsAMonitorWould) {
  static Monitor m;
  ASSERT_TRUE(m.proc.ok()) << m.proc.error();
  const auto& c = GetParam();
  httplib::Result r = std::string(c.method) == "GET"      ? m.http.Get(c.target)
                      : std::string(c.method) == "DELETE" ? m.http.Delete(c.target)
                                                          : m.http.Post(c.target, c.body, c.type);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, c.status) << r->body;
  EXPECT_EQ(r->body, c.text);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
}

INSTANTIATE_TEST_SUITE_P(
    Table, StandinErrors,
    ::testing::Values(
        ErrorCase{"UnknownInode", "GET", "/api/children?ino=999999", "", "", 404, "inode 999999 not found"},
        ErrorCase{"NotAFolder", "GET", "/api/children?ino=6", "", "", 400, "inode 6 is not a directory"},
        ErrorCase{"MissingParam", "GET", "/api/children", "", "", 400, "missing query parameter `ino`"},
        ErrorCase{"BadParam", "GET", "/api/children?ino=-1", "", "", 400,
                  "query parameter `ino` must be an unsigned integer"},
        ErrorCase{"UnknownJob", "GET", "/api/jobs?id=nope", "", "", 404, "job nope not found"},
        ErrorCase{"FormatOfFolder", "GET", "/api/format?ino=2", "", "", 400, "inode 2 is a directory"},
        ErrorCase{"PageZero", "GET", "/api/activity?page=0&limit=50", "", "", 400, "page must be at least 1"},
        ErrorCase{"UnknownPath", "GET", "/api/nope", "", "", 404, "no such endpoint: /api/nope"},
        ErrorCase{"WrongMethod", "DELETE", "/api/stats", "", "", 405, "method DELETE not allowed on /api/stats"},
        ErrorCase{"NotJson", "POST", "/api/delete", "{", kJson, 400,
                  "invalid JSON body: parse error at line 1, column 2: syntax error while parsing object key - "
                  "unexpected end of input; expected string literal"},
        ErrorCase{"WrongType", "POST", "/api/delete", R"({"ino": "6"})", kJson, 400,
                  "`ino` must be an unsigned integer"},
        ErrorCase{"MissingMember", "POST", "/api/move", R"({"ino": 6})", kJson, 400, "missing field `parent_ino`"},
        ErrorCase{"UnknownMember", "POST", "/api/pin", R"({"ino": 6, "inode": 6})", kJson, 400,
                  "unknown field `inode`"},
        ErrorCase{"NotAnObject", "POST", "/api/pin", "[6]", kJson, 400, "expected a JSON object"},
        ErrorCase{"NotJsonType", "POST", "/api/pin", R"({"ino": 6})", "text/plain", 415,
                  "expected a JSON body (Content-Type: application/json)"},
        ErrorCase{"BadFormat", "POST", "/api/format", R"({"format": "gzip", "ino": 6})", kJson, 400,
                  "`format`: unknown value `gzip`, expected `plain` or `zstd`"},
        ErrorCase{"IntoItself", "POST", "/api/move", R"({"ino": 2, "parent_ino": 13})", kJson, 400,
                  "cannot move a folder into itself"},
        ErrorCase{"NameTaken", "POST", "/api/rename", R"({"ino": 11, "name": "budget.xlsx"})", kJson, 409,
                  "budget.xlsx already exists in this folder"},
        ErrorCase{"BadName", "POST", "/api/mkdir", R"({"name": "..", "parent_ino": 1})", kJson, 400,
                  "invalid name `..`"},
        ErrorCase{"RootFixed", "POST", "/api/delete", R"({"ino": 1})", kJson, 400,
                  "the root folder cannot be deleted"},
        ErrorCase{"NotPending", "POST", "/api/retry", R"({"ino": 6})", kJson, 404, "no pending upload for inode 6"},
        ErrorCase{"EvictDirty", "POST", "/api/evict", R"({"ino": 11})", kJson, 409,
                  "notes.md has changes not yet uploaded"},
        ErrorCase{"TargetOverMax", "POST", "/api/config", R"({"cache_target_gb": 25})", kJson, 400,
                  "cache target exceeds cache max"},
        ErrorCase{"NullSize", "POST", "/api/config", R"({"cache_max_gb": null})", kJson, 400,
                  "`cache_max_gb` must be a number"},
        ErrorCase{"ZeroInterval", "POST", "/api/config", R"({"remote_sync_interval_secs": 0})", kJson, 400,
                  "`remote_sync_interval_secs` must be at least 1"},
        ErrorCase{"FixedSetting", "POST", "/api/config", R"({"cache_dir": "/tmp"})", kJson, 400,
                  "`cache_dir` cannot be changed"},
        ErrorCase{"UploadType", "POST", "/api/upload?parent_ino=1&name=x", "x", "text/plain", 415,
                  "expected the file as application/octet-stream"},
        ErrorCase{"UploadNoName", "POST", "/api/upload?parent_ino=1", "x", "application/octet-stream", 400,
                  "missing query parameter `name`"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StandinMonitor, JobsRunThenFinish) {
  Monitor m({"--job-ms", "1000", "--fail-job", "rescan"});
  ASSERT_TRUE(m.proc.ok()) << m.proc.error();
  ASSERT_EQ(m.get("/api/audit")->status, 200);
  EXPECT_EQ(m.get("/api/audit")->status, 409);
  ASSERT_EQ(m.post("/api/audit/repair", "{}")->status, 200);
  ASSERT_EQ(m.post("/api/rescan", "{}")->status, 200);
  EXPECT_EQ(m.get_json("/api/jobs?id=repair")["status"], "running");
  for (const char* id : {"audit", "repair", "rescan"})
    ASSERT_TRUE(eventually([&] { return m.get_json(std::string("/api/jobs?id=") + id)["status"] != "running"; }));

  json audit = m.get_json("/api/jobs?id=audit");
  EXPECT_EQ(audit["status"], "done");
  EXPECT_TRUE(audit["finished_at"].is_number_unsigned());
  EXPECT_EQ(audit["result"]["ok"], false);
  EXPECT_GT(audit["result"]["checked"]["drive_files"].get<int>(), 0);

  json repair = m.get_json("/api/jobs?id=repair")["result"];
  EXPECT_EQ(repair["actions"]["deleted_local_rows_removed"], 1);
  EXPECT_GE(repair["actions"]["fixed_cache_flags"].get<int>(), 1);
  EXPECT_EQ(repair["actions"]["orphans_removed"], 0);
  EXPECT_TRUE(m.find_child(50, "build.log").is_null());  // the stale row is gone

  json rescan = m.get_json("/api/jobs?id=rescan");
  EXPECT_EQ(rescan["status"], "failed");
  EXPECT_TRUE(rescan["error"].is_string());
  EXPECT_TRUE(rescan["result"].is_null());
  EXPECT_EQ(m.get_json("/api/jobs")["jobs"].size(), 3u);
}

TEST(StandinMonitor, PendingUploadsSyncWhenAsked) {
  Monitor m({"--sync-ms", "50"});
  ASSERT_TRUE(m.proc.ok()) << m.proc.error();
  ASSERT_EQ(m.post("/api/upload?parent_ino=1&name=new.txt", "abc", "application/octet-stream")->status, 200);
  auto synced = [&] {
    json transfers = m.get_json("/api/transfers");
    for (const auto& p : transfers["pending"])
      if (p["name"] == "new.txt") return false;
    return true;
  };
  ASSERT_TRUE(eventually(synced));
  EXPECT_EQ(m.get_json("/api/transfers")["finished"].back()["name"], "new.txt");
  json entry = m.find_child(1, "new.txt");
  EXPECT_EQ(entry["dirty"], false);
  EXPECT_TRUE(entry["remote_id"].is_string());
  // A failed upload waits for a retry.
  bool failed_left = false;
  json transfers = m.get_json("/api/transfers");
  for (const auto& p : transfers["pending"]) failed_left = failed_left || p["sync_error"] == true;
  EXPECT_TRUE(failed_left);
}

TEST(StandinMonitor, PasswordIsChecked) {
  Monitor m({"--password", "s3cret"});
  ASSERT_TRUE(m.proc.ok()) << m.proc.error();
  auto none = m.get("/api/stats");
  EXPECT_EQ(none->status, 401);
  EXPECT_EQ(none->body, "authorization required");
  EXPECT_EQ(none->get_header_value("Content-Type"), "text/plain; charset=utf-8");

  m.http.set_basic_auth("tarnwell", "wrong");
  auto wrong = m.get("/api/stats");
  EXPECT_EQ(wrong->status, 401);
  EXPECT_EQ(wrong->body, "invalid credentials");
  m.http.set_basic_auth("someone", "s3cret");
  EXPECT_EQ(m.get("/api/stats")->status, 401);

  m.http.set_basic_auth("tarnwell", "s3cret");
  EXPECT_EQ(m.get("/api/stats")->status, 200);
  // A refused change changes nothing.
  httplib::Client anon("127.0.0.1", m.proc.port());
  EXPECT_EQ(anon.Post("/api/mkdir", R"({"name": "x", "parent_ino": 1})", kJson)->status, 401);
  EXPECT_TRUE(m.find_child(1, "x").is_null());

  json log = m.requests();
  ASSERT_GE(log.size(), 4u);
  EXPECT_FALSE(log[0]["headers"].contains("authorization"));
  EXPECT_EQ(log[0]["status"], 401);
  EXPECT_EQ(log[3]["headers"]["authorization"], "Basic dGFybndlbGw6czNjcmV0");
}

TEST(StandinMonitor, RequestLogRecordsWhatWasSent) {
  std::string path = std::filesystem::temp_directory_path() / ("standin-log-" + std::to_string(::getpid()));
  std::filesystem::remove(path);
  {
    Monitor m({"--log", path});
    ASSERT_TRUE(m.proc.ok()) << m.proc.error();
    std::string bytes("a\0\xff", 3);
    ASSERT_EQ(m.post("/api/upload?parent_ino=1&name=bin", bytes, "application/octet-stream")->status, 200);
    ASSERT_EQ(m.post("/api/pin", "{\n  \"ino\": 6\n}", kJson)->status, 200);

    json log = m.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["target"], "/api/upload?parent_ino=1&name=bin");
    EXPECT_EQ(log[0]["params"]["name"], "bin");
    EXPECT_EQ(log[0]["headers"]["content-type"], "application/octet-stream");
    EXPECT_EQ(log[0]["headers"]["content-length"], "3");
    EXPECT_EQ(log[0]["body_base64"], "YQD/");
    EXPECT_TRUE(log[0]["body"].is_null());
    EXPECT_EQ(log[1]["body"], "{\n  \"ino\": 6\n}");
    EXPECT_EQ(log[1]["seq"], 2);

    httplib::Client debug("127.0.0.1", m.proc.port());
    EXPECT_EQ(json::parse(debug.Get("/__requests?since=1")->body).size(), 1u);
    debug.Delete("/__requests");
    EXPECT_EQ(json::parse(debug.Get("/__requests")->body).size(), 0u);
  }
  std::ifstream in(path);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    json rec = json::parse(line);
    EXPECT_EQ(rec["seq"], ++lines);
  }
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove(path);
}

// ---- faults -------------------------------------------------------------------

TEST(StandinFaults, StatusReplacesTheReplyAndChangesNothing) {
  Monitor m({"--fault", "status=500:boom\\n", "--fault-path", "/api/mkdir", "--fault-count", "1"});
  ASSERT_TRUE(m.proc.ok()) << m.proc.error();
  auto r = m.post("/api/mkdir", R"({"name": "x", "parent_ino": 1})");
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "boom\n");
  EXPECT_TRUE(m.find_child(1, "x").is_null());  // other paths are not faulted
  EXPECT_EQ(m.post("/api/mkdir", R"({"name": "x", "parent_ino": 1})")->status, 200);  // count used up
  json log = m.requests();
  EXPECT_EQ(log[0]["faults"], json({"status=500:boom\\n"}));
  EXPECT_EQ(log[0]["status"], 500);
}

TEST(StandinFaults, BodyAndMalformed) {
  Monitor m({"--fault", "body=", "--fault-count", "1"});
  ASSERT_TRUE(m.proc.ok()) << m.proc.error();
  auto empty = m.get("/api/stats");
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->body, "");
  std::string good = m.get("/api/stats")->body;

  Monitor bad({"--fault", "malformed"});
  auto r = bad.get("/api/stats");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, good.substr(0, good.size() - 1));
  EXPECT_FALSE(json::accept(r->body));
}

TEST(StandinFaults, OversizePadsToExactlyN) {
  for (std::size_t n : {std::size_t{16777216}, std::size_t{16777217}}) {
    Monitor m({"--fault", "oversize=" + std::to_string(n)});
    ASSERT_TRUE(m.proc.ok()) << m.proc.error();
    auto r = m.get("/api/stats");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.size(), n);
    EXPECT_EQ(json::parse(r->body)["total_inodes"], 143);
  }
  Monitor err({"--fault", "status=503:busy", "--fault", "oversize=1000"});
  auto r = err.get("/api/stats");
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body.size(), 1000u);
  EXPECT_EQ(r->body.substr(0, 5), "busy ");
}

TEST(StandinFaults, GzipOnlyWhenAskedUnlessForced) {
  Monitor m({"--fault", "gzip"});
  ASSERT_TRUE(m.proc.ok()) << m.proc.error();
  m.http.set_decompress(false);
  auto plain = m.http.Get("/api/stats", httplib::Headers{{"Accept-Encoding", "identity"}});
  EXPECT_FALSE(plain->has_header("Content-Encoding"));
  auto zipped = m.http.Get("/api/stats", httplib::Headers{{"Accept-Encoding", "gzip, deflate"}});
  EXPECT_EQ(zipped->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(gunzip(zipped->body), plain->body);

  Monitor bomb({"--fault", "gzip=force", "--fault", "oversize=16777217"});
  bomb.http.set_decompress(false);
  auto r = bomb.http.Get("/api/stats", httplib::Headers{{"Accept-Encoding", "identity"}});
  EXPECT_EQ(r->get_header_value("Content-Encoding"), "gzip");
  EXPECT_LT(r->body.size(), 100000u);
  EXPECT_EQ(gunzip(r->body).size(), 16777217u);
}

TEST(StandinFaults, DelayAndStallHoldTheReply) {
  struct Case {
    const char* spec;
    bool head_early;  // whether the status line comes before the wait
  };
  for (Case c : {Case{"delay-ms=400", false}, Case{"stall-ms=400", true}}) {
    SCOPED_TRACE(c.spec);
    Monitor m({"--fault", c.spec});
    ASSERT_TRUE(m.proc.ok()) << m.proc.error();
    auto start = Clock::now();
    std::chrono::milliseconds head_at{-1};
    std::string body;
    auto r = m.http.Get(
        "/api/stats",
        [&](const httplib::Response&) {
          head_at = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
          return true;
        },
        [&](const char* data, std::size_t n) {
          body.append(data, n);
          return true;
        });
    auto total = Clock::now() - start;
    ASSERT_TRUE(r);
    EXPECT_EQ(json::parse(body)["total_inodes"], 143);
    EXPECT_GE(total, std::chrono::milliseconds(400));
    if (!c.head_early) {
      EXPECT_GE(head_at, std::chrono::milliseconds(400));
    }
  }
  // A reader with a shorter time limit than the stall gives up mid-body.
  Monitor m({"--fault", "stall-ms=3000", "--fault", "stall-at=10"});
  m.http.set_read_timeout(0, 300000);
  auto r = m.get("/api/stats");
  EXPECT_FALSE(r);
}

TEST(StandinFaults, HoldKeepsTheReplyUntilReleased) {
  Monitor m({"--fault", "hold", "--fault-count", "1"});
  ASSERT_TRUE(m.proc.ok()) << m.proc.error();
  httplib::Client debug("127.0.0.1", m.proc.port());
  auto held = [&] { return json::parse(debug.Get("/__held")->body)["held"].get<int>(); };
  EXPECT_EQ(held(), 0);
  auto slow = std::async(std::launch::async, [&] { return m.get("/api/stats"); });
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (held() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(held(), 1);
  // Logged on arrival, unanswered until released; other requests go by.
  json log = m.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["faults"], json::array({"hold"}));
  EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  httplib::Client other("127.0.0.1", m.proc.port());
  EXPECT_EQ(other.Get("/api/stats")->status, 200);
  EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(json::parse(debug.Post("/__release", "", "text/plain")->body)["released"], 1);
  auto r = slow.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json::parse(r->body)["total_inodes"], 143);
  EXPECT_EQ(held(), 0);
  EXPECT_EQ(json::parse(debug.Post("/__release", "", "text/plain")->body)["released"], 0);

  // With a limit, a reply nobody releases goes out by itself.
  Monitor limited({"--fault", "hold=300"});
  ASSERT_TRUE(limited.proc.ok()) << limited.proc.error();
  const auto start = Clock::now();
  auto late = limited.get("/api/stats");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 200);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
}

TEST(StandinFaults, DropAndTruncateBreakTheConnection) {
  for (const char* spec : {"drop", "truncate"}) {
    SCOPED_TRACE(spec);
    Monitor m({"--fault", spec, "--fault-count", "1"});
    ASSERT_TRUE(m.proc.ok()) << m.proc.error();
    auto r = m.get("/api/stats");
    EXPECT_FALSE(r);
    EXPECT_EQ(m.get("/api/stats")->status, 200);
    json log = m.requests();
    EXPECT_EQ(log[0]["status"], std::string(spec) == "drop" ? 0 : 200);
  }
}

TEST(StandinFaults, UnreadBodyLeavesTheSenderBlocked) {
  // The stand-in holds the connection far longer than the client waits, so
  // the client's limit ends the request even on a loaded machine.
  Monitor m({"--fault", "unread-body=30000", "--fault-path", "/api/upload"});
  ASSERT_TRUE(m.proc.ok()) << m.proc.error();
  m.http.set_write_timeout(0, 500000);
  m.http.set_read_timeout(0, 500000);
  std::string big(32u << 20, 'x');
  auto start = Clock::now();
  auto r = m.post("/api/upload?parent_ino=1&name=big.bin", big, "application/octet-stream");
  EXPECT_FALSE(r);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(20000));  // the client's own limit ended it
  json log = m.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["body_read"], false);
  EXPECT_EQ(log[0]["status"], 0);
  // Requests without a body, and other paths, are served, and not counted as faulted.
  EXPECT_EQ(m.get("/api/stats")->status, 200);
  EXPECT_TRUE(m.find_child(1, "big.bin").is_null());
  EXPECT_EQ(m.requests()[1]["faults"], json::array());
}

TEST(StandinFaults, ChangedWhileRunning) {
  Monitor m;
  ASSERT_TRUE(m.proc.ok()) << m.proc.error();
  httplib::Client debug("127.0.0.1", m.proc.port());
  auto set = debug.Post("/__faults", R"({"faults": ["status=502"], "paths": ["/api/jobs"], "count": 2})", kJson);
  ASSERT_EQ(set->status, 200) << set->body;
  EXPECT_EQ(m.get("/api/jobs")->body, "bad gateway");
  EXPECT_EQ(m.get("/api/stats")->status, 200);
  EXPECT_EQ(m.get("/api/jobs")->status, 502);
  EXPECT_EQ(m.get("/api/jobs")->status, 200);
  EXPECT_EQ(debug.Post("/__faults", R"({"faults": ["explode"]})", kJson)->status, 400);
  debug.Delete("/__faults");
  EXPECT_EQ(json::parse(debug.Get("/__faults")->body)["faults"].size(), 0u);
}

// ---- data files and wire forms ---------------------------------------------------

std::string write_temp(const std::string& name, const std::string& text) {
  std::string path = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  std::ofstream(path) << text;
  return path;
}

TEST(StandinData, LoadsTheFileAndRoundTrips) {
  std::string path = write_temp("standin-data.json", R"({
    "entries": [
      {"ino": 5, "parent_ino": 4, "name": "deep.txt", "entry_type": "File", "size": 10, "is_cached": true},
      {"ino": 4, "parent_ino": 1, "name": "Top", "entry_type": "Directory"}
    ],
    "generated_files": [{"parent_ino": 4, "count": 3, "prefix": "g"}],
    "pending": [{"ino": 5, "sync_error": true}],
    "stats": {"total_inodes": 1, "dirty_count": 2, "cached_count": 3, "partial_count": 4,
              "pinned_count": 5, "cache_size_bytes": 6, "sync_error_count": 7}
  })");
  Monitor m({"--data", path});
  ASSERT_TRUE(m.proc.ok()) << m.proc.error();
  json top = m.get_json("/api/children?ino=4");
  ASSERT_EQ(top.size(), 4u);
  EXPECT_EQ(top[0]["name"], "deep.txt");
  EXPECT_EQ(top[0]["cached_bytes"], 10);
  EXPECT_EQ(top[3]["name"], "g3");
  EXPECT_EQ(m.get_json("/api/stats")["sync_error_count"], 7);
  EXPECT_EQ(m.get_json("/api/transfers")["pending"][0]["name"], "deep.txt");
  EXPECT_EQ(m.get_json("/api/activity?page=1&limit=50")["total"], 0);

  // What /__state gives can be loaded again and gives the same state.
  httplib::Client debug("127.0.0.1", m.proc.port());
  std::string state = debug.Get("/__state")->body;
  ASSERT_EQ(m.post("/api/mkdir", R"({"name": "later", "parent_ino": 1})")->status, 200);
  ASSERT_EQ(debug.Post("/__state", state, kJson)->status, 200);
  EXPECT_EQ(debug.Get("/__state")->body, state);
  EXPECT_TRUE(m.find_child(1, "later").is_null());
  std::filesystem::remove(path);
}

TEST(StandinData, RefusesBadData) {
  struct Case {
    const char* data;
    const char* error;
  };
  for (Case c : {
           Case{R"({"entries": [{"ino": 2, "parent_ino": 1, "entry_type": "File"}]})",
                "entries[0]: missing field `name`"},
           Case{R"({"entries": [{"ino": 2, "parent_ino": 9, "name": "a", "entry_type": "File"}]})",
                "inode 2: parent 9 is not a folder reachable from the root"},
           Case{R"({"entries": [{"ino": 2, "parent_ino": 1, "name": "a", "entry_type": "file"}]})",
                "entries[0]: `entry_type`: unknown value `file`, expected `File` or `Directory`"},
           Case{R"({"entrys": []})", "unknown field `entrys`"},
           Case{R"({"pending": [{"ino": 77}]})", "pending[0]: inode 77 is not in the tree, so `name` is required"},
       }) {
    SCOPED_TRACE(c.data);
    std::string path = write_temp("standin-bad.json", c.data);
    std::string cmd = std::string(STANDIN_MONITOR_PATH) + " --dump-data --data " + path + " 2>&1";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = ::pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(out, "standin-monitor: " + path + ": " + c.error + "\n");
    std::filesystem::remove(path);
  }
}

TEST(StandinData, PositionalRecordsAndEnumObjects) {
  Monitor m({"--positional", "stats,entry,storage-info", "--enum-objects"});
  ASSERT_TRUE(m.proc.ok()) << m.proc.error();
  json stats = m.get_json("/api/stats");
  ASSERT_TRUE(stats.is_array());
  EXPECT_EQ(stats.size(), 7u);
  json entry = m.get_json("/api/children?ino=13")[0];
  ASSERT_TRUE(entry.is_array());
  EXPECT_EQ(entry.size(), 17u);
  EXPECT_EQ(entry[4], json::parse(R"({"File": null})"));
  // A trailing field that defaults to none is left out.
  EXPECT_EQ(m.get_json("/api/format?ino=20"), json::parse(R"([{"plain": null}, 2048])"));
  EXPECT_TRUE(m.get_json("/api/config").is_object());
}

}  // namespace
