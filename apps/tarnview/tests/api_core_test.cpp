// The request core: the handle, the reply check, the size cap, gzip, the
// time limits, proxies and the upload of a file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <tarn/utf8.hpp>

#include "api/http.hpp"
#include "api/testing.hpp"
#include "api/text.hpp"
#include "api_support.hpp"

namespace {

using namespace api_test;
using api::Api;
using api::Reply;
namespace st = state::types;
using Clock = std::chrono::steady_clock;

api::EventSender no_queue() { return api::EventSender(); }

// ---- the handle ----

TEST(ApiHandle, BaseLosesTrailingSlashesOnly) {
  EXPECT_EQ(Api("http://h:1///", std::nullopt, no_queue()).base(), "http://h:1");
  EXPECT_EQ(Api(" http://h/x/ ", std::nullopt, no_queue()).base(), " http://h/x/ ");
  EXPECT_EQ(Api("/", std::nullopt, no_queue()).base(), "");
}

TEST(ApiHandle, AuthorizationOnlyWithAPassword) {
  EXPECT_FALSE(Api("http://h", std::nullopt, no_queue()).auth());
  EXPECT_EQ(Api("http://h", "", no_queue()).auth(), "Basic dGFybndlbGw6");
  EXPECT_EQ(Api("http://h", "pw", no_queue()).auth(), "Basic dGFybndlbGw6cHc=");
}

TEST(ApiCore, AnEmptyPasswordStillSendsTheHeader) {
  Monitor m;
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_TRUE(Api(m.url(), "", no_queue()).get_json<st::Stats>("/api/stats"));
  EXPECT_EQ(m.only_request()["headers"].value("authorization", ""), "Basic dGFybndlbGw6");
}

TEST(ApiHandle, Base64) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
  for (auto [in, out] : cases) EXPECT_EQ(api::text::base64(in), out) << in;
}

TEST(ApiHandle, EmptyBaseFailsInTheClient) {
  auto r = Api("/", std::nullopt, no_queue()).get_json<st::Stats>("/api/stats");
  ASSERT_FALSE(r);
  EXPECT_EQ(std::move(r).error().into_text().rfind("request failed: ", 0), 0u);
}

// ---- the reply check ----

TEST(ApiReplyCheck, Table) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::optional<std::string> read_error;
    std::string want;  // error text, or "" for success
  };
  const std::string big(api::kMaxReplyBytes + 1, ' ');
  const Case cases[] = {
      {200, " {} \n", {}, ""},
      {404, "  not found\n", {}, "HTTP 404: not found"},
      {500, "", {}, "HTTP 500: "},
      {503, "\xC2\xA0" "busy\xE3\x80\x80", {}, "HTTP 503: busy"},  // any Unicode white space is trimmed
      {302, "", {}, "HTTP 302: "},
      {200, "", {}, "unexpected response shape: EOF while parsing a value at line 1 column 0"},
      {200, "{} x", {}, "unexpected response shape: trailing characters at line 1 column 4"},
      {200, "{}", std::string("connection reset"), "request failed: failed to read response: connection reset"},
      {500, big, {}, "response exceeds 16777216 bytes"},
      {200, big, {}, "response exceeds 16777216 bytes"},
  };
  for (const Case& c : cases) {
    auto r = Api::json_body<st::Transfers>(Reply{c.status, c.body, c.read_error});
    EXPECT_EQ(r ? std::string() : std::move(r).error().into_text(), c.want) << c.status << " " << c.body.size();
  }
}

TEST(ApiReplyCheck, ExactlyTheLimitIsDecoded) {
  std::string body = "{}";
  body.resize(api::kMaxReplyBytes, ' ');
  EXPECT_TRUE(Api::json_body<st::Transfers>(Reply{200, body, {}}));
}

TEST(ApiReplyCheck, InvalidUtf8BecomesReplacementCharacters) {
  auto r = Api::json_body<json>(Reply{200, "[\"a\xFF" "b\xE2\x82\"]", {}});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ((*r)[0], "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  auto http = Api::json_body<json>(Reply{400, "bad \xC0", {}});
  EXPECT_EQ(std::move(http).error().into_text(), "HTTP 400: bad \xEF\xBF\xBD");
}

TEST(ApiReplyCheck, Utf8Lossy) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},          // a cut sequence is one replacement
      {"\xF0\x9F" "a", "\xEF\xBF\xBD" "a"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: three bytes, three
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(tarn::utf8::sanitize(in), out);
    EXPECT_EQ(tarn::utf8::valid(in), in == out);
  }
}

// ---- against the stand-in ----

std::string get_stats_error(const Monitor& m, api::Limits limits = {}) {
  auto r = Api(m.url(), std::nullopt, no_queue(), limits).get_json<st::Stats>("/api/stats");
  return r ? std::string("<ok>") : std::move(r).error().into_text();
}

TEST(ApiCore, DecodesAReply) {
  Monitor m;
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(get_stats_error(m), "<ok>");
  const json req = m.only_request();
  EXPECT_EQ(req["method"], "GET");
  EXPECT_EQ(req["target"], "/api/stats");
  EXPECT_FALSE(req["headers"].contains("authorization"));
  EXPECT_NE(req["headers"].value("accept-encoding", "").find("gzip"), std::string::npos);
}

TEST(ApiCore, StatusErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"status=404:  not found\\n", "HTTP 404: not found"},
      {"status=500:", "HTTP 500: "},
      {"status=401:invalid credentials", "HTTP 401: invalid credentials"},
      {"status=301:moved", "HTTP 301: moved"},  // redirects are not followed
  };
  for (auto [fault, want] : cases) {
    Monitor m({"--fault", fault});
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(get_stats_error(m), want);
  }
}

TEST(ApiCore, SizeLimitBoundary) {
  struct Case {
    std::vector<std::string> faults;
    std::string want;
  };
  const Case cases[] = {
      {{"oversize=16777216"}, "<ok>"},
      {{"oversize=16777217"}, "response exceeds 16777216 bytes"},
      {{"oversize=16777217", "status=500:x"}, "response exceeds 16777216 bytes"},
      // A small gzip body that inflates past the cap stops at the cap.
      {{"oversize=16777216", "gzip"}, "<ok>"},
      {{"oversize=17000000", "gzip=force"}, "response exceeds 16777216 bytes"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args;
    for (const std::string& f : c.faults) args.insert(args.end(), {"--fault", f});
    Monitor m(args);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(get_stats_error(m), c.want) << c.faults[0];
  }
}

TEST(ApiCore, GzipRepliesAreDecoded) {
  Monitor m({"--fault", "gzip"});
  ASSERT_TRUE(m.ok()) << m.error();
  auto r = Api(m.url(), std::nullopt, no_queue()).get_json<std::vector<st::Entry>>("/api/children?ino=1");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->empty());
}

TEST(ApiCore, BrokenReplies) {
  {
    Monitor m({"--fault", "malformed"});
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(get_stats_error(m).rfind("unexpected response shape: EOF while parsing", 0), 0u) << get_stats_error(m);
  }
  {
    Monitor m({"--fault", "truncate"});
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(get_stats_error(m).rfind("request failed: failed to read response: ", 0), 0u) << get_stats_error(m);
  }
  {
    Monitor m({"--fault", "drop"});
    ASSERT_TRUE(m.ok()) << m.error();
    const std::string e = get_stats_error(m);
    EXPECT_EQ(e.rfind("request failed: ", 0), 0u) << e;
    EXPECT_EQ(e.find("failed to read response"), std::string::npos) << e;
  }
}

// A port on which nothing listens.
std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A one-connection HTTP peer on raw sockets: it keeps the head of the first
// request, reads the body announced (slowly, when asked) and answers `reply`.
class RawServer {
 public:
  explicit RawServer(std::string reply, bool slow = false) : reply_(std::move(reply)), slow_(slow) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 16384;
    if (slow_) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Call only after the client's request has ended.
  std::string head() const { return head_; }
  std::size_t received() const { return received_; }

 private:
  void serve() {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string head;
    char buf[16384];
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (::read(c, buf, 1) <= 0) break;
      head += buf[0];
    }
    std::size_t length = 0, body = 0;
    if (auto p = head.find("Content-Length: "); p != std::string::npos) length = std::stoul(head.substr(p + 16));
    while (body < length) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      body += static_cast<std::size_t>(n);
      if (slow_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    head_ = head;
    received_ = body;
    (void)!::write(c, reply_.data(), reply_.size());
    ::close(c);
  }

  std::string reply_;
  bool slow_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::string head_;
  std::atomic<std::size_t> received_{0};
};

constexpr const char* kOkReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";

TEST(ApiCore, RefusedConnection) {
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port());
  auto r = Api(url, std::nullopt, no_queue()).get_json<st::Stats>("/api/stats");
  ASSERT_FALSE(r);
  const std::string e = std::move(r).error().into_text();
  EXPECT_EQ(e.rfind("request failed: ", 0), 0u) << e;
  EXPECT_NE(e.find("onnect"), std::string::npos) << e;
}

// A listener whose accept queue is full: connecting to it never completes.
class Unanswered {
 public:
  Unanswered() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    for (int& c : fillers_) {
      c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Unanswered() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int fillers_[3] = {-1, -1, -1};
  std::uint16_t port_ = 0;
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

TEST(ApiLimits, Connect) {
  Unanswered server;
  const auto t0 = Clock::now();
  auto r = Api(server.url(), std::nullopt, no_queue(), fast_limits(300)).get_json<st::Stats>("/api/stats");
  ASSERT_FALSE(r);
  EXPECT_EQ(std::move(r).error().into_text(), "request failed: connection timed out after 300 ms");
  EXPECT_LT(seconds_since(t0), 3.0);
}

TEST(ApiLimits, ReplyHeaders) {
  Monitor m({"--fault", "delay-ms=3000"});
  ASSERT_TRUE(m.ok()) << m.error();
  const auto t0 = Clock::now();
  EXPECT_EQ(get_stats_error(m, fast_limits(300)), "request failed: timed out waiting for the response after 300 ms");
  EXPECT_LT(seconds_since(t0), 2.5);
  // The same wait under the limit succeeds.
  Monitor slow({"--fault", "delay-ms=200"});
  ASSERT_TRUE(slow.ok()) << slow.error();
  EXPECT_EQ(get_stats_error(slow, fast_limits(1500)), "<ok>");
}

// Waiting for the reply is timed by its own limit, not the one for sending.
TEST(ApiLimits, EachPhaseHasItsOwnLimit) {
  Monitor m({"--fault", "delay-ms=500"});
  ASSERT_TRUE(m.ok()) << m.error();
  api::Limits limits = fast_limits(100);
  limits.recv_headers = std::chrono::milliseconds(2000);
  EXPECT_EQ(get_stats_error(m, limits), "<ok>");
  auto posted = Api(m.url(), std::nullopt, no_queue(), limits).post_json("/api/pin", api::InoBody{7});
  EXPECT_TRUE(posted) << posted.error().text();
  TempDir dir;
  EXPECT_EQ(error_of(Api(m.url(), std::nullopt, no_queue(), limits).post_file(1, "f", dir.file("f", "abc"))),
            "<ok>");
}

// The head comes at once and the body stalls for a minute. The whole-request
// limit is long enough for the head to arrive on a loaded machine, and the
// limits of the phases before it are longer still, so only the whole-request
// limit can end the request, and only inside the body.
TEST(ApiLimits, WholeRequestCoversTheBody) {
  Monitor m({"--fault", "stall-ms=60000"});
  ASSERT_TRUE(m.ok()) << m.error();
  api::Limits limits = fast_limits(30000);
  limits.total = std::chrono::milliseconds(5000);
  const auto t0 = Clock::now();
  EXPECT_EQ(get_stats_error(m, limits), "request failed: failed to read response: operation timed out after 5000 ms");
  EXPECT_LT(seconds_since(t0), 30.0);
}

TEST(ApiLimits, WholeRequestCoversThePostBody) {
  Monitor m({"--fault", "unread-body=3000"});
  ASSERT_TRUE(m.ok()) << m.error();
  api::Limits limits = fast_limits(5000);
  limits.total = std::chrono::milliseconds(400);
  // 8 MiB cannot all be buffered by a reader that reads nothing.
  json body = {{"x", std::string(8 << 20, 'a')}};
  auto r = Api(m.url(), std::nullopt, no_queue(), limits).post_json("/api/config", body);
  ASSERT_FALSE(r);
  EXPECT_EQ(std::move(r).error().into_text(), "request failed: operation timed out after 400 ms");
}

// ---- proxies ----

class ApiProxy : public ::testing::Test {
 protected:
  static constexpr const char* kVars[] = {"ALL_PROXY",  "all_proxy",  "HTTPS_PROXY", "https_proxy",
                                          "HTTP_PROXY", "http_proxy", "NO_PROXY",    "no_proxy"};
  void SetUp() override {
    for (const char* v : kVars) ::unsetenv(v);
  }
  void TearDown() override {
    for (const char* v : kVars) ::unsetenv(v);
  }
};

TEST_F(ApiProxy, OrderOfVariables) {
  EXPECT_EQ(api::http::proxy_for("monitor.example"), "");
  ::setenv("http_proxy", "http://e:1", 1);
  EXPECT_EQ(api::http::proxy_for("monitor.example"), "http://e:1");
  ::setenv("HTTP_PROXY", "http://d:1", 1);  // honoured, unlike curl's own lookup
  EXPECT_EQ(api::http::proxy_for("monitor.example"), "http://d:1");
  ::setenv("https_proxy", "c:3128", 1);  // no scheme means http
  EXPECT_EQ(api::http::proxy_for("monitor.example"), "c:3128");
  ::setenv("ALL_PROXY", "", 1);  // empty: not set
  ::setenv("all_proxy", "bogus://b:1", 1);  // not a proxy scheme: not valid
  EXPECT_EQ(api::http::proxy_for("monitor.example"), "c:3128");
  ::setenv("ALL_PROXY", "socks5h://a:1080", 1);
  EXPECT_EQ(api::http::proxy_for("monitor.example"), "socks5h://a:1080");
}

TEST_F(ApiProxy, LoopbackIsAlwaysDirect) {
  ::setenv("ALL_PROXY", "http://proxy.example:1", 1);
  for (const char* host : {"127.0.0.1", "127.200.3.4", "localhost", "LocalHost", "localhost.", "[::1]", "::1",
                           "[::ffff:127.0.0.1]"})
    EXPECT_EQ(api::http::proxy_for(host), "") << host;
  for (const char* host : {"128.0.0.1", "10.0.0.1", "localhost.example", "localhost..", "[::2]", "monitor"})
    EXPECT_EQ(api::http::proxy_for(host), "http://proxy.example:1") << host;
}

TEST_F(ApiProxy, RequestsGoThroughTheProxyUnlessExcluded) {
  Monitor monitor;
  ASSERT_TRUE(monitor.ok()) << monitor.error();
  {
    RawServer proxy(kOkReply);
    ::setenv("HTTP_PROXY", proxy.url().c_str(), 1);
    // A loopback monitor is reached directly, and its password header stays there.
    EXPECT_TRUE(Api(monitor.url(), "pw", no_queue()).get_json<st::Stats>("/api/stats"));
    // Also when the address is written in a short form.
    const std::string short_form = "http://127.1:" + std::to_string(monitor.port());
    EXPECT_TRUE(Api(short_form, "pw", no_queue()).get_json<st::Stats>("/api/stats"));
    EXPECT_EQ(monitor.requests().size(), 2u);
    // Any other host goes to the proxy.
    EXPECT_TRUE(Api("http://monitor.invalid", std::nullopt, no_queue()).get_json<json>("/api/stats"));
    EXPECT_EQ(proxy.head().rfind("GET http://monitor.invalid/api/stats HTTP/1.1\r\n", 0), 0u) << proxy.head();
  }
  // NO_PROXY takes a host off the proxy: the name is then looked up itself and fails.
  RawServer proxy(kOkReply);
  ::setenv("HTTP_PROXY", proxy.url().c_str(), 1);
  ::setenv("NO_PROXY", "monitor.invalid", 1);
  EXPECT_FALSE(Api("http://monitor.invalid", std::nullopt, no_queue()).get_json<json>("/api/stats"));
  EXPECT_EQ(proxy.received(), 0u);
}

// A NO_PROXY list longer than curl takes was once dropped silently, so the
// hosts it names went to the proxy: now the request fails.
TEST_F(ApiProxy, AnOptionCurlRefusesFailsTheRequest) {
  Monitor monitor;
  ASSERT_TRUE(monitor.ok()) << monitor.error();
  ::setenv("NO_PROXY", std::string(8000001, 'a').c_str(), 1);
  const Api api(monitor.url(), "pw", no_queue());
  auto r = api.get_json<st::Stats>("/api/stats");
  EXPECT_EQ(error_of(r), "request failed: cannot set up the request: A libcurl function was given a bad argument");
  TempDir dir;
  auto sent = api.post_file(1, "x", dir.file("x", "1"));
  EXPECT_EQ(error_of(sent), "cannot set up the request: A libcurl function was given a bad argument");
  ::unsetenv("NO_PROXY");
  EXPECT_TRUE(monitor.requests().empty());
}

// Out of memory inside libcurl: a header list that cannot grow (it would
// have lost the Authorization header) and a failing wait.
TEST(ApiCore, LibcurlFailuresFailTheRequest) {
  Monitor monitor;
  ASSERT_TRUE(monitor.ok()) << monitor.error();
  const Api api(monitor.url(), "pw", no_queue());
  api::testing::inject_curl_fault(api::testing::CurlFault::HeaderList);
  auto r = api.get_json<st::Stats>("/api/stats");
  api::testing::inject_curl_fault(api::testing::CurlFault::None);
  EXPECT_EQ(error_of(r), "request failed: out of memory");
  EXPECT_TRUE(monitor.requests().empty());

  api::testing::inject_curl_fault(api::testing::CurlFault::Poll);
  r = api.get_json<st::Stats>("/api/stats");
  api::testing::inject_curl_fault(api::testing::CurlFault::None);
  EXPECT_EQ(error_of(r), "request failed: Out of memory");
  EXPECT_TRUE(api.get_json<st::Stats>("/api/stats"));
}

// A poll goes over the connection of the poll before (no new handshake); a
// request that changes something gets a connection of its own, which later
// polls may use; requests at the same time each have their own.
TEST(ApiCore, ConnectionsAreKeptBetweenRequests) {
  Monitor m({"--password", "pw"});
  ASSERT_TRUE(m.ok()) << m.error();
  const Api api(m.url(), "pw", no_queue());
  auto connection = [&](std::size_t i) { return m.requests().at(i)["connection"].get<int>(); };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(api.get_json<st::Stats>("/api/stats"));
  EXPECT_EQ(connection(0), connection(1));
  EXPECT_EQ(connection(1), connection(2));
  ASSERT_TRUE(api.post_json("/api/mkdir", json{{"name", "kept"}, {"parent_ino", 1}}));
  EXPECT_GT(connection(3), connection(2));
  ASSERT_TRUE(api.get_json<st::Stats>("/api/stats"));
  EXPECT_LE(connection(4), connection(3));
  // Two at once: the first is held at the stand-in until the second is done,
  // so the second cannot wait for the first one's connection.
  m.set_faults(json{{"faults", {"hold"}}, {"count", 1}});
  m.clear();
  auto slow = std::async(std::launch::async, [&] { return api.get_json<st::Stats>("/api/stats").ok(); });
  EXPECT_TRUE(m.wait_until_held(1));
  EXPECT_TRUE(api.get_json<st::Stats>("/api/stats"));
  m.release();
  EXPECT_TRUE(slow.get());
  auto both = m.requests();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_NE(both[0]["connection"], both[1]["connection"]);
}

// A monitor that drops a kept connection under a poll: libcurl sends the
// poll again on a new connection, once. A request that changes something
// always has a new connection, so it is never sent twice.
TEST(ApiCore, OnlyPollsAreResentWhenAKeptConnectionDrops) {
  Monitor m;
  ASSERT_TRUE(m.ok()) << m.error();
  const Api api(m.url(), std::nullopt, no_queue());
  ASSERT_TRUE(api.get_json<st::Stats>("/api/stats"));
  m.set_faults(json{{"faults", {"drop"}}, {"count", 1}});
  EXPECT_TRUE(api.get_json<st::Stats>("/api/stats"));
  auto reqs = m.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1]["connection"], reqs[0]["connection"]);
  EXPECT_EQ(reqs[1]["status"], 0);  // dropped
  EXPECT_NE(reqs[2]["connection"], reqs[1]["connection"]);
  EXPECT_EQ(reqs[2]["status"], 200);

  m.set_faults(json{{"faults", {"drop"}}, {"count", 1}});
  m.clear();
  EXPECT_FALSE(api.post_json("/api/mkdir", json{{"name", "once"}, {"parent_ino", 1}}));
  EXPECT_EQ(m.requests().size(), 1u);
}

// ---- uploads of a file ----

TEST(ApiUpload, SendsTheFile) {
  Monitor m({"--password", "pw"});
  ASSERT_TRUE(m.ok()) << m.error();
  TempDir dir;
  const std::string content("hello\0world", 11);
  const std::string path = dir.file("a.txt", content);
  auto r = Api(m.url(), "pw", no_queue()).post_file(1, "new file&.txt", path);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, content.size());
  const json req = m.only_request();
  EXPECT_EQ(req["method"], "POST");
  EXPECT_EQ(req["target"], "/api/upload?parent_ino=1&name=new+file%26.txt");
  EXPECT_EQ(req["body_base64"], api::text::base64(content));
  // The three headers of an upload, in their order.
  std::vector<std::string> ours;
  for (const json& h : req["header_list"]) {
    const std::string name = h[0];
    if (name == "Content-Type" || name == "Content-Length" || name == "Authorization")
      ours.push_back(name + ": " + h[1].get<std::string>());
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type: application/octet-stream", "Content-Length: 11",
                                            "Authorization: Basic dGFybndlbGw6cHc="}));
}

TEST(ApiUpload, Errors) {
  TempDir dir;
  const std::string path = dir.file("a.bin", "data");
  const std::string long_text(300, 'x');
  struct Case {
    std::string fault;
    std::string want;
  };
  const Case cases[] = {
      {"status=404:" + long_text, "HTTP 404: " + std::string(199, 'x') + "\u2026"},
      {"status=500:line\\none", "HTTP 500: line one"},
      {"status=500:\\xff", "HTTP 500: "},  // not UTF-8: no text
  };
  for (const Case& c : cases) {
    Monitor m({"--fault", c.fault});
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(error_of(Api(m.url(), std::nullopt, no_queue()).post_file(1, "a.bin", path)), c.want);
  }
  // Failures of the client come without a prefix.
  const std::string refused = error_of(
      Api("http://127.0.0.1:" + std::to_string(closed_port()), std::nullopt, no_queue()).post_file(1, "a", path));
  EXPECT_EQ(refused.rfind("Failed to connect", 0), 0u) << refused;
}

TEST(ApiUpload, LocalFileProblemsSendNothing) {
  Monitor m;
  ASSERT_TRUE(m.ok()) << m.error();
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Api api(m.url(), std::nullopt, no_queue());
  EXPECT_EQ(error_of(api.post_file(1, "x", dir.path() + "/missing")),
            "open " + dir.path() + "/missing: No such file or directory");
  EXPECT_EQ(error_of(api.post_file(1, "x", fifo)), "open " + fifo + ": not a regular file");
  EXPECT_EQ(error_of(api.post_file(1, "x", dir.path())), "open " + dir.path() + ": not a regular file");
  EXPECT_TRUE(m.requests().empty());
}

TEST(ApiUpload, FailsWhenTheBodyStalls) {
  Monitor m({"--fault", "unread-body=5000"});
  ASSERT_TRUE(m.ok()) << m.error();
  TempDir dir;
  const std::string path = dir.file("big", std::string(16 << 20, 'b'));
  const auto t0 = Clock::now();
  EXPECT_EQ(error_of(Api(m.url(), std::nullopt, no_queue(), fast_limits(300)).post_file(1, "big", path)),
            "upload stalled: no progress for 300 ms");
  EXPECT_LT(seconds_since(t0), 4.0);
}

TEST(ApiUpload, NoTotalLimitWhileTheBodyMoves) {
  RawServer server(kOkReply, true);
  TempDir dir;
  const std::size_t size = 32u << 20;
  const std::string path = dir.file("big", std::string(size, 'c'));
  // The server takes about two seconds; what is not the body takes well under one.
  api::Limits limits = fast_limits(3000);
  limits.total = std::chrono::milliseconds(1000);
  const auto t0 = Clock::now();
  auto r = Api(server.url(), std::nullopt, no_queue(), limits).post_file(1, "big", path);
  const double took = seconds_since(t0);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, size);
  EXPECT_EQ(server.received(), size);
  EXPECT_GT(took, 1.0) << "the upload was too fast to show anything";
}

}  // namespace
